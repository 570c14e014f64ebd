// archive_status.h - how every call of the archive says it failed.
//
// Errors are values: each call returns an ArchiveStatus (or carries one, as
// VerifyResult does) and nothing throws. The error names what a person can
// act on (a full disk, a read-only folder, another program holding the file);
// the message names the file and the reason in a sentence. SQLite's codes and
// the system's are mapped to these in one place, sqlite_connection.cpp.
#pragma once

#include <string>

namespace quillet::archive {

enum class ArchiveError {
    None,
    CannotOpen,  // the file or its folder cannot be made or opened
    ReadOnly,    // the file or its folder may not be written
    NoSpace,     // the disk (or the file's size limit) is full
    Damaged,     // not an archive, or a damaged SQLite file
    TooNew,      // made by a later version of the program (schema version unknown)
    Busy,        // another program held the file past every retry
    Io,          // any other failure of SQLite or the system
    Refused,     // what was asked does not hold (a ledger entry); nothing was stored
};

struct ArchiveStatus {
    ArchiveError error = ArchiveError::None;
    int sqliteCode = 0;    // the extended SQLite result code, 0 when none
    std::string message;   // UTF-8, for a person: names the file and the reason

    bool Ok() const { return error == ArchiveError::None; }
};

// The reason of `error` in a few words ("the disk is full"): what every
// message of a failure above ends with.
std::string DescribeArchiveError(ArchiveError error);

}  // namespace quillet::archive
