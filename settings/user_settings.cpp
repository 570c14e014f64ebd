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

}  // namespace quillet
