// user_folder.h - where this user's own Quillet settings live.
//
// An installed program's folder is not the user's to write, so a choice the
// user makes (the language, the last export folder) goes to a folder of the
// user's own when it cannot go beside the language files:
//
//     POSIX    $XDG_CONFIG_HOME/quillet, or ~/.config/quillet when
//              XDG_CONFIG_HOME is unset, empty or not an absolute path
//     Windows  %APPDATA%\Quillet
//
// The folder is only named here, not created; empty when the system cannot
// tell (no home folder, no APPDATA).
#pragma once

#include <filesystem>

namespace quillet {

std::filesystem::path UserSettingsFolder();

}  // namespace quillet
