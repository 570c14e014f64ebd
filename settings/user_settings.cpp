/*
 * Turns single entries of the INI file into typed settings and back, and lists the lines that do
 * not read. Each public function resolves the path, loads the whole file into its own UserSettings
 * and drops it on return, so no state passes between calls. Readers fall back to a default or an
 * empty result when the file or value does not read; writers load first, change their keys and
 * save, which keeps the other lines. CheckSettings runs over the same lines with the same value
 * rules, so a change to what a reader accepts belongs in kKnownSettings and its check functions
 * too.
 */
#include "settings/user_settings.h"

#include "calendar/calendar.h"
#include "ledger/calibration_status.h"
#include "lang/text_codec.h"

#include <cstdio>

namespace quillet {
namespace {

constexpr const char* kSection = "Archive";
constexpr const char* kDateOrder = "DateOrder";
constexpr const char* kCalibrationDueDays = "CalibrationDueDays";

constexpr const char* kQuality = "Quality";
constexpr const char* kCheckIntervalDays = "CheckIntervalDays";
// IntervalProblem spells this figure out in its message, and IntervalDays admits four digits to
// fit it; all three change together.
constexpr int kMostCheckIntervalDays = 3650;

constexpr const char* kStatistics = "Statistics";
// The order here is the order in which thresholds are read and written. If kMaxThresholds grew
// without new names, the extra elements would be null pointers; each name also needs its row in
// kKnownSettings.
constexpr const char* kThresholdKeys[statistics::kMaxThresholds] = {"Threshold1", "Threshold2", "Threshold3"};

constexpr const char* kWindows = "Windows";
constexpr int kLargestSide = 100000;  // pixels; a larger figure is a damaged line

// A whole number (a minus sign allowed) within +-kLargestSide; none otherwise.
std::optional<int> Coordinate(const std::string& text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    // Refuses an empty text and a lone minus. Six digits at most keep value at 999999 or below, so
    // the sum cannot overflow before the range test; "-100000" still passes, as the sign is not
    // counted.
    if (i == text.size() || text.size() - i > 6) return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value > kLargestSide) return std::nullopt;
    return negative ? -value : value;
}

// "x,y,width,height" or "x,y,width,height,max" (blanks around each part
// allowed); none otherwise.
std::optional<WindowPlace> ParseWindowPlace(const std::string& text) {
    std::vector<std::string> parts;
    // Empty parts are kept, so a missing figure is noticed: "1,,3,4" gives four parts, the second
    // of which Coordinate refuses, and "1,2,3,4," gives a fifth, empty part that is not "max".
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        parts.push_back(std::move(part));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 4 && !(parts.size() == 5 && parts[4] == "max")) return std::nullopt;
    WindowPlace place;
    // The same order as WriteWindowPlace writes; the two must agree or a saved place comes back
    // with its figures swapped.
    int* fields[] = {&place.x, &place.y, &place.width, &place.height};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<int> value = Coordinate(parts[i]);
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }
    // Only the size must be positive. The position may be negative, as it is on a screen to the
    // left of or above the main one.
    if (place.width < 1 || place.height < 1) return std::nullopt;
    place.maximized = parts.size() == 5;
    return place;
}

// An empty path stands for the user's own settings file. Callers still test the result for empty
// before they load or save.
std::filesystem::path Resolve(const std::filesystem::path& file) { return file.empty() ? UserSettingsFile() : file; }

// CalibrationDueDays as it reads: a whole number from 0 to 365, digits only.
std::optional<int> DueDays(const std::string& text) {
    // Three characters at most, so days stays below 1000 while it is summed: "007" reads as 7,
    // "0030" is refused for its length. Unlike in IntervalDays, an empty text is no number here.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int days = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    if (days > 365) return std::nullopt;
    return days;
}

// A check interval: a whole number of days from 0 to 3650; empty is 0 (off).
std::optional<int> IntervalDays(const std::string& text) {
    if (text.empty()) return 0;
    if (text.size() > 4) return std::nullopt;
    int days = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    if (days > kMostCheckIntervalDays) return std::nullopt;
    return days;
}

// The settings this program reads, each with what makes its value unreadable
// (empty when it reads) and what is used instead then.
struct KnownSetting {
    const char* section;
    const char* key;
    // Returns the middle of a sentence, which CheckSettings puts after key=value, or an empty
    // string for a good value.
    std::string (*problem)(const std::string& value);
    // Ends the warning after a semicolon. It is also used for a value that is not UTF-8, so it
    // must hold for both cases.
    std::string instead;
};

// Upper and lower case count, as in ReadDateOrder: "monthday" is warned about here and read there
// as DayMonth.
std::string DateOrderProblem(const std::string& v) {
    return v == "DayMonth" || v == "MonthDay" ? std::string() : "is neither DayMonth nor MonthDay";
}
std::string DueDaysProblem(const std::string& v) {
    return DueDays(v) ? std::string() : "is not a whole number of days from 0 to 365";
}
// An empty value is good because WriteThresholds leaves one for each unused key, and
// ReadThresholds passes over it.
std::string ThresholdProblem(const std::string& v) {
    return v.empty() || statistics::ParseThreshold(archive::Utf16Text(v)) ? std::string()
                                                                       : "is not a number (with its unit or none)";
}
std::string IntervalProblem(const std::string& v) {
    return IntervalDays(v) ? std::string() : "is not a whole number of days from 0 to 3650";
}
// For values that are not judged here; CheckSettings still reports them when they are repeated or
// not UTF-8.
std::string AnyText(const std::string&) { return {}; }
std::string WindowPlaceProblem(const std::string& v) {
    return ParseWindowPlace(v) ? std::string() : "is not x,y,width,height (pixels), with ,max when maximised";
}

// One row is enough to make CheckSettings judge a whole section: every other key found in it is
// then reported as unknown. A new key in one of these sections therefore needs a row, even if it
// is read elsewhere.
const KnownSetting kKnownSettings[] = {
    {kSection, kDateOrder, DateOrderProblem, "DayMonth is used"},
    {kSection, kCalibrationDueDays, DueDaysProblem, std::to_string(ledger::kDefaultDueDays) + " is used"},
    {kStatistics, kThresholdKeys[0], ThresholdProblem, "it is left out"},
    {kStatistics, kThresholdKeys[1], ThresholdProblem, "it is left out"},
    {kStatistics, kThresholdKeys[2], ThresholdProblem, "it is left out"},
    {"central", "connection", AnyText, "no central archive is set"},
    {"central", "station", AnyText, "the login's own station is used"},
    {kWindows, "Main", WindowPlaceProblem, "the window opens where the desktop puts it"},
    {kWindows, "Archive", WindowPlaceProblem, "the window opens where the desktop puts it"},
    {kWindows, "Statistics", WindowPlaceProblem, "the window opens where the desktop puts it"},
    {kWindows, "Instruments", WindowPlaceProblem, "the window opens where the desktop puts it"},
    {kQuality, kCheckIntervalDays, IntervalProblem, "no check interval is asked"},
};

// A value as a warning may show it: as it is when it is short UTF-8 text.
std::string Shown(const std::string& value) {
    if (value.size() <= 40) return value;
    // Counts bytes, then steps back while the first byte left out continues a character, so none
    // is split. With a two-byte character at bytes 39 and 40, cut goes from 40 to 39 and the
    // character is dropped whole.
    std::size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return value.substr(0, cut) + "...";
}

// Gives the middle of a sentence. The position counts from 0 within the text passed in and must
// lie inside it.
std::string NotUtf8(std::size_t at, const std::string& text) {
    char byte[8];
    // The cast through unsigned char comes first because a signed char of 0xE9 would otherwise
    // widen to 0xFFFFFFE9.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[at])));
    return "is not UTF-8 text (byte " + std::to_string(at) + " of it is " + byte + ")";
}

}  // namespace

calendar::DateOrder ReadDateOrder(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return calendar::DateOrder::DayMonth;
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return calendar::DateOrder::DayMonth;
    // An absent value compares unequal to the literal, so a missing key, like an unknown word,
    // ends as DayMonth.
    return settings.Get(kSection, kDateOrder) == "MonthDay" ? calendar::DateOrder::MonthDay
                                                            : calendar::DateOrder::DayMonth;
}

int ReadCalibrationDueDays(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    UserSettings settings;
    std::string error;
    if (path.empty() || !settings.Load(path, error)) return ledger::kDefaultDueDays;
    const std::optional<std::string> text = settings.Get(kSection, kCalibrationDueDays);
    // A figure out of range is not clamped: "400" gives the default, not 365, while "0" is taken
    // as it is.
    return text ? DueDays(*text).value_or(ledger::kDefaultDueDays) : ledger::kDefaultDueDays;
}

// Writes to unreadable only when the value is there but is no interval, and leaves it untouched
// otherwise, so the caller should pass an empty string. A value that is not UTF-8 counts as absent
// in Get and is not passed back.
ledger::QualitySettings ReadQualitySettings(const std::filesystem::path& file, std::string* unreadable) {
    ledger::QualitySettings quality;
    const std::filesystem::path path = Resolve(file);
    UserSettings settings;
    std::string error;
    if (path.empty() || !settings.Load(path, error)) return quality;
    const std::optional<std::string> text = settings.Get(kQuality, kCheckIntervalDays);
    if (!text) return quality;
    const std::optional<int> days = IntervalDays(*text);
    if (!days) {
        if (unreadable) *unreadable = *text;
        return quality;
    }
    quality.checkIntervalDays = *days;
    return quality;
}

// Returns an empty string on success and otherwise a message to show, as the other writers do.
std::string WriteDateOrder(calendar::DateOrder order, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    UserSettings settings;
    std::string error;
    // Stopping here protects the file: after a failed load the object holds no lines, and saving
    // it would leave this one setting alone in the file. A missing file loads as empty, so the
    // first write creates it.
    if (!settings.Load(path, error)) return "The settings file \"" + path.string() + "\" cannot be read.";
    settings.Set(kSection, kDateOrder, order == calendar::DateOrder::MonthDay ? "MonthDay" : "DayMonth");
    if (!settings.Save(error)) return error;
    return {};
}

std::vector<statistics::Threshold> ReadThresholds(const std::filesystem::path& file,
                                               std::vector<std::string>* unreadable) {
    std::vector<statistics::Threshold> out;
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return out;
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return out;
    for (const char* key : kThresholdKeys) {
        const std::string text = settings.Get(kStatistics, key).value_or("");
        // Blank keys leave no gap, so a position in the result is not a key number: with
        // Threshold1 empty and Threshold2 set, the second threshold is element 0.
        if (text.empty()) continue;
        if (auto t = statistics::ParseThreshold(archive::Utf16Text(text))) out.push_back(std::move(*t));
        else if (unreadable) unreadable->push_back(text);
    }
    return out;
}

std::string WriteThresholds(const std::vector<statistics::Threshold>& thresholds, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return "The settings file \"" + path.string() + "\" cannot be read.";
    // Writes every key each time, the unused ones empty, so that a shorter list does not leave old
    // thresholds behind in the file.
    for (std::size_t k = 0; k < statistics::kMaxThresholds; ++k)
        settings.Set(kStatistics, kThresholdKeys[k], k < thresholds.size() ? archive::Utf8Text(thresholds[k].text) : "");
    if (!settings.Save(error)) return error;
    return {};
}

// Each line yields at most one warning, from the first test it fails; the file itself is not
// changed.
std::vector<std::string> CheckSettings(const std::filesystem::path& file) {
    std::vector<std::string> warnings;
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return warnings;
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) {
        warnings.push_back(error + "; the defaults are used");
        return warnings;
    }
    std::size_t more = 0;
    auto warn = [&](std::size_t line, const std::string& text) {
        // Past the limit, lines are only counted, and one closing entry gives their number, so the
        // result is at most one longer than kMaxSettingsWarnings.
        if (warnings.size() < kMaxSettingsWarnings) warnings.push_back(path.string() + " line " + std::to_string(line) + ": " + text);
        else ++more;
    };
    std::optional<std::string> section;  // none before the first heading
    bool known = true;                   // lines before any heading are in no section anyone reads
    std::vector<std::pair<std::string, std::size_t>> seen;  // the section's keys so far, with their lines
    const std::vector<std::string>& lines = settings.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t number = i + 1;
        std::string name, key, value;
        if (UserSettings::SectionLine(line, name)) {
            section = name;
            seen.clear();
            known = false;
            for (const KnownSetting& k : kKnownSettings) known = known || UserSettings::SameName(k.section, name);
            continue;
        }
        if (!known) continue;  // another section: not this program's to judge
        const bool setting = UserSettings::SettingLine(line, key, value);
        if (!setting) {
            std::string trimmed = line;
            // On a blank line the search gives npos and erase then removes everything, so the test
            // below sees an empty text.
            trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
            if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
            // Tested before the line is quoted, so that a warning does not carry broken text. The
            // position counts from the start of the untrimmed line.
            if (const auto at = FirstInvalidUtf8(line)) warn(number, "the line " + NotUtf8(*at, line) + "; it is ignored");
            else warn(number, "\"" + Shown(trimmed) + "\" is no setting (key=value); it is ignored");
            continue;
        }
        // Must come before the warnings below, which all print the key.
        if (const auto at = FirstInvalidUtf8(key)) {
            warn(number, "the name of a setting " + NotUtf8(*at, key) + "; the line is ignored");
            continue;
        }
        if (!section) {
            warn(number, key + " is in no section; it is ignored");
            continue;
        }
        const KnownSetting* found = nullptr;
        for (const KnownSetting& k : kKnownSettings)
            if (UserSettings::SameName(k.section, *section) && UserSettings::SameName(k.key, key)) found = &k;
        if (!found) {
            warn(number, "[" + *section + "] has no setting " + key + "; it is ignored");
            continue;
        }
        bool again = false;
        for (const auto& [k, at] : seen) {
            if (!again && UserSettings::SameName(k, key)) {
                warn(number, key + " is set already on line " + std::to_string(at) + "; this one is ignored");
                again = true;
            }
        }
        if (again) continue;
        seen.emplace_back(key, number);
        if (const auto at = FirstInvalidUtf8(value)) {
            warn(number, "the value of " + key + " " + NotUtf8(*at, value) + "; " + found->instead);
            continue;
        }
        if (const std::string problem = found->problem(value); !problem.empty())
            warn(number, key + "=" + Shown(value) + " " + problem + "; " + found->instead);
    }
    if (more > 0)
        warnings.push_back(path.string() + ": " + std::to_string(more) + " more line(s) that do not read; they are ignored");
    return warnings;
}

// Gives none for a missing file, key or readable value alike; the caller then places the window
// itself.
std::optional<WindowPlace> ReadWindowPlace(const std::string& name, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    UserSettings settings;
    std::string error;
    if (path.empty() || !settings.Load(path, error)) return std::nullopt;
    const std::optional<std::string> text = settings.Get(kWindows, name);
    return text ? ParseWindowPlace(*text) : std::nullopt;
}

// The name becomes the key under [Windows]; a new one needs a row in kKnownSettings, or
// CheckSettings reports the saved line as no setting. A maximised window at 10,20 sized 800 by 600
// is stored as "10,20,800,600,max".
std::string WriteWindowPlace(const std::string& name, const WindowPlace& place, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return "The settings file \"" + path.string() + "\" cannot be read.";
    settings.Set(kWindows, name,
                 std::to_string(place.x) + "," + std::to_string(place.y) + "," + std::to_string(place.width) + "," +
                     std::to_string(place.height) + (place.maximized ? ",max" : ""));
    if (!settings.Save(error)) return error;
    return {};
}

}  // namespace quillet
