/*
 * Builds the settings path from the environment first and the password database last.
 */
#include "lang/user_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillet {

std::filesystem::path UserSettingsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / "quillet";
    const char* home = std::getenv("HOME");
    if (!home || home[0] == '\0') {
        // pw_dir lies in storage a later getpwuid call may overwrite; the path below copies it at
        // once.
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] == '\0') return {};
    return std::filesystem::path(home) / ".config" / "quillet";
}

}  // namespace quillet
