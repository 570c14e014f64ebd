// file_system.h - the few calls a save makes to the operating system.
//
// Saving (fileio/atomic_file.h) goes through this small interface so that failures the machine
// rarely shows on demand (a full disk, a failing rename, a folder the current
// user may not write even as root) can be produced in tests at exactly the
// place the system would produce them. RealFileSystem() is the system itself;
// nothing else in the writer touches files.
//
// Every call returns 0 on success or the errno value of the failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

using FileHandle = int;

// What a save needs to know about the file it is about to replace.
struct FileFacts {
    bool exists = false;
    // The write permission is off: the owner's write bit on POSIX, the
    // read-only attribute on Windows. Such a file is never replaced, even by
    // a user (root, an administrator) whom the system would let write it.
    bool readOnly = false;
    unsigned mode = 0;  // permission bits (07777) on POSIX; 0 on Windows
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Creates a new file that must not exist yet, for writing; mode 0666 less
    // the process's umask, as any new document.
    virtual int CreateNew(const std::string& path, FileHandle& handle) = 0;
    // Writes some of the bytes; `written` tells how many (may be fewer).
    virtual int Write(FileHandle handle, const std::uint8_t* data, std::size_t size,
                      std::size_t& written) = 0;
    // Brings the file's contents to the disk.
    virtual int Sync(FileHandle handle) = 0;
    virtual int Close(FileHandle handle) = 0;
    // Replaces `to` by `from` in one step.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    virtual int Remove(const std::string& path) = 0;
    // Brings a folder's entries (a rename into it) to the disk.
    virtual int SyncFolder(const std::string& folder) = 0;
    // 0 when `path` is an existing folder; ENOTDIR or ENOENT otherwise.
    virtual int CheckFolder(const std::string& path) = 0;
    // Facts about `path` (links followed). A missing file is not a failure:
    // 0 with facts.exists false.
    virtual int Inspect(const std::string& path, FileFacts& facts) = 0;
    // Gives an open file the permission bits `mode` (07777); a no-op where
    // the system has no such bits.
    virtual int SetMode(FileHandle handle, unsigned mode) = 0;
};

FileSystem& RealFileSystem();

}  // namespace quillet
