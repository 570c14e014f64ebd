// The POSIX side of FileSystem. Calls interrupted by a signal are repeated.
#include "fileio/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

// Maps the steps of a save onto POSIX calls and returns errno as a plain value. The descriptor
// from CreateNew goes through Write, SetMode and Sync to Close, while the other calls work on
// paths. The object has no fields, so the caller owns the descriptor and closes it once.
class PosixFileSystem final : public FileSystem {
public:
    int CreateNew(const std::string& path, FileHandle& handle) override {
        int fd;
        do {
            // O_EXCL makes a taken name fail with EEXIST, on which AtomicFile tries its next name.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return errno;
        handle = fd;
        return 0;
    }
    int Write(FileHandle handle, const std::uint8_t* data, std::size_t size,
              std::size_t& written) override {
        ssize_t n;
        do {
            n = ::write(handle, data, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        // A short write is a success: if 40000 of 65536 bytes are taken, AtomicFile::Flush calls
        // again from offset 40000.
        written = static_cast<std::size_t>(n);
        return 0;
    }
    int Sync(FileHandle handle) override {
        int rc;
        do {
            rc = ::fsync(handle);
        } while (rc < 0 && errno == EINTR);
        return rc < 0 ? errno : 0;
    }
    int Close(FileHandle handle) override {
        // After EINTR the descriptor is gone on Linux; a retry could close another.
        return ::close(handle) < 0 && errno != EINTR ? errno : 0;
    }
    int Rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) < 0 ? errno : 0;
    }
    int Remove(const std::string& path) override {
        return ::unlink(path.c_str()) < 0 ? errno : 0;
    }
    int SyncFolder(const std::string& folder) override {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        int rc = Sync(fd);
        ::close(fd);
        // Some file systems cannot sync a folder; the file itself is safe by then.
        return rc == EINVAL ? 0 : rc;
    }
    int CheckFolder(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) < 0) return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    int Inspect(const std::string& path, FileFacts& facts) override {
        facts = {};
        struct stat st {};
        // ENOENT is an answer, not a failure: facts keep the reset values, with exists false.
        if (::stat(path.c_str(), &st) < 0) return errno == ENOENT ? 0 : errno;
        facts.exists = true;
        facts.mode = st.st_mode & 07777;
        // Only the owner's bit counts, so mode 0464 is read-only although the group may write.
        facts.readOnly = (st.st_mode & S_IWUSR) == 0;
        return 0;
    }
    int SetMode(FileHandle handle, unsigned mode) override {
        // fchmod ignores the umask: under umask 022 a new file starts as 0644, and this can still
        // give it 0666.
        return ::fchmod(handle, static_cast<mode_t>(mode & 07777)) < 0 ? errno : 0;
    }
};

}  // namespace

FileSystem& RealFileSystem() {
    static PosixFileSystem system;
    return system;
}

}  // namespace quillet
