// archive_file.h - the archive file's place on disk, per platform
// (archive_file_posix.cpp, archive_file_win32.cpp). Internal to archive/.
#pragma once

#include "archive/archive.h"

#include <filesystem>
#include <string>

namespace quillet::archive {

struct PrepareResult {
    ArchiveError error = ArchiveError::None;
    std::string reason;  // the system's words, for the message
};

// Makes the file's folder (and missing parents; folders made here get mode
// 0700) and the file itself (empty, mode 0600) when they are missing. An
// existing file or folder is left as it is.
PrepareResult PrepareArchiveFile(const std::filesystem::path& file);

// What a system error code (errno here, GetLastError() on Windows; SQLite
// reports it through sqlite3_system_errno) means for the archive; None when
// it says nothing specific.
ArchiveError ErrorFromSystemCode(int code);

// How PrepareArchiveFile reports a folder or file it could not make or open
// for that system error code: as ErrorFromSystemCode says, else CannotOpen.
PrepareResult PrepareFailure(int code);

}  // namespace quillet::archive
