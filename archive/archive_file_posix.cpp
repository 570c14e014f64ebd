// The archive's place on Linux: under $XDG_DATA_HOME, files for the user alone.
#include "archive/archive_file.h"

#include "fileio/follow_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

bool Exists(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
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
    // SQLite follows a link: the file is made where SQLite will look.
    std::filesystem::path target;
    if (int e = FollowLinks(file, target)) return PrepareFailure(e);

    // POSIX record locks belong to the process: closing any descriptor of the
    // file drops every lock this process holds on it, SQLite's included, and
    // another program may then delete the write-ahead log under this
    // process's open connections. So an existing file is never opened here;
    // O_EXCL opens only a file this call has just made, a new inode nobody
    // holds a lock on. The one way a lock could reach it before the close is
    // another thread of this process opening it in between: every writable
    // open comes through here first, so one lock orders them (a read-only
    // open of an empty file finds no archive in it and lets go anyway).
    static std::mutex creating;
    std::lock_guard lock(creating);
    int fd;
    do {
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // There already: SQLite opens it and judges it (read-only, damaged).
        if (error == EEXIST || Exists(target)) return {};
        return PrepareFailure(error);
    }
    // 0600 whatever the umask, where the file system keeps modes (FAT does
    // not: there the call fails and the file is as the mount makes it).
    // SQLite gives the -wal and -shm files it makes beside it the same mode.
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

namespace {

ReadOnlyWay ReadOnlyWayFor(const std::filesystem::path& file) {
    // SQLite finds the -wal and -shm beside the file a link leads to.
    std::filesystem::path target;
    if (FollowLinks(file, target) != 0) target = file;
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    if (::access(target.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0) return ReadOnlyWay::Plain;
    if (!Exists(target.string() + "-wal")) return ReadOnlyWay::Immutable;
    if (Exists(target.string() + "-shm")) return ReadOnlyWay::SharedIndexReadOnly;
    return ReadOnlyWay::PrivateIndex;
}

// `file` as an SQLite URI with `query`: every byte but letters, digits and
// "-._~/" percent-encoded.
std::string ArchiveUri(const std::filesystem::path& file, const std::string& query) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path;
    for (const unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        }
    }
    // An absolute path gets an empty authority, so that one starting with
    // "//" is not read as a host.
    return (file.is_absolute() ? "file://" : "file:") + path + "?" + query;
}

}  // namespace

ReadOnlyOpen PlanReadOnlyOpen(const std::filesystem::path& file) {
    const ReadOnlyWay way = ReadOnlyWayFor(file);
    switch (way) {
        case ReadOnlyWay::Plain: return {way, {}};
        case ReadOnlyWay::Immutable: return {way, ArchiveUri(file, "mode=ro&immutable=1")};
        case ReadOnlyWay::SharedIndexReadOnly: return {way, ArchiveUri(file, "mode=ro&readonly_shm=1")};
        case ReadOnlyWay::PrivateIndex: return {way, ArchiveUri(file, "mode=ro&vfs=unix-none")};
    }
    return {ReadOnlyWay::Plain, {}};
}

PrepareResult WritePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    const std::string temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return PrepareFailure(errno);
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
    if (error != 0) return PrepareFailure(error);
    const int folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace quillet::archive
