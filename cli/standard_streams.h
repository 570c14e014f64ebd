// standard_streams.h - standard output and error written as a careful Unix
// tool writes them: every write checked, and the end of every command
// flushing and closing them and checking that too.
//
// While a StandardStreams lives, std::cout and std::cerr write through
// buffers of its own straight to descriptors 1 and 2, which remember the
// first failure (the stream's badbit is set then, so that a long listing
// stops). Finish(status) at the end of the command:
//   * every byte went through: `status`;
//   * a reader that closed its pipe (`| head`): the process ends as `cat`
//     does, by SIGPIPE, quietly (the shell sees 141) - also when the command
//     had SIGPIPE ignored so that it could finish first (the download);
//   * a short write, a full disk, any other failure: the reason on standard
//     error ("quillet-cli: standard output: the disk is full") and
//     kExitOutputFailed (3), unless the command had failed already (its
//     status stands).
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace quillet::cli {

class StandardStreams {
public:
    StandardStreams();
    ~StandardStreams();  // gives std::cout and std::cerr their own buffers back
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    int Finish(int status);

    class Buffer;

private:
    std::unique_ptr<Buffer> m_out, m_err;
    std::streambuf* m_oldOut = nullptr;
    std::streambuf* m_oldErr = nullptr;
};

// What the console_*.cpp give the streams: 0 or the errno of the failure.
// Writes all of `data` to descriptor `fd` (partial writes continued).
int WriteStandardStream(int fd, const char* data, std::size_t size);
// The failures a close of `fd` reports (a network file system reports a
// full disk only then), found by closing a duplicate of it, so that the
// descriptor stays for whatever the run-time still writes at exit (a
// sanitizer's report). A descriptor that was never open is no failure.
int CloseStandardStream(int fd);
// Ends the process as a write into a closed pipe does where that ends it
// (POSIX: SIGPIPE at its default); returns where there is no such thing.
void EndAsClosedPipe();
// From now on a write into a closed pipe fails with EPIPE instead of ending
// the process, so that a command can finish what it must (the download
// archives its records) before Finish ends it.
void DeferClosedPipes();

}  // namespace quillet::cli
