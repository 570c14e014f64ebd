// archive_file.h - the archive file's place on disk, per platform
// (archive_file_posix.cpp, archive_file_win32.cpp). Internal to archive/.
#pragma once

#include "archive/archive.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace quillet::archive {

struct PrepareResult {
    ArchiveError error = ArchiveError::None;
    std::string reason;  // the system's words, for the message
};

// Makes the file's folder (and missing parents; folders made here get mode
// 0700) and the file itself (empty, mode 0600 whatever the umask) when they
// are missing; a symbolic link is followed to where SQLite will look. An
// existing file or folder is left as it is, and an existing file is never
// opened, not even for a moment: a process that holds an SQLite connection
// to it loses that connection's locks when any other descriptor of the file
// is closed (POSIX). Every writable open of an archive comes through here
// first, so that a file being made is never opened by another thread of this
// process before it is closed again. Nothing else in the program may open
// the archive, its -wal or its -shm file by descriptor.
PrepareResult PrepareArchiveFile(const std::filesystem::path& file);

// Writes `bytes` as the new file `file`, for the user alone (0600 on POSIX),
// all at once: they go to "<file>.tmp" first, are synced to the disk and
// renamed, so a reader sees the whole file or none. An existing `file` is
// not replaced (None is not returned then).
PrepareResult WritePrivateFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// What a system error code (errno here, GetLastError() on Windows; SQLite
// reports it through sqlite3_system_errno) means for the archive; None when
// it says nothing specific.
ArchiveError ErrorFromSystemCode(int code);

// How PrepareArchiveFile reports a folder or file it could not make or open
// for that system error code: as ErrorFromSystemCode says, else CannotOpen.
PrepareResult PrepareFailure(int code);

}  // namespace quillet::archive
