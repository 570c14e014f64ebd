// user_settings.h - a person's own settings, kept in their config folder.
//
// One small INI file, quillet.ini, in $XDG_CONFIG_HOME/quillet/
// (~/.config/quillet/ when XDG_CONFIG_HOME is unset or not absolute; on
// Windows %APPDATA%\Quillet\). Settings read from it fall back to their
// defaults when the file, the key or a valid value is missing. The language
// choice lives elsewhere (Setting.lang); this file holds the rest.
//
//   [Archive]
//   DateOrder=DayMonth        ; or MonthDay: how the instrument's date pairs are read
#pragma once

#include "archive/archive.h"

#include <filesystem>
#include <string>

namespace quillet {

// The settings file's path; empty when no home folder is known.
std::filesystem::path UserSettingsFile();

// The date order in `file` (UserSettingsFile() when empty); DayMonth by default.
archive::DateOrder ReadDateOrder(const std::filesystem::path& file = {});

// Stores the date order, creating the folder (0700) and the file as needed.
// Returns an empty text on success, otherwise what went wrong (UTF-8, naming
// the file).
std::string WriteDateOrder(archive::DateOrder order, const std::filesystem::path& file = {});

}  // namespace quillet
