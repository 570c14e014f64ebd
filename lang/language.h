// language.h - the language in force, text lookup and relabelling.
//
// Every text a person sees, apart from a few fixed ones ("Resufe", the menu
// items "English", "Polski", "Deutsch", and "No data"), is looked up by key in
// the language file in force:
//
//     <Lang folder>/Setting.lang    [Setting] Language=English.lang
//     <Lang folder>/English.lang    [String]  GD_NO=No. ...
//
// The Lang folder is found from the folder of the running executable (the
// program folder): <program folder>/Lang beside the executable (the build
// tree, a portable copy), else <program folder>/../share/quillet/Lang (an
// installed program: /usr/bin/quillet reads /usr/share/quillet/Lang).
//
// The user's own choice. Where the Lang folder cannot be written, the
// language chosen goes to the user's Setting.lang (user_folder.h), and a
// "Language" entry there takes precedence over the one beside the language
// files. The paths are process-wide; they are set by InitLanguagePaths() at start-up and again
// after every language switch, and used on the user-interface thread only.
//
// Texts are never cached: every LookupText reads the file anew, so an edit on
// disk shows at the next lookup. Nothing here reports an error: a missing file,
// section or key gives the documented default.
#pragma once

#include "device/record.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Capacities in characters, terminator included, as the lookups use them.
inline constexpr std::size_t kTextCapacity = 1000;      // texts: at most 999 characters
inline constexpr std::size_t kFileNameCapacity = 260;   // language file name: at most 259
inline constexpr std::u16string_view kNotFound = u"Not found";
inline constexpr std::u16string_view kDefaultLanguageFile = u"English.lang";
inline constexpr int kMainDialogId = 102;

struct LanguagePaths {
    std::filesystem::path programFolder;  // g_strProgramFolder
    std::filesystem::path langFolder;     // where the language files are (see above)
    std::filesystem::path settingsFile;   // g_strSettingsFile: langFolder/Setting.lang
    std::filesystem::path languageFile;   // g_strLanguageFile: langFolder/<name in force>
    std::filesystem::path userSettingsFile;  // the user's Setting.lang; empty when unknown
};

// The Lang folder for a program folder: `folder`/Lang when it exists, else
// `folder`/../share/quillet/Lang when that exists, else `folder`/Lang.
std::filesystem::path FindLangFolder(const std::filesystem::path& programFolder);

// The folder of the running executable (no trailing separator). Empty when
// the system cannot tell.
std::filesystem::path GetProgramFolder();

// Makes GetProgramFolder() answer `folder` from now on; an empty path goes
// back to the executable's folder. For tests and tools that run a language
// folder other than their own.
void SetProgramFolderOverride(const std::filesystem::path& folder);

// The language file name in force: the user's Setting.lang when it names
// one, else the one beside the language files ("English.lang" when neither
// file, section or key is there), at most 259 characters.
std::u16string ReadLanguageName();

// Sets the three paths from the program folder and Setting.lang.
void InitLanguagePaths();

// The paths in force.
const LanguagePaths& CurrentLanguagePaths();

// The text of `key` in section "String" of the language file in force, with
// every "\n" pair turned into a line feed; "Not found" when missing.
std::u16string LookupText(std::u16string_view key);
// LookupText of each of `keys`, from one reading of the language file.
std::vector<std::u16string> LookupTexts(std::span<const std::u16string_view> keys);

// The form of `key`'s text for the count `n` (plural.h), by the rule the
// language file in force names in LANG_PLURALS; "Not found" when missing.
// The count is not put in: the caller fills its %1 as for any text.
std::u16string LookupPlural(std::u16string_view key, std::int64_t n);

// The three texts the decoder writes for the test-mode byte, in the language
// in force: "GD_ACTIVE" for 0, "GD_PASSIVE" for 1, and the fixed "Resufe" for
// any other value, whatever the language.
TestModeTexts LookupTestModeTexts();

// The test-mode texts of Quillet's own listings, exports and statistics:
// those of LookupTestModeTexts for mode bytes 0 and 1, and the language's
// word for a refusal (MODE_REFUSAL) for any other byte. Only the main
// window's list, its workbook and the printed report keep the fixed
// "Resufe", as the decoder writes it.
TestModeTexts LookupListingModeTexts();
// The keys of those texts, in the order of TestModeTexts, for a caller that
// looks them up with others in one LookupTexts.
inline constexpr std::u16string_view kListingModeKeys[] = {u"GD_ACTIVE", u"GD_PASSIVE", u"MODE_REFUSAL"};

// A window whose caption and child texts can be replaced by number. The
// application implements it over the main window.
class RelabelTarget {
public:
    virtual ~RelabelTarget() = default;
    virtual int DialogId() const = 0;
    // Control numbers of the direct children, in template (tab) order.
    virtual std::vector<int> ChildIds() const = 0;
    virtual void SetCaption(const std::u16string& text) = 0;
    virtual void SetChildText(int id, const std::u16string& text) = 0;
};

// Replaces the caption from "IDD<dialog>_Title" and each child's text from
// "IDD<dialog>_<id>" when the language file has a non-empty entry. Texts are
// used as stored ("\n" stays two characters); nothing is ever cleared.
void RelabelDialog(RelabelTarget& dialog);

// Where a language choice went, or why it could not be saved anywhere.
struct LanguageSaveResult {
    bool saved = false;
    std::filesystem::path file;  // the Setting.lang written, or the last one tried
    std::string message;         // UTF-8; names the file and the reason; empty when saved
};

// Writes the language choice: section "Setting", key "Language". To the
// user's Setting.lang when it already holds a choice (it would hide any
// other); else to the Setting.lang beside the language files, and when that
// cannot be written, to the user's (its folder is created as needed).
LanguageSaveResult WriteLanguageName(std::u16string_view fileName);

}  // namespace quillet
