// language.h - the language in force, text lookup and relabelling.
//
// Every text a person sees, apart from a few fixed ones ("Resufe", the menu
// items "English", "Polish", "German", and "No data"), is looked up by key in
// the language file in force:
//
//     <program folder>/Lang/Setting.lang    [Setting] Language=English.lang
//     <program folder>/Lang/English.lang    [String]  GD_NO=No. ...
//
// The program folder is the folder of the running executable. The three paths
// are process-wide; they are set by InitLanguagePaths() at start-up and again
// after every language switch, and used on the user-interface thread only.
//
// Texts are never cached: every LookupText reads the file anew, so an edit on
// disk shows at the next lookup. Nothing here reports an error: a missing file,
// section or key gives the documented default.
#pragma once

#include "device/record.h"

#include <filesystem>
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
    std::filesystem::path settingsFile;   // g_strSettingsFile: folder/Lang/Setting.lang
    std::filesystem::path languageFile;   // g_strLanguageFile: folder/Lang/<name from Setting.lang>
};

// The folder of the running executable (no trailing separator). Empty when
// the system cannot tell.
std::filesystem::path GetProgramFolder();

// Makes GetProgramFolder() answer `folder` from now on; an empty path goes
// back to the executable's folder. For tests and tools that run a language
// folder other than their own.
void SetProgramFolderOverride(const std::filesystem::path& folder);

// The language file name that Setting.lang names ("English.lang" when the
// file, section or key is missing), at most 259 characters.
std::u16string ReadLanguageName();

// Sets the three paths from the program folder and Setting.lang.
void InitLanguagePaths();

// The paths in force.
const LanguagePaths& CurrentLanguagePaths();

// The text of `key` in section "String" of the language file in force, with
// every "\n" pair turned into a line feed; "Not found" when missing.
std::u16string LookupText(std::u16string_view key);

// The three texts the decoder writes for the test-mode byte, in the language
// in force: "GD_ACTIVE" for 0, "GD_PASSIVE" for 1, and the fixed "Resufe" for
// any other value, whatever the language.
TestModeTexts LookupTestModeTexts();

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

// Writes the language choice: section "Setting", key "Language" of
// Setting.lang. Returns false when the file could not be written.
bool WriteLanguageName(std::u16string_view fileName);

}  // namespace quillet
