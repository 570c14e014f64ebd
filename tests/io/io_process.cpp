#include "tests/io/io_process.h"

#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillet::io_test {

Outcome RunProgram(const Launch& launch, const std::filesystem::path& scratch, int watchdog) {
    Outcome outcome;
    const std::string outFile = (scratch / "program.out").string();
    const std::string errFile = (scratch / "program.err").string();
    // Everything the child needs is made before fork(): after it, in a
    // process with threads, only calls safe in a signal handler.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : launch.env) env[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> envText;
    for (const auto& [name, entry] : env) envText.push_back(entry);
    std::vector<char*> envp, argv;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = launch.argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return outcome;
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = launch.stdoutFd >= 0 ? launch.stdoutFd : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close_range(3, ~0U, 0);
        // A closed pipe ends the program only where SIGPIPE is at its
        // default, as a shell leaves it.
        ::signal(SIGPIPE, SIG_DFL);
        if (launch.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdog);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            outcome.waited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) outcome.exit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.notNobody = launch.asNobody && outcome.exit == 126;
    if (launch.stdoutFd < 0) outcome.out = ReadFile(outFile);
    outcome.err = ReadFile(errFile);
    return outcome;
}

FarEnd::FarEnd(std::function<std::string()> read, std::function<void()> release)
    : m_release(std::move(release)), m_thread([this, read = std::move(read)] {
          m_bytes = read();
          m_done = true;
      }) {}

FarEnd::~FarEnd() { Collected(); }

const std::string& FarEnd::Collected() {
    if (m_thread.joinable()) {
        while (m_release && !m_done) {
            m_release();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_thread.join();
    }
    return m_bytes;
}

std::string ReadToEnd(int fd) {
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

FarEnd* FifoReader(const std::filesystem::path& path) {
    const std::string name = path.string();
    return new FarEnd(
        [name] {
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return std::string();
            std::string bytes = ReadToEnd(fd);
            ::close(fd);
            return bytes;
        },
        // A reader still waiting for its writer is let go by a writer
        // that opens and closes at once.
        [name] {
            const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
}

FarEnd* SocketListener(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (name.size() >= sizeof address.sun_path) return nullptr;
    name.copy(address.sun_path, name.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return nullptr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
        ::close(listener);
        return nullptr;
    }
    return new FarEnd(
        [listener] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::string bytes = fd >= 0 ? ReadToEnd(fd) : std::string();
            if (fd >= 0) ::close(fd);
            ::close(listener);
            return bytes;
        },
        [address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
        });
}

FarEnd* PipeReader(int* writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    *writeEnd = ends[1];
    const int readEnd = ends[0];
    return new FarEnd(
        [readEnd] {
            std::string bytes = ReadToEnd(readEnd);
            ::close(readEnd);
            return bytes;
        },
        {});
}

std::string ReadFile(const std::filesystem::path& file) { return testing::ReadWholeFile(file); }

void WriteFile(const std::filesystem::path& file, const std::string& bytes) { testing::WriteWholeFile(file, bytes); }

std::string KindOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string prefix;
    if (S_ISLNK(st.st_mode)) {
        prefix = "link to a ";
        if (::stat(path.c_str(), &st) != 0) return "dangling link";
    }
    const mode_t kind = st.st_mode & S_IFMT;
    const char* name = kind == S_IFREG    ? "regular file"
                       : kind == S_IFIFO  ? "FIFO"
                       : kind == S_IFCHR  ? "character device"
                       : kind == S_IFBLK  ? "block device"
                       : kind == S_IFSOCK ? "socket"
                       : kind == S_IFDIR  ? "folder"
                                          : "special file";
    return prefix + name;
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        names.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_mode));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillet::io_test
