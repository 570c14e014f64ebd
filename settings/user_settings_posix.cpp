/*
 * Finds the settings file from the environment at each call, $XDG_CONFIG_HOME first and then
 * $HOME, without checking that the file exists.
 */
#include "settings/user_settings.h"

#include <cstdlib>

namespace quillet {

std::filesystem::path UserSettingsFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "quillet" / "quillet.ini";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "quillet" / "quillet.ini";
    return {};
}

}  // namespace quillet
