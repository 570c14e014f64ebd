// The POSIX side of input_file.h.
#include "fileio/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

// An empty result means a regular file. The other phrases carry their own article because
// ReadInputFile sets them between "is " and ", not a file".
std::string KindOf(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (a named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

InputStatus Failure(InputError error, int systemError, std::string reason) {
    return {error, systemError, std::move(reason)};
}

InputStatus SystemFailure(int e) {
    // ENOTDIR means that a part of the path before the last is not a folder, so no file can be
    // there either.
    if (e == ENOENT || e == ENOTDIR) return Failure(InputError::Missing, e, "does not exist");
    return Failure(InputError::Unreadable, e, std::string("cannot be read (") + std::strerror(e) + ")");
}

}  // namespace

std::string SpecialFileKind(const std::filesystem::path& file) {
    struct stat st {};
    // A failed stat gives the empty string whatever its errno, so an empty result alone does not
    // prove that a regular file is there.
    if (::stat(file.c_str(), &st) != 0) return {};
    return KindOf(st.st_mode);
}

InputStatus ReadInputFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return SystemFailure(errno);
    if (!S_ISREG(st.st_mode)) return Failure(InputError::NotAFile, 0, "is " + KindOf(st.st_mode) + ", not a file");
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return SystemFailure(errno);
    // Closes the descriptor on every return below. SystemFailure(errno) is evaluated before this
    // destructor runs, so close cannot change the errno reported.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return SystemFailure(errno);
    if (!S_ISREG(st.st_mode)) return Failure(InputError::NotAFile, 0, "is " + KindOf(st.st_mode) + ", not a file");
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return Failure(InputError::TooLarge, 0, "is larger than " + std::to_string(maxBytes) + " bytes");
    // A file that grows while it is read is read up to the limit and one
    // byte more, which says it is over.
    std::string out;
    // The spare byte lets a file of unchanged size finish without a larger buffer: 10 bytes fill
    // 10 of 11, and the next read returns 0.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > maxBytes) break;
            // A file of reported size 0 with a limit of 10000 gets buffers of 1, 4098 and then
            // 10001 bytes, the cap replacing 12292.
            out.resize(std::min(out.size() * 2 + 4096, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemFailure(errno);
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > maxBytes) return Failure(InputError::TooLarge, 0, "is larger than " + std::to_string(maxBytes) + " bytes");
    out.resize(have);
    // Reached only on success; until here `bytes` stays as the clear at the top left it.
    bytes = std::move(out);
    return {};
}

}  // namespace quillet
