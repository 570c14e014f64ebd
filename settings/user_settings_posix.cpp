#include "settings/user_settings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quillet {

std::filesystem::path UserSettingsFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / "quillet" / "quillet.ini";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "quillet" / "quillet.ini";
    return {};
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace quillet
