/*
 * Writes the bytes to a temporary file beside the target, flushes it and renames it over the
 * target, using POSIX calls. TempFile owns the descriptor and the name, so an early return closes
 * and unlinks through its destructor. Error codes are translated before that cleanup can change
 * errno.
 */
#include "lang/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

ReplaceError FromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ReplaceError::FolderMissing;
        case EACCES:
        case EPERM: return ReplaceError::AccessDenied;
        case EROFS: return ReplaceError::ReadOnly;
        case ENOSPC:
        case EDQUOT: return ReplaceError::NoSpace;
        default: return ReplaceError::IoError;
    }
}

// Closes and removes the temporary file unless released.
class TempFile {
public:
    // mkstemp fills in the X's in place, so path_ holds the real name afterwards.
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = ::mkstemp(path_.data());
        created_ = fd_ >= 0;
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // fd_ is cleared even when close fails, so the destructor does not close the descriptor a
    // second time.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

}  // namespace

ReplaceError ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Only the owner's write bit counts: mode 0444 stops here, 0644 goes on.
    if (exists && (old.st_mode & S_IWUSR) == 0) return ReplaceError::ReadOnly;

    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    // The same folder means the same file system, which rename requires.
    TempFile temp((folder / name).string());
    if (!temp.ok()) return FromErrno(errno);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by n; an interrupted call is
        // repeated unchanged.
        const ssize_t n = ::write(temp.fd(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The replacement keeps the old file's permissions; a new file gets the
    // usual ones for a user file.
    ::fchmod(temp.fd(), exists ? (old.st_mode & 07777) : 0644);
    if (::fsync(temp.fd()) != 0) return FromErrno(errno);
    if (temp.Close() != 0) return FromErrno(errno);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return FromErrno(errno);
    temp.Keep();
    return ReplaceError::None;
}

}  // namespace quillet
