/*
 * Runs one CQuilletApp for the whole process and returns its result as the exit code.
 */
#include "app/quillet_app.h"

int main(int argc, char** argv) {
    quillet::CQuilletApp app;
    return app.Run(argc, argv);
}
