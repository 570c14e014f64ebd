/*
 * Turns an errno value into a SaveError and builds the sentence a person reads about a failed
 * save. SaveErrorFromSystem sorts the errno into a class, and SaveFailure keeps both and has
 * Reason word them, so the exact errno survives the grouping.
 */
#include "fileio/save_status.h"

#include <cerrno>
#include <cstring>

namespace quillet {

SaveError SaveErrorFromSystem(int e) {
    switch (e) {
    case 0: return SaveError::None;
    case ENOENT:
    case ENOTDIR: return SaveError::FolderMissing;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return SaveError::AccessDenied;
    case ENOSPC:
#ifdef EDQUOT
    // Guarded because not every platform defines EDQUOT; where it exists, a used-up quota counts
    // as a full disk.
    case EDQUOT:
#endif
    case EFBIG: return SaveError::NoSpace;
    case ENAMETOOLONG: return SaveError::PathTooLong;
    default: return SaveError::IoError;
    }
}

namespace {

// Most classes have a fixed wording. IoError alone leaves the switch and is worded from
// systemError: EBADF, which SaveErrorFromSystem does not list, arrives this way and gets its own
// phrase.
std::string Reason(SaveError error, int systemError) {
    switch (error) {
    case SaveError::None: return "no error";
    case SaveError::EmptyPath: return "no file name was given";
    case SaveError::PathTooLong:
        return "the path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
    case SaveError::FolderMissing: return "the folder does not exist";
    case SaveError::AccessDenied: return "permission denied (the folder or the file is not writable)";
    case SaveError::ReadOnly: return "the file is read-only (its write permission is off)";
    case SaveError::NoSpace: return "the disk is full";
    case SaveError::NotAFile: return "it is not a file to write";
    case SaveError::IoError: break;
    }
    // Standard output closed (`>&-`) or open for reading only.
    if (systemError == EBADF) return "it is not open for writing";
    return systemError != 0 ? std::string("input/output error (") + std::strerror(systemError) + ")"
                            : std::string("input/output error");
}

}  // namespace

SaveStatus SaveFailure(const std::filesystem::path& path, SaveError error, int systemError) {
    SaveStatus status;
    status.error = error;
    status.systemError = systemError;
    const auto name = path.u8string();
    // In C++20 u8string holds char8_t, which does not convert to std::string, so the bytes are
    // copied one by one.
    status.message = "Could not save \"" + std::string(name.begin(), name.end()) +
                     "\": " + Reason(error, systemError) + ".";
    return status;
}

// Takes the error fields from SaveFailure, then replaces the general message with one that names
// the kind. `what` brings its own article: "a folder" gives "it is a folder, not a file to write."
SaveStatus NotAFileFailure(const std::filesystem::path& path, const std::string& what) {
    SaveStatus status = SaveFailure(path, SaveError::NotAFile);
    const auto name = path.u8string();
    status.message = "Could not save \"" + std::string(name.begin(), name.end()) + "\": it is " + what +
                     ", not a file to write.";
    return status;
}

}  // namespace quillet
