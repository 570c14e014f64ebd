// The POSIX side of output_target.h and output_stream.h.
#include "fileio/output_stream.h"
#include "fileio/output_target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillet {
namespace {

// The descriptor number at the end of "<prefix>N", if `path` is that.
std::optional<int> NumberAfter(const std::string& path, const std::string& prefix) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    int n = 0;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || n > 100000) return std::nullopt;
        n = n * 10 + (path[i] - '0');
    }
    return n;
}

// One of this process's own descriptors by one of the names Linux gives
// them; the name itself, not where its link leads (that is the file behind
// the descriptor, which must not be replaced under the shell's redirection).
std::optional<int> OwnDescriptorName(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    if (auto n = NumberAfter(path, "/dev/fd/")) return n;
    if (auto n = NumberAfter(path, "/proc/self/fd/")) return n;
    if (auto n = NumberAfter(path, "/proc/" + std::to_string(::getpid()) + "/fd/")) return n;
    return std::nullopt;
}

// Follows `target`'s links one by one, as far as one of the names above.
std::optional<int> OwnDescriptor(const std::filesystem::path& target) {
    if (target == "-") return 1;
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(target, ec).lexically_normal();
    if (ec) return std::nullopt;
    for (int step = 0; step < 40; ++step) {
        if (auto n = OwnDescriptorName(at.string())) return n;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n <= 0) return std::nullopt;
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        at = (next.is_absolute() ? next : at.parent_path() / next).lexically_normal();
    }
    return std::nullopt;
}

int Retried(int rc) { return rc < 0 ? errno : 0; }

}  // namespace

OutputTarget ClassifyOutput(const std::filesystem::path& target) {
    OutputTarget out;
    if (target.empty()) return out;  // the atomic save names the mistake
    if (auto fd = OwnDescriptor(target)) {
        out.kind = OutputKind::Descriptor;
        out.descriptor = *fd;
        return out;
    }
    struct stat st {};
    // Missing (or behind a folder that cannot be searched): the atomic save
    // makes it, or says why not, as it always has.
    if (::stat(target.c_str(), &st) != 0) return out;
    if (S_ISREG(st.st_mode)) return out;
    if (S_ISCHR(st.st_mode)) out.kind = OutputKind::Device;
    else if (S_ISFIFO(st.st_mode)) out.kind = OutputKind::Fifo;
    else if (S_ISSOCK(st.st_mode)) out.kind = OutputKind::Socket;
    else {
        out.kind = OutputKind::Refused;
        out.refusal = NotAFileFailure(target, S_ISDIR(st.st_mode)   ? "a folder"
                                              : S_ISBLK(st.st_mode) ? "a block device (a disk)"
                                                                    : "a special file");
    }
    return out;
}

int OpenInPlace(const std::filesystem::path& target, const OutputTarget& kind, FileHandle& handle) {
    int fd = -1;
    switch (kind.kind) {
        case OutputKind::Descriptor: {
            const int flags = ::fcntl(kind.descriptor, F_GETFL);
            if (flags < 0) return errno;  // not open: EBADF
            if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
            fd = ::fcntl(kind.descriptor, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return errno;
            handle = fd;
            return 0;
        }
        case OutputKind::Device:
        case OutputKind::Fifo: {
            // No O_CREAT, no O_TRUNC: what is there is written into. A FIFO
            // waits here for its reader.
            do {
                fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) return errno;
            struct stat st {};
            const bool same = ::fstat(fd, &st) == 0 &&
                              (kind.kind == OutputKind::Device ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
            if (!same) {
                ::close(fd);
                return EINVAL;
            }
            handle = fd;
            return 0;
        }
        case OutputKind::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = target.string();
            if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return errno;
            int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            if (rc != 0 && errno == EINTR) {
                // The connection goes on without us: wait for its outcome.
                pollfd p{fd, POLLOUT, 0};
                while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
                }
                int error = 0;
                socklen_t size = sizeof error;
                rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
                if (rc != 0) errno = error != 0 ? error : errno;
            }
            if (rc != 0) {
                const int error = errno;
                ::close(fd);
                return error;
            }
            handle = fd;
            return 0;
        }
        case OutputKind::Replace:
        case OutputKind::Refused: break;
    }
    return EINVAL;
}

int WriteAllInPlace(FileHandle handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(handle, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor another program made non-blocking: wait
                // until it takes more.
                pollfd p{handle, POLLOUT, 0};
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
                continue;
            }
            return errno;
        }
        if (n == 0) return EIO;  // a write that makes no progress never will
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CloseInPlace(FileHandle handle) {
    // After EINTR the descriptor is gone on Linux; a retry could close another.
    const int e = Retried(::close(handle));
    return e == EINTR ? 0 : e;
}

}  // namespace quillet
