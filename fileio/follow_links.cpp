/*
 * Reads one symbolic link per pass until the current path is no longer a link, and sets the result
 * only then, so a failure leaves it untouched.
 */
#include "fileio/follow_links.h"

#include <cerrno>
#include <system_error>

namespace quillet {

int FollowLinks(const std::filesystem::path& path, std::filesystem::path& out) {
    std::filesystem::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec))) {
            out = current;
            return 0;
        }
        std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return ec.value();
        // A relative target counts from the link's own folder: /a/b holding ../c becomes /a/../c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return ELOOP;
}

}  // namespace quillet
