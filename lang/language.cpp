/*
 * Answers each text lookup from the profile files named by one process-wide set of paths, g_paths.
 * InitLanguagePaths fills that set, and until it has run the paths are empty and lookups give
 * their fallbacks. A lookup goes through the profile reader, which opens the file each time, and
 * the text and plural lookups then expand line breaks. WriteLanguageName changes only a settings
 * file: the language in force stays the same until InitLanguagePaths runs again.
 */
#include "lang/language.h"

#include "lang/plural.h"
#include "lang/profile.h"
#include "lang/program_folder.h"
#include "lang/user_folder.h"

#include <string>

namespace quillet {
namespace {

constexpr std::u16string_view kSettingSection = u"Setting";
constexpr std::u16string_view kLanguageKey = u"Language";
constexpr std::u16string_view kStringSection = u"String";

// The language in force. Set and read on the user-interface thread only.
LanguagePaths g_paths;
// Read only through GetProgramFolder, so a change reaches g_paths at the next InitLanguagePaths.
std::filesystem::path g_folderOverride;

// Works in one pass from left to right. A backslash before anything but "n", or at the very end,
// is kept, and there is no escape for the pair itself: two backslashes and an "n" give one
// backslash and a line feed.
std::u16string ExpandLineBreaks(std::u16string text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
            out.push_back(u'\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Dialog 102 with the suffix "Title" gives "IDD102_Title". Copying char by char into UTF-16 is
// sound because to_string yields only ASCII digits and a minus sign.
std::u16string DialogKey(int dialog, std::u16string_view suffix) {
    const std::string number = std::to_string(dialog);
    return u"IDD" + std::u16string(number.begin(), number.end()) + u"_" + std::u16string(suffix);
}

std::u16string NumberText(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

std::filesystem::path GetProgramFolder() {
    if (!g_folderOverride.empty()) return g_folderOverride;
    return ExecutablePath().parent_path();
}

void SetProgramFolderOverride(const std::filesystem::path& folder) { g_folderOverride = folder; }

std::filesystem::path FindLangFolder(const std::filesystem::path& programFolder) {
    std::error_code ec;
    const std::filesystem::path beside = programFolder / "Lang";
    if (std::filesystem::is_directory(beside, ec)) return beside;
    // Expects no trailing separator: parent_path of "/usr/bin" is "/usr", but that of "/usr/bin/"
    // is just "/usr/bin".
    const std::filesystem::path installed = programFolder.parent_path() / "share" / "quillet" / "Lang";
    if (std::filesystem::is_directory(installed, ec)) return installed;
    // With neither folder there, the caller still gets a usable path, and lookups under it end in
    // their fallbacks.
    return beside;
}

namespace {

// The user's choice, or empty when the user's file holds none.
std::u16string UserLanguageName() {
    if (g_paths.userSettingsFile.empty()) return {};
    return ReadProfileString(kSettingSection, kLanguageKey, u"", kFileNameCapacity, g_paths.userSettingsFile);
}

LanguageSaveResult SaveTo(const std::filesystem::path& file, std::u16string_view fileName) {
    LanguageSaveResult result;
    result.file = file;
    result.saved = WriteProfileString(kSettingSection, kLanguageKey, fileName, file, &result.message) ==
                   ProfileWriteError::None;
    // The writer fills in the message on success too, so it is cleared to keep it a sign of
    // failure.
    if (result.saved) result.message.clear();
    return result;
}

}  // namespace

std::u16string ReadLanguageName() {
    // A "Language" entry with an empty value counts as no choice, just like a missing one.
    if (std::u16string chosen = UserLanguageName(); !chosen.empty()) return chosen;
    return ReadProfileString(kSettingSection, kLanguageKey, kDefaultLanguageFile, kFileNameCapacity,
                             g_paths.settingsFile);
}

void InitLanguagePaths() {
    g_paths.programFolder = GetProgramFolder();
    g_paths.langFolder = FindLangFolder(g_paths.programFolder);
    g_paths.settingsFile = g_paths.langFolder / "Setting.lang";
    const std::filesystem::path userFolder = UserSettingsFolder();
    g_paths.userSettingsFile = userFolder.empty() ? std::filesystem::path() : userFolder / "Setting.lang";
    // Has to come last, since ReadLanguageName reads both settings paths set above.
    g_paths.languageFile = g_paths.langFolder / std::filesystem::path(ReadLanguageName());
}

const LanguagePaths& CurrentLanguagePaths() { return g_paths; }

std::u16string LookupText(std::u16string_view key) {
    // The cut to 999 characters comes before the expansion, which can only shorten the text. A
    // pair split by the cut leaves its backslash behind.
    return ExpandLineBreaks(
        ReadProfileString(kStringSection, key, kNotFound, kTextCapacity, g_paths.languageFile));
}

std::vector<std::u16string> LookupTexts(std::span<const std::u16string_view> keys) {
    std::vector<std::u16string> texts =
        ReadProfileStrings(kStringSection, keys, kNotFound, kTextCapacity, g_paths.languageFile);
    for (std::u16string& text : texts) text = ExpandLineBreaks(std::move(text));
    return texts;
}

std::u16string LookupPlural(std::u16string_view key, std::int64_t n) {
    const PluralRule rule = PluralRuleNamed(
        ReadProfileString(kStringSection, u"LANG_PLURALS", u"", kTextCapacity, g_paths.languageFile));
    // The "Not found" fallback holds no "|", so it comes back whole for every count.
    return PluralFormOf(LookupText(key), rule, n);
}

TestModeTexts LookupTestModeTexts() {
    static constexpr std::u16string_view kKeys[] = {u"GD_ACTIVE", u"GD_PASSIVE"};
    // One text comes back per key, in key order, found or not, so the fixed indexes below are
    // valid as long as kKeys keeps its order.
    std::vector<std::u16string> texts = LookupTexts(kKeys);
    return {std::move(texts[0]), std::move(texts[1]), u"Resufe"};
}

TestModeTexts LookupListingModeTexts() {
    std::vector<std::u16string> texts = LookupTexts(kListingModeKeys);
    return {std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

// Reads the profile directly, not through LookupText, because the empty fallback is what marks a
// missing entry; "Not found" would end up on the controls. Child 7 of dialog 102 is looked up as
// "IDD102_7".
void RelabelDialog(RelabelTarget& dialog) {
    const int id = dialog.DialogId();
    const std::u16string caption =
        ReadProfileString(kStringSection, DialogKey(id, u"Title"), u"", kTextCapacity, g_paths.languageFile);
    if (!caption.empty()) dialog.SetCaption(caption);
    for (int child : dialog.ChildIds()) {
        const std::u16string text = ReadProfileString(kStringSection, DialogKey(id, NumberText(child)), u"",
                                                      kTextCapacity, g_paths.languageFile);
        if (!text.empty()) dialog.SetChildText(child, text);
    }
}

LanguageSaveResult WriteLanguageName(std::u16string_view fileName) {
    const std::filesystem::path& user = g_paths.userSettingsFile;
    if (!user.empty() && !UserLanguageName().empty()) return SaveTo(user, fileName);
    LanguageSaveResult shared = SaveTo(g_paths.settingsFile, fileName);
    // Without a user's file to fall back on, the shared file's failure is the one reported.
    if (shared.saved || user.empty()) return shared;
    std::error_code ec;
    // The error code keeps this from throwing and is not examined; the save that follows reports
    // the outcome.
    std::filesystem::create_directories(user.parent_path(), ec);
    return SaveTo(user, fileName);
}

}  // namespace quillet
