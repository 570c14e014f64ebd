// The archive's place on Linux: under $XDG_DATA_HOME, files for the user alone.
#include "archive/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillet::archive {
namespace {

PrepareResult FromErrno(int error) {
    PrepareResult r;
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS: r.error = ArchiveError::ReadOnly; break;
        case ENOSPC:
        case EDQUOT: r.error = ArchiveError::NoSpace; break;
        default: r.error = ArchiveError::CannotOpen; break;
    }
    r.reason = std::strerror(error);
    return r;
}

// mkdir -p with mode 0700 for every folder made here.
int MakeFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return 0;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (int e = MakeFolders(folder.parent_path())) return e;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

ArchiveError ErrorFromSystemCode(int code) {
    switch (code) {
        case EACCES:
        case EPERM:
        case EROFS: return ArchiveError::ReadOnly;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ArchiveError::NoSpace;
        default: return ArchiveError::None;
    }
}

std::filesystem::path DefaultArchivePath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "quillet" / "archive.sqlite";
}

PrepareResult PrepareArchiveFile(const std::filesystem::path& file) {
    if (int e = MakeFolders(file.parent_path())) return FromErrno(e);
    // O_EXCL would fail on an existing file; without O_TRUNC an existing
    // file is opened and closed untouched (its mode stays what it is).
    // A link is followed, as SQLite follows it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno);
    ::close(fd);
    return {};
}

PrepareResult WritePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const std::string temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno);
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        else if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // link() refuses an existing name, as rename() would not.
    if (error == 0 && ::link(temporary.c_str(), file.c_str()) != 0) error = errno;
    ::unlink(temporary.c_str());
    if (error != 0) return FromErrno(error);
    const int folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace quillet::archive
