#include "settings/user_settings.h"

namespace quillet {
namespace {

constexpr const char* kSection = "Archive";
constexpr const char* kDateOrder = "DateOrder";

std::filesystem::path Resolve(const std::filesystem::path& file) { return file.empty() ? UserSettingsFile() : file; }

}  // namespace

archive::DateOrder ReadDateOrder(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return archive::DateOrder::DayMonth;
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return archive::DateOrder::DayMonth;
    return settings.Get(kSection, kDateOrder) == "MonthDay" ? archive::DateOrder::MonthDay
                                                            : archive::DateOrder::DayMonth;
}

std::string WriteDateOrder(archive::DateOrder order, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    UserSettings settings;
    std::string error;
    if (!settings.Load(path, error)) return "The settings file \"" + path.string() + "\" cannot be read.";
    settings.Set(kSection, kDateOrder, order == archive::DateOrder::MonthDay ? "MonthDay" : "DayMonth");
    if (!settings.Save(error)) return error;
    return {};
}

}  // namespace quillet
