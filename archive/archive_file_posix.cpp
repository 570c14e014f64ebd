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

PrepareResult PrepareFailure(int code) {
    PrepareResult r;
    r.error = ErrorFromSystemCode(code);
    if (r.error == ArchiveError::None) r.error = ArchiveError::CannotOpen;
    r.reason = std::strerror(code);
    return r;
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
    if (int e = MakeFolders(file.parent_path())) return PrepareFailure(e);
    // O_EXCL would fail on an existing file; without O_TRUNC an existing
    // file is opened and closed untouched (its mode stays what it is).
    // A link is followed, as SQLite follows it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return PrepareFailure(errno);
    ::close(fd);
    return {};
}

}  // namespace quillet::archive
