// follow_links.h - where a chain of symbolic links finally leads.
#pragma once

#include <filesystem>

namespace quillet {

// The file `path` names once its symbolic links are followed, link after
// link, as the system would follow them to open it; that file need not
// exist. Returns 0, or the errno of the failure (ELOOP for a cycle, or after
// 40 links).
int FollowLinks(const std::filesystem::path& path, std::filesystem::path& out);

}  // namespace quillet
