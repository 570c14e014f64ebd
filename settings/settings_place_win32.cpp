// Where the user's settings live on Windows, and the computer's name.
#include "settings/user_settings.h"

#include <windows.h>

#include <cstdlib>

namespace quillet {

std::filesystem::path DefaultUserSettingsFile() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData || !*appData) return {};
    return std::filesystem::path(appData) / L"Quillet" / L"quillet.ini";
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

}  // namespace quillet
