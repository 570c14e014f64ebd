// atomic_file.h - replacing a small file all at once.
//
// The new contents go to a temporary file in the target's folder, which is
// flushed to disk and then renamed over the target. Readers see either the old
// file or the new one, never a partial file, and a failure at any step leaves
// the old file as it was and removes the temporary file.
//
// A target whose write permission is off is treated as read-only and not
// replaced, even for a user (such as root) whom the system would let write.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillet {

enum class ReplaceError {
    None,
    FolderMissing,
    AccessDenied,
    ReadOnly,
    NoSpace,
    IoError,
};

ReplaceError ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillet
