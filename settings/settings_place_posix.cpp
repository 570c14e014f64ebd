// Where the user's settings live on Linux, and the host name.
#include "settings/user_settings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quillet {

std::filesystem::path DefaultUserSettingsFile() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "quillet" / "quillet.ini";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "quillet" / "quillet.ini";
    return {};
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace quillet
