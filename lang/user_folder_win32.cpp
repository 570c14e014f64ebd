/*
 * Appends the program's folder to APPDATA, read as wide characters to keep non-ASCII names.
 */
#include "lang/user_folder.h"

#include <cstdlib>

namespace quillet {

std::filesystem::path UserSettingsFolder() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    if (!appData || appData[0] == L'\0') return {};
    return std::filesystem::path(appData) / L"Quillet";
}

}  // namespace quillet
