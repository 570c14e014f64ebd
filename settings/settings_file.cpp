// The user settings file as a whole-file INI object: every part of the
// program reads and writes quillet.ini through it.
#include "settings/user_settings.h"

#include "fileio/input_file.h"
#include "fileio/output_file.h"
#include "lang/text_codec.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillet {
namespace {

// quillet.ini is a few lines; a FIFO or a device in its place is refused at
// once (input_file.h) rather than waited on by every command.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

// Strips blanks, tabs and carriage returns from both ends; a line of nothing else comes back
// empty, which is how Set recognises blank lines.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool UserSettings::SectionLine(const std::string& line, std::string& name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// Section and key names compare without regard to ASCII case, as in the
// INI files people know from Windows.
bool UserSettings::SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool UserSettings::SettingLine(const std::string& line, std::string& key, std::string& value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    const auto eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

bool UserSettings::Load(const std::filesystem::path& file, std::string& error) {
    m_file = file;
    m_lines.clear();
    std::string bytes;
    const InputStatus read = ReadInputFile(file, kMaxSettingsBytes, bytes);
    if (read.error == InputError::Missing) return true;
    if (!read.Ok()) {
        error = "the settings file " + file.string() + " " + read.reason;
        return false;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        m_lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

std::optional<std::string> UserSettings::Get(const std::string& section, const std::string& key) const {
    std::string current, name, k, v;
    for (const std::string& line : m_lines) {
        if (SectionLine(line, name)) current = name;
        else if (SameName(current, section) && SettingLine(line, k, v) && SameName(k, key))
            return IsValidUtf8(v) ? std::optional(v) : std::nullopt;  // never a text changed on its way in
    }
    return std::nullopt;
}

void UserSettings::Set(const std::string& section, const std::string& key, const std::string& value) {
    std::string current, name, k, v;
    std::size_t sectionEnd = std::string::npos;  // where a new key of the section goes
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (SectionLine(m_lines[i], name)) {
            current = name;
            if (SameName(current, section)) sectionEnd = i + 1;
            continue;
        }
        if (!SameName(current, section)) continue;
        if (SettingLine(m_lines[i], k, v) && SameName(k, key)) {
            m_lines[i] = key + "=" + value;
            return;
        }
        if (!Trim(m_lines[i]).empty()) sectionEnd = i + 1;
    }
    if (sectionEnd == std::string::npos) {
        if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.emplace_back();
        m_lines.push_back("[" + section + "]");
        sectionEnd = m_lines.size();
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), key + "=" + value);
}

bool UserSettings::Save(std::string& error) const {
    if (m_file.empty()) {
        error = "there is no settings file to write (no home folder)";
        return false;
    }
    // Read back at every start: a FIFO or a device in its place is refused,
    // not written into.
    if (const std::string kind = SpecialFileKind(m_file); !kind.empty()) {
        error = NotAFileFailure(m_file, kind).message;
        return false;
    }
    std::error_code ec;
    const auto folder = m_file.parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (!ec) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
        if (ec) {
            error = "cannot make the folder " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    if (const SaveStatus saved = SaveFile(m_file, text); !saved.Ok()) {
        error = saved.message;
        return false;
    }
    return true;
}

}  // namespace quillet
