/*
 * Resolves the /proc/self/exe link without throwing, so a failure gives an empty path.
 */
#include "lang/program_folder.h"

#include <system_error>

namespace quillet {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe;
}

}  // namespace quillet
