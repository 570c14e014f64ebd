// The Windows side of input_file.h: only a regular file is opened (a device
// name such as NUL or COM1 is a character device to _wstat64).
#include "fileio/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace quillet {
namespace {

std::string KindOf(unsigned short mode) {
    // The file type is one field under _S_IFMT, so it is compared whole and not tested bit by bit.
    if ((mode & _S_IFMT) == _S_IFREG) return {};
    if ((mode & _S_IFMT) == _S_IFDIR) return "a folder";
    if ((mode & _S_IFMT) == _S_IFCHR) return "a character device";
    return "a special file";
}

InputStatus Failure(InputError error, int systemError, std::string reason) {
    return {error, systemError, std::move(reason)};
}

InputStatus SystemFailure(int e) {
    if (e == ENOENT) return Failure(InputError::Missing, e, "does not exist");
    return Failure(InputError::Unreadable, e, std::string("cannot be read (") + std::strerror(e) + ")");
}

}  // namespace

std::string SpecialFileKind(const std::filesystem::path& file) {
    struct _stat64 st {};
    if (::_wstat64(file.wstring().c_str(), &st) != 0) return {};
    return KindOf(st.st_mode);
}

InputStatus ReadInputFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    struct _stat64 st {};
    if (::_wstat64(file.wstring().c_str(), &st) != 0) return SystemFailure(errno);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return Failure(InputError::NotAFile, 0, "is " + KindOf(st.st_mode) + ", not a file");
    // Spares reading a file that is already too large; the check in the loop catches one that
    // grows past the limit afterwards.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return Failure(InputError::TooLarge, 0, "is larger than " + std::to_string(maxBytes) + " bytes");
    int fd = -1;
    // _wsopen_s returns its error code, hence rc and not errno. _O_BINARY keeps CR LF pairs and a
    // Ctrl-Z byte as they are, where text mode would translate the one and stop at the other.
    if (const errno_t rc = ::_wsopen_s(&fd, file.wstring().c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0); rc != 0)
        return SystemFailure(rc);
    std::string out;
    char chunk[1 << 16];
    for (;;) {
        const int n = ::_read(fd, chunk, sizeof chunk);
        if (n < 0) {
            // Saved first, because _close may set errno itself.
            const int e = errno;
            ::_close(fd);
            return SystemFailure(e);
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        // Tested after the append, so `out` passes the limit by at most one chunk: with a limit of
        // 100000, a second full chunk makes 131072 and ends the read.
        if (out.size() > maxBytes) {
            ::_close(fd);
            return Failure(InputError::TooLarge, 0, "is larger than " + std::to_string(maxBytes) + " bytes");
        }
    }
    ::_close(fd);
    // Handed over only once the end is reached, so a failure half-way leaves `bytes` empty.
    bytes = std::move(out);
    return {};
}

}  // namespace quillet
