#include "settings/user_settings.h"

#include "lang/profile.h"

#include <system_error>

namespace quillet {
namespace {

constexpr std::u16string_view kSection = u"Archive";
constexpr std::u16string_view kDateOrder = u"DateOrder";

std::filesystem::path Resolve(const std::filesystem::path& file) { return file.empty() ? UserSettingsFile() : file; }

}  // namespace

archive::DateOrder ReadDateOrder(const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return archive::DateOrder::DayMonth;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return archive::DateOrder::DayMonth;
    const std::u16string value = ReadProfileString(kSection, kDateOrder, u"DayMonth", 64, path);
    return value == u"MonthDay" ? archive::DateOrder::MonthDay : archive::DateOrder::DayMonth;
}

std::string WriteDateOrder(archive::DateOrder order, const std::filesystem::path& file) {
    const std::filesystem::path path = Resolve(file);
    if (path.empty()) return "No settings folder: no home folder is known.";
    std::error_code ec;
    const std::filesystem::path folder = path.parent_path();
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return "The settings folder \"" + folder.string() + "\" cannot be made: " + ec.message() + ".";
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    const ProfileWriteError error = WriteProfileString(
        kSection, kDateOrder, order == archive::DateOrder::MonthDay ? u"MonthDay" : u"DayMonth", path);
    if (error == ProfileWriteError::None) return {};
    const char* reason = error == ProfileWriteError::AccessDenied ? "permission denied"
                         : error == ProfileWriteError::ReadOnly   ? "the file is read-only"
                         : error == ProfileWriteError::NoSpace    ? "the disk is full"
                                                                   : "it could not be written";
    return "The settings file \"" + path.string() + "\" cannot be saved: " + reason + ".";
}

}  // namespace quillet
