// save_status.h - why a file could not be saved, for code and for people.
#pragma once

#include <filesystem>
#include <string>

namespace quillet {

enum class SaveError {
    None,
    EmptyPath,      // no file name at all
    PathTooLong,    // the path needs more than kMaxPathBytes bytes
    FolderMissing,  // the folder of the file does not exist
    AccessDenied,   // the folder or the file may not be written
    ReadOnly,       // the file's write permission is off; it is left alone
    NoSpace,        // the disk (or the user's quota) is full
    NotAFile,       // the name is no file to write (a folder, a block device)
    IoError,        // any other failure of the system
};

// The longest path, in bytes of its narrow (UTF-8) form, that a file is
// saved under; the same limit holds on every system the tool runs on.
inline constexpr std::size_t kMaxPathBytes = 259;

struct SaveStatus {
    SaveError error = SaveError::None;
    int systemError = 0;   // errno of the failing call, 0 when none
    std::string message;   // UTF-8; names the file and the reason; empty on success

    bool Ok() const { return error == SaveError::None; }
};

// Maps an errno value to the reason a person can act on.
SaveError SaveErrorFromSystem(int errnoValue);

// A failure for `path`: the error, the system's code and a sentence such as
// "Could not save "/home/a/x.xls": the disk is full."
SaveStatus SaveFailure(const std::filesystem::path& path, SaveError error, int systemError = 0);

// NotAFile for `path`, `what` saying what it is instead ("a folder"):
// "Could not save "/home/a": it is a folder, not a file to write."
SaveStatus NotAFileFailure(const std::filesystem::path& path, const std::string& what);

}  // namespace quillet
