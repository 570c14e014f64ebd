/*
 * Builds the settings file's path from %APPDATA%, read as wide text to keep non-ASCII folder
 * names.
 */
#include "settings/user_settings.h"

#include <windows.h>

#include <cstdlib>

namespace quillet {

std::filesystem::path UserSettingsFile() {
    if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData)
        return std::filesystem::path(appData) / L"Quillet" / L"quillet.ini";
    return {};
}

}  // namespace quillet
