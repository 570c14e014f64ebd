/*
 * Gives the program's arguments and turns SIGINT, SIGTERM and SIGHUP into a flag that other code
 * polls; the handler does nothing but one store.
 */
#include "cli/console.h"

#include <csignal>

namespace quillet::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStandardStreams() {}

namespace {
volatile std::sig_atomic_t g_terminate = 0;
extern "C" void NoteTermination(int) { g_terminate = 1; }
}  // namespace

void CatchTerminationRequests() {
    struct sigaction action {};
    action.sa_handler = NoteTermination;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART many blocking calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool TerminationRequested() { return g_terminate != 0; }

}  // namespace quillet::cli
