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
//   CalibrationDueDays=14     ; a calibration valid for fewer days than this is due (0 to 365)
//   [central]
//   connection=quillet        ; the central archive: a libpq service name or a
//                             ; connection string (never a password)
//   station=desk-7            ; the station this desk pushes as (optional: the
//                             ; one its login is bound to; another is refused)
//   [Quality]
//   CheckIntervalDays=7       ; a test needs a passing accuracy check within this
//                             ; many days before it (1 to 3650; unset or 0: off)
//   [Statistics]
//   Threshold1=0.25 mg/L      ; up to three thresholds (Threshold1 to 3), each a
//   Threshold2=0.5 mg/L       ; number in the instrument's unit, the unit
//                             ; optional (statistics/readings.h)
//   [Windows]
//   Main=120,80,782,524       ; where each window was last: x,y,width,height of
//   Archive=40,60,1100,640,max; its inside on the desktop, ",max" when maximised
//
// Every part of the program reads and writes the file through UserSettings
// below, so a value reads the same everywhere: names of sections and keys
// in any ASCII case, blanks around names and values ignored, lines starting
// with ';' or '#' are comments. Every writer keeps the lines it did not
// change, in their place, so the sections of other parts survive, and
// replaces the file whole (fileio/), never leaving half a file.
#pragma once

#include "archive/archive.h"
#include "calendar/calendar.h"
#include "statistics/readings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The settings file's path; empty when no home folder is known.
std::filesystem::path UserSettingsFile();

// The date order in `file` (UserSettingsFile() when empty); DayMonth by default.
calendar::DateOrder ReadDateOrder(const std::filesystem::path& file = {});

// The days before a calibration ends from which it is shown as due, in
// `file` (UserSettingsFile() when empty); ledger::kDefaultDueDays (14) when
// unset or not a whole number from 0 to 365.
int ReadCalibrationDueDays(const std::filesystem::path& file = {});

// How QA statuses are worked out (ledger/quality.h), from `file`
// (UserSettingsFile() when empty): CheckIntervalDays under [Quality], a
// whole number from 0 to 3650; 0 (the interval not checked) when unset or
// anything else. A value that does not read goes to `unreadable` when asked.
ledger::QualitySettings ReadQualitySettings(const std::filesystem::path& file = {},
                                            std::string* unreadable = nullptr);

// Stores the date order, creating the folder (0700) and the file as needed.
// Returns an empty text on success, otherwise what went wrong (UTF-8, naming
// the file).
std::string WriteDateOrder(calendar::DateOrder order, const std::filesystem::path& file = {});

// The statistics' thresholds in `file` (UserSettingsFile() when empty):
// Threshold1 to Threshold3 under [Statistics], in that order, those set that
// read as a threshold. The texts of those that do not read go to
// `unreadable` (UTF-8) when asked for.
std::vector<statistics::Threshold> ReadThresholds(const std::filesystem::path& file = {},
                                               std::vector<std::string>* unreadable = nullptr);

// Stores up to three thresholds as Threshold1, 2, 3 (a key with none left
// empty). An empty text on success, otherwise what went wrong.
std::string WriteThresholds(const std::vector<statistics::Threshold>& thresholds,
                            const std::filesystem::path& file = {});

// Where a window was when it last closed: the position and size of its
// inside (without the window manager's frame) on the desktop, and whether
// it was maximised (then the place is the one it goes back to).
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

// The place of the window `name` ("Main", "Archive", ...) under [Windows] in
// `file` (UserSettingsFile() when empty); none when unset or not four whole
// numbers with a width and height of at least 1 (and at most 100000).
std::optional<WindowPlace> ReadWindowPlace(const std::string& name, const std::filesystem::path& file = {});

// Stores it. An empty text on success, otherwise what went wrong.
std::string WriteWindowPlace(const std::string& name, const WindowPlace& place,
                             const std::filesystem::path& file = {});

// The settings in `file` (UserSettingsFile() when empty) that do not read,
// one warning line each, naming the file, the line and the key and what is
// used instead:
//   /home/a/.config/quillet/quillet.ini line 2: DateOrder=Sideways is neither DayMonth nor MonthDay; DayMonth is used
// A value out of range or not of its kind, a value that is not UTF-8 text,
// a key the section does not have, a line in a known section (or before any
// section) that is no setting, a file that cannot be read (a FIFO, a
// folder). Sections this program does not know are left alone. At most
// kMaxSettingsWarnings lines; a last one counts the rest. Empty when the
// file reads (or is not there).
inline constexpr std::size_t kMaxSettingsWarnings = 10;
std::vector<std::string> CheckSettings(const std::filesystem::path& file = {});

class UserSettings {
public:
    // Reads `file`; a missing file gives empty settings (not an error).
    // False (with `error`) when the file exists but cannot be read.
    bool Load(const std::filesystem::path& file, std::string& error);

    // The value of the first `key` in the first `section`; none when there
    // is none, and when it is not UTF-8 text (the reader's default holds
    // then, and CheckSettings says so).
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);

    // Writes the file all at once (its folder made, mode 0700, when missing).
    bool Save(std::string& error) const;

    const std::filesystem::path& File() const { return m_file; }

    // The lines as read (Lines()[i] is line i + 1 of the file), and how the
    // reader takes one: a section heading ("[name]"), a setting
    // ("key = value", names and values trimmed), or neither (a blank line,
    // a comment, anything else). Names compare in any ASCII case (SameName).
    const std::vector<std::string>& Lines() const { return m_lines; }
    static bool SectionLine(const std::string& line, std::string& name);
    static bool SettingLine(const std::string& line, std::string& key, std::string& value);
    static bool SameName(const std::string& a, const std::string& b);

private:
    std::filesystem::path m_file;
    std::vector<std::string> m_lines;
};

}  // namespace quillet
