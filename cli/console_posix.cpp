/*
 * Wraps POSIX signals and descriptors for the command line. SIGPIPE's disposition belongs to the
 * whole process: DeferClosedPipes ignores it, so a write to a closed pipe fails with EPIPE,
 * EndAsClosedPipe puts the default back and raises it, and ClosedPipeHandlingKept restores what
 * was in force when it was built. Termination signals only set a flag, which the program has to
 * poll.
 */
#include "cli/console.h"
#include "cli/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quillet::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStandardStreams() {}

namespace {
// The handler only stores this flag: a volatile sig_atomic_t may be written in a signal handler,
// where streams and locks may not be used.
volatile std::sig_atomic_t g_terminate = 0;
extern "C" void NoteTermination(int) { g_terminate = 1; }
}  // namespace

void CatchTerminationRequests() {
    struct sigaction action {};
    action.sa_handler = NoteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool TerminationRequested() { return g_terminate != 0; }

int WriteStandardStream(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Left non-blocking by the program that started this one: wait
            // until it takes more.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseStandardStream(int fd) {
    // Closing a duplicate brings out an error reported only at close, while fd itself stays open.
    // Starting at 3 keeps the copy off the number of a closed standard descriptor.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return errno == EBADF ? 0 : errno;
    return ::close(copy) != 0 && errno != EINTR ? errno : 0;
}

void EndAsClosedPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A SIGPIPE left blocked would stay pending after raise, and the program would run on.
    sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
}

struct ClosedPipeHandlingKept::Saved {
    struct sigaction action {};
};

ClosedPipeHandlingKept::ClosedPipeHandlingKept() : m_saved(std::make_unique<Saved>()) {
    sigaction(SIGPIPE, nullptr, &m_saved->action);
}

ClosedPipeHandlingKept::~ClosedPipeHandlingKept() { sigaction(SIGPIPE, &m_saved->action, nullptr); }

void DeferClosedPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace quillet::cli
