/*
 * Hands the process's arguments to the application and returns its status.
 */
#include "app/program/application.h"

int main(int argc, char** argv) {
    quillet::CQuilletApp app;
    return app.Run(argc, argv);
}
