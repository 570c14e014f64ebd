// The Windows side of FileSystem, over the C run-time's descriptor calls
// (which keep FileHandle a small integer) and MoveFileExW for the replace.
// Paths arrive as UTF-8 and are widened for the wide-character calls.
#include "fileio/file_system.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace quillet {
namespace {

// Carries out a save through two families of calls: the C run-time works on descriptors and
// reports errno values itself, while Win32 works on paths and its error codes are mostly
// translated to errno. Each path is widened just before its call. The temporary file has to be
// closed before Rename, because Windows refuses to move a file held open without delete sharing.
std::wstring Wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

// Several codes share one errno value: a file held open by another program and a denied permission
// both give EACCES. An unlisted code becomes EIO, so a failure still reaches the caller as
// nonzero.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        default: return EIO;
    }
}

class Win32FileSystem final : public FileSystem {
public:
    int CreateNew(const std::string& path, FileHandle& handle) override {
        int fd = -1;
        // _O_BINARY keeps the run-time from turning each 0x0A byte into 0x0D 0x0A, which would
        // corrupt a workbook. The call returns its errno value directly.
        const errno_t rc = ::_wsopen_s(&fd, Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                       _SH_DENYRW, _S_IREAD | _S_IWRITE);
        if (rc != 0) return rc;
        handle = fd;
        return 0;
    }
    int Write(FileHandle handle, const std::uint8_t* data, std::size_t size,
              std::size_t& written) override {
        // _write returns an int, so a count above 2 GiB could not be reported. With the 1 GiB cap,
        // 3 GiB takes three calls, the caller advancing by `written`.
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = ::_write(handle, data, chunk);
        if (n < 0) return errno;
        written = static_cast<std::size_t>(n);
        return 0;
    }
    int Sync(FileHandle handle) override { return ::_commit(handle) < 0 ? errno : 0; }
    int Close(FileHandle handle) override { return ::_close(handle) < 0 ? errno : 0; }
    int Rename(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target already
        // exists.
        if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        return ErrnoOf(GetLastError());
    }
    int Remove(const std::string& path) override {
        return DeleteFileW(Wide(path).c_str()) ? 0 : ErrnoOf(GetLastError());
    }
    // MOVEFILE_WRITE_THROUGH has already brought the rename to the disk.
    int SyncFolder(const std::string&) override { return 0; }
    int CheckFolder(const std::string& path) override {
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    }
    int Inspect(const std::string& path, FileFacts& facts) override {
        facts = {};
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            // A missing file or parent folder means there is nothing to replace, so facts stay
            // reset and the result is 0.
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : ErrnoOf(error);
        }
        facts.exists = true;
        facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        return 0;
    }
    // Windows files carry no permission bits of this kind.
    int SetMode(FileHandle, unsigned) override { return 0; }
};

}  // namespace

FileSystem& RealFileSystem() {
    // Built on the first call and shared by all callers; it has no fields to keep apart.
    static Win32FileSystem system;
    return system;
}

}  // namespace quillet
