#include "settings/user_settings.h"

#include "calendar/calendar.h"
#include "ledger/calibration_status.h"

namespace quillet {
namespace {

constexpr const char* kSection = "Archive";
constexpr const char* kDateOrder = "DateOrder";
constexpr const char* kCalibrationDueDays = "CalibrationDueDays";

constexpr const char* kStatistics = "Statistics";
constexpr const char* kThresholdKeys[statistics::kMaxThresholds] = {"Threshold1", "Threshold2", "Threshold3"};

constexpr const char* kWindows = "Windows";
constexpr int kLargestSide = 100000;  // pixels; a larger figure is a damaged line

// A whole number (a minus sign allowed) within +-kLargestSide; none otherwise.
std::optional<int> Coordinate(const std::string& text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    if (i == text.size() || text.size() - i > 6) return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (value > kLargestSide) return std::nullopt;
    return negative ? -value : value;
}

std::filesystem::path Resolve(const std::filesystem::path& file) { return file.empty() ? UserSettingsFile() : file; }

}  // namespace

calendar::DateOrder ReadDateOrder(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return calendar::DateOrder::DayMonth;
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return calendar::DateOrder::DayMonth;
    return settings.Get(kSection, kDateOrder) == "MonthDay" ? calendar::DateOrder::MonthDay
                                                            : calendar::DateOrder::DayMonth;
}

int ReadCalibrationDueDays(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    UserSettings settings;
    std::string error;
    if (path.empty() || !settings.Load(path, error)) return ledger::kDefaultDueDays;
    const std::optional<std::string> text = settings.Get(kSection, kCalibrationDueDays);
    if (!text || text->empty() || text->size() > 3) return ledger::kDefaultDueDays;
    int days = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return ledger::kDefaultDueDays;
        days = days * 10 + (c - '0');
    }
    return days <= 365 ? days : ledger::kDefaultDueDays;
}

std::string WriteDateOrder(calendar::DateOrder order, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    UserSettings settings;
    std::string error;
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
    for (std::size_t k = 0; k < statistics::kMaxThresholds; ++k)
        settings.Set(kStatistics, kThresholdKeys[k], k < thresholds.size() ? archive::Utf8Text(thresholds[k].text) : "");
    if (!settings.Save(error)) return error;
    return {};
}

std::optional<WindowPlace> ReadWindowPlace(const std::string& name, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    UserSettings settings;
    std::string error;
    if (path.empty() || !settings.Load(path, error)) return std::nullopt;
    const std::optional<std::string> text = settings.Get(kWindows, name);
    if (!text) return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text->find(',', start);
        std::string part = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        parts.push_back(std::move(part));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 4 && !(parts.size() == 5 && parts[4] == "max")) return std::nullopt;
    WindowPlace place;
    int* fields[] = {&place.x, &place.y, &place.width, &place.height};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<int> value = Coordinate(parts[i]);
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }
    if (place.width < 1 || place.height < 1) return std::nullopt;
    place.maximized = parts.size() == 5;
    return place;
}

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
