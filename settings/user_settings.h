// user_settings.h - the user's own settings file, quillet.ini.
//
//     POSIX    $XDG_CONFIG_HOME/quillet/quillet.ini (~/.config/quillet/quillet.ini
//              when XDG_CONFIG_HOME is unset, empty or not absolute)
//     Windows  %APPDATA%\Quillet\quillet.ini
//
// A plain INI text: "[section]" lines, then "key=value" lines; lines starting
// with ';' or '#' are comments. Values are UTF-8 and kept as written (spaces
// around the '=' are dropped). Saving keeps every line it did not change, in
// its place, so sections written by other parts of the program survive.
//
// What lives here so far:
//   [central]
//   connection=quillet            the central archive: a libpq service name or
//                                 a connection string (never a password)
//   station=desk-7                the name this desk pushes under
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The default file (see above); empty when the system cannot name a folder.
std::filesystem::path DefaultUserSettingsFile();

// The machine's host name; empty when the system does not say.
std::string HostName();

class UserSettings {
public:
    // Reads `file`; a missing file gives empty settings (not an error).
    // False (with `error`) when the file exists but cannot be read.
    bool Load(const std::filesystem::path& file, std::string& error);

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);

    // Writes the file all at once (its folder made, mode 0700, when missing).
    bool Save(std::string& error) const;

    const std::filesystem::path& File() const { return m_file; }

private:
    std::filesystem::path m_file;
    std::vector<std::string> m_lines;
};

}  // namespace quillet
