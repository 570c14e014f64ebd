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

// How a read-only open (OpenMode::ReadOnly) reaches the file without
// creating or changing anything beside it. SQLite reads a WAL archive
// through its -wal and -shm files and makes them when they are missing,
// even for a read-only connection; in a folder another user owns that would
// leave files of ours beside theirs (and a -shm their writer cannot use),
// and where nothing can be made the open fails. So when the file or its
// folder may not be written (a read-only medium, a copy in a court's
// folder, a 0444 file):
//   * no -wal beside it: the file alone holds everything (the last program
//     to close it folded the log in); SQLite reads it as immutable, taking
//     no locks and looking for nothing else. This assumes nobody writes the
//     file meanwhile - true of a copy; a writer would have made a -wal;
//   * a -wal and a -shm: read as any reader does, the -shm only mapped for
//     reading (readonly_shm), so that a writer still at work is followed
//     and nothing of its files is changed;
//   * a -wal without a -shm (a copy of the two files): the log's index is
//     built in this process's memory (no locks: nobody can be writing
//     without a -shm), so the log's records are read too.
// A file that may be written is opened plainly (Plain): the user's own
// archive, where SQLite's files are the user's.
enum class ReadOnlyWay { Plain, Immutable, SharedIndexReadOnly, PrivateIndex };
struct ReadOnlyOpen {
    ReadOnlyWay way = ReadOnlyWay::Plain;
    // What SQLite opens (with SQLITE_OPEN_URI): the file's URI with the
    // parameters of the way; empty for Plain (the path as it is).
    // PrivateIndex also needs "PRAGMA locking_mode = EXCLUSIVE" before the
    // first read, which keeps the index in memory.
    std::string uri;
};
ReadOnlyOpen PlanReadOnlyOpen(const std::filesystem::path& file);

// What a system error code (errno here, GetLastError() on Windows; SQLite
// reports it through sqlite3_system_errno) means for the archive; None when
// it says nothing specific.
ArchiveError ErrorFromSystemCode(int code);

// How PrepareArchiveFile reports a folder or file it could not make or open
// for that system error code: as ErrorFromSystemCode says, else CannotOpen.
PrepareResult PrepareFailure(int code);

}  // namespace quillet::archive
