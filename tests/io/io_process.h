// io_process.h - running quillet-cli from a test with its descriptors, user
// and environment as a shell would give them, and the far ends of the
// targets it writes: a FIFO's reader, a socket's listener, a pipe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quillet::io_test {

struct Launch {
    std::vector<std::string> argv;  // the program first
    int stdoutFd = -1;              // descriptor 1 of the program; -1: a file, returned as Outcome::out
    bool asNobody = false;          // run as user and group 65534 (nobody), no other groups
    std::vector<std::string> env;   // "NAME=value", over this process's environment
};

struct Outcome {
    int exit = -1;       // the exit status, when it exited
    int signal = 0;      // the signal that ended it, when one did
    bool waited = false; // it had not ended after the watchdog's time and was killed
    bool notNobody = false;  // it could not become nobody (no CAP_SETUID): nothing ran
    std::string out, err;
};

// Runs `launch`, stdin from /dev/null, stderr collected; kills it after
// `watchdog` seconds (a hang is a failure the caller sees, not a test that
// never ends). Only the descriptors 0 to 2 reach the program.
Outcome RunProgram(const Launch& launch, const std::filesystem::path& scratch, int watchdog = 60);

// Something on the far side of a target, collecting on a thread of its own;
// Collected() ends it (also when nothing ever came: `release` unblocks it,
// tried again until the reader has ended, since it may not have begun to
// wait yet).
class FarEnd {
public:
    FarEnd(std::function<std::string()> read, std::function<void()> release);
    ~FarEnd();
    const std::string& Collected();

private:
    std::function<void()> m_release;
    std::string m_bytes;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// All that can be read from `fd` until its end.
std::string ReadToEnd(int fd);

// A reader of the FIFO `path` that reads it to its end.
FarEnd* FifoReader(const std::filesystem::path& path);
// A Unix stream socket listening at `path` that takes one connection and
// reads it to its end; null when none can be made.
FarEnd* SocketListener(const std::filesystem::path& path);
// A pipe: *writeEnd is for the program; the FarEnd reads the other end.
FarEnd* PipeReader(int* writeEnd);

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// "regular file", "FIFO", "character device", "socket", "folder", "link to
// a regular file", "missing"... for a row's message and its check.
std::string KindOf(const std::filesystem::path& path);

// Every name in `folder` with its size and time of change, sorted: what
// "nothing made or changed beside it" compares.
std::vector<std::string> Listing(const std::filesystem::path& folder);

}  // namespace quillet::io_test
