/*
 * Drives the choice of language and the lookup of texts through real files in temporary folders.
 * Most tests write small .lang files, call InitLanguagePaths() to settle which file is in use, and
 * then check what lookups, relabelling or saving make of it. The settled paths are shared state,
 * so the tests call it again after a change of choice, while a changed text is seen without that.
 * The last two tests use no fixture and check how the program's folders are found.
 */
#include "lang/language.h"
#include "lang/profile.h"
#include "tests/support/temp_folder.h"
#include "tests/support/user_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace quillet {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

// A program folder of its own for each test, with a Lang/ folder in it, and
// a user settings folder of its own ($XDG_CONFIG_HOME) beside it.
class LanguageTest : public ::testing::Test {
protected:
    // The override holds for the whole process, so it is set before each test and taken back in
    // TearDown; otherwise a later test would work with a folder that is already deleted.
    void SetUp() override {
        SetProgramFolderOverride(dir_.path());
    }
    void TearDown() override {
        SetProgramFolderOverride({});
    }
    std::filesystem::path UserSetting() const { return user_.Folder() / "Setting.lang"; }
    // Nothing else in the fixture makes the Lang folder, so a test that never calls this has none.
    // The test of a failing save depends on that.
    void Lang(const std::string& name, const std::string& text) { WriteWholeFile(dir_.path() / "Lang" / name, text); }
    // Write permission off (the read-only attribute on Windows) or back on.
    static void SetWritable(const std::filesystem::path& file, bool writable) {
        using std::filesystem::perms;
        // Adds or removes just the three write bits and leaves the read and execute bits as they
        // were.
        std::filesystem::permissions(file, perms::owner_write | perms::group_write | perms::others_write,
                                     writable ? std::filesystem::perm_options::add
                                              : std::filesystem::perm_options::remove);
    }
    // Must stay declared before user_, whose initializer uses dir_.path(): members are initialized
    // in the order of their declaration.
    TempFolder dir_;
    testing::UserConfigAt user_{dir_.path() / "config"};
};

TEST_F(LanguageTest, PathsFollowSettingLang) {
    Lang("Setting.lang", "[Setting]\nLanguage=Polish.lang\n");
    Lang("Polish.lang", "[String]\nGD_DATE=Data\n");
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().programFolder, dir_.path());
    EXPECT_EQ(CurrentLanguagePaths().settingsFile, dir_.path() / "Lang" / "Setting.lang");
    EXPECT_EQ(CurrentLanguagePaths().languageFile, dir_.path() / "Lang" / "Polish.lang");
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Data");
}

TEST_F(LanguageTest, MissingSettingsMeanEnglish) {
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().languageFile.filename(), "English.lang");
    // English.lang is chosen by name even though it does not exist here, so the lookup falls back
    // to "Not found".
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Not found");

    // A Language entry in another section is no choice: only the one under [Setting] counts.
    Lang("Setting.lang", "[Other]\nLanguage=Polish.lang\n");
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().languageFile.filename(), "English.lang");
}

TEST_F(LanguageTest, LookupExpandsLineBreaksAndReadsTheFileAnew) {
    // The file holds a backslash and an n where the literal has two backslashes and an n. Slash is
    // therefore a, two backslashes, n, b: the first backslash stays, and the second joins the n to
    // become the line break.
    Lang("English.lang",
         "[String]\nTwo=one\\ntwo\\nthree\nSlash=a\\\\nb\nEmpty=\nLong=" + std::string(1200, 'y') + "\n");
    InitLanguagePaths();
    EXPECT_EQ(LookupText(u"Two"), u"one\ntwo\nthree");
    EXPECT_EQ(LookupText(u"Slash"), u"a\\\nb");  // left to right, no overlaps
    // A key that is there with no value gives an empty text, unlike a missing key, which gives
    // "Not found".
    EXPECT_EQ(LookupText(u"Empty"), u"");
    // A text that is too long is cut, not refused: 1200 characters go in and 999 come out.
    EXPECT_EQ(LookupText(u"Long").size(), 999u);
    EXPECT_EQ(LookupText(u"Nope"), u"Not found");
    constexpr std::u16string_view kKeys[] = {u"Two", u"Slash", u"Empty", u"Nope"};
    EXPECT_EQ(LookupTexts(kKeys), (std::vector<std::u16string>{u"one\ntwo\nthree", u"a\\\nb", u"", u"Not found"}));

    // InitLanguagePaths() is not called again here, so the new text can only come from reading the
    // file at each lookup.
    Lang("English.lang", "[String]\nTwo=changed on disk\n");
    EXPECT_EQ(LookupText(u"Two"), u"changed on disk");
    EXPECT_EQ(LookupTexts(kKeys)[0], u"changed on disk");
}

TEST_F(LanguageTest, LowerCaseSectionAndKeysAreFound) {
    Lang("English.lang", "[string]\ngd_no=No.\nidd102_title=Caption\n");
    InitLanguagePaths();
    EXPECT_EQ(LookupText(u"GD_NO"), u"No.");
}

TEST_F(LanguageTest, TestModeTextsComeFromTheLanguageButTheThirdIsFixed) {
    Lang("Setting.lang", "[Setting]\nLanguage=German.lang\n");
    Lang("German.lang", "[String]\nGD_PASSIVE=Passiv\n");
    InitLanguagePaths();
    EXPECT_EQ(LookupTestModeTexts(), (TestModeTexts{u"Not found", u"Passiv", u"Resufe"}));
}

// Takes the place of a window and notes what RelabelDialog() sets. A child gets an entry in texts
// only when SetChildText() is called for it, so a missing id proves it was left alone. The caption
// starts as "Quillet" to show whether it was replaced.
class RecordingDialog : public RelabelTarget {
public:
    int DialogId() const override { return 102; }
    std::vector<int> ChildIds() const override { return {1008, 1004, 1001, 1003, 1002, 1006, 1007, 1009}; }
    void SetCaption(const std::u16string& text) override { caption = text; }
    void SetChildText(int id, const std::u16string& text) override { texts[id] = text; }
    std::u16string caption = u"Quillet";
    std::map<int, std::u16string> texts;
};

// Of the eight children, 1001 and 1006 have a text. The entry for 1003 is empty and the others are
// absent, and both cases must lead to no call. Unlike LookupText(), relabelling leaves the
// backslash and n of 1001 as two characters, and it finds the lower-case key of 1006.
TEST_F(LanguageTest, RelabelSetsOnlyNonEmptyEntriesAndKeepsBackslashes) {
    Lang("English.lang",
         "[String]\nIDD102_Title=Records\nIDD102_1001=Read\\nnow\nIDD102_1003=\nidd102_1006=Connect\n");
    InitLanguagePaths();
    RecordingDialog dlg;
    RelabelDialog(dlg);
    EXPECT_EQ(dlg.caption, u"Records");
    const std::map<int, std::u16string> want = {{1001, u"Read\\nnow"}, {1006, u"Connect"}};
    EXPECT_EQ(dlg.texts, want);
}

// Relabelling skips what it cannot find, so the window keeps its built-in texts; a direct lookup
// has none to keep and answers "Not found".
TEST_F(LanguageTest, MissingLanguageFileChangesNothing) {
    Lang("Setting.lang", "[Setting]\nLanguage=Klingon.lang\n");
    InitLanguagePaths();
    RecordingDialog dlg;
    RelabelDialog(dlg);
    EXPECT_EQ(dlg.caption, u"Quillet");
    EXPECT_TRUE(dlg.texts.empty());
    EXPECT_EQ(LookupText(u"TIP_CON_OK"), u"Not found");
}

TEST_F(LanguageTest, WriteLanguageNameTakesEffectThroughTheFile) {
    Lang("Setting.lang", "; chosen by the user\n[Setting]\nLanguage=English.lang\n");
    Lang("German.lang", "[String]\nGD_DATE=Datum\n");
    InitLanguagePaths();
    ASSERT_TRUE(WriteLanguageName(u"German.lang").saved);
    InitLanguagePaths();
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Datum");
    // Saving changes the one value in place: the comment above the section survives.
    EXPECT_EQ(ReadWholeFile(dir_.path() / "Lang" / "Setting.lang"),
              "; chosen by the user\n[Setting]\nLanguage=German.lang\n");
}

TEST_F(LanguageTest, WriteLanguageNameFailsWithoutALangFolderOrAUserFolder) {
    WriteWholeFile(dir_.path() / "a-file", "");
    user_.MoveTo(dir_.path() / "a-file" / "config");  // below a file: cannot be made
    InitLanguagePaths();
    const LanguageSaveResult result = WriteLanguageName(u"German.lang");
    EXPECT_FALSE(result.saved);
    // The message must name the file that could not be written, so that the user can tell where
    // saving failed.
    EXPECT_NE(result.message.find(result.file.string()), std::string::npos) << result.message;
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().languageFile.filename(), "English.lang");
}

// An installed program cannot write beside its language files: the choice
// goes to the user's own Setting.lang, which from then on wins, and later
// choices go there too.
TEST_F(LanguageTest, AChoiceThatCannotGoBesideTheLanguageFilesGoesToTheUser) {
    Lang("Setting.lang", "[Setting]\nLanguage=Polish.lang\n");
    Lang("German.lang", "[String]\nGD_DATE=Datum\n");
    Lang("English.lang", "[String]\nGD_DATE=Date\n");
    const auto shared = dir_.path() / "Lang" / "Setting.lang";
    SetWritable(shared, false);  // refused even for root
    InitLanguagePaths();
    // The user's path is known before that file exists; the save below is what creates it.
    EXPECT_EQ(CurrentLanguagePaths().userSettingsFile, UserSetting());

    LanguageSaveResult result = WriteLanguageName(u"German.lang");
    EXPECT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.file, UserSetting());
    EXPECT_EQ(ReadWholeFile(shared), "[Setting]\nLanguage=Polish.lang\n");
    // Now the shared file says Polish and the user's says German, and the lookup gives "Datum":
    // the user's entry wins.
    InitLanguagePaths();
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Datum");

    // Writable again: the user's entry still wins, so the next choice goes there.
    SetWritable(shared, true);
    result = WriteLanguageName(u"English.lang");
    EXPECT_EQ(result.file, UserSetting());
    InitLanguagePaths();
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Date");
    EXPECT_EQ(ReadWholeFile(shared), "[Setting]\nLanguage=Polish.lang\n");
}

// A user file alone does not take over: its Language is empty, so Polish still comes from the
// shared file, and the next choice is saved there too.
TEST_F(LanguageTest, UserSettingWithoutAChoiceLeavesTheSharedOne) {
    Lang("Setting.lang", "[Setting]\nLanguage=Polish.lang\n");
    WriteWholeFile(UserSetting(), "[Export]\nFolder=/tmp\n[Setting]\nLanguage=\n");
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().languageFile.filename(), "Polish.lang");
    EXPECT_TRUE(WriteLanguageName(u"German.lang").saved);
    EXPECT_EQ(ReadWholeFile(dir_.path() / "Lang" / "Setting.lang"), "[Setting]\nLanguage=German.lang\n");
}

// bin/quillet finds ../share/quillet/Lang when no Lang/ is beside it.
TEST(LangFolder, BesideTheExecutableElseTheInstalledShareFolder) {
    TempFolder dir;
    const auto bin = dir.path() / "usr" / "bin";
    const auto share = dir.path() / "usr" / "share" / "quillet" / "Lang";
    // The tree grows in steps, with a check at each: with neither folder the answer is the path
    // beside the executable, although it does not exist; then the share folder is found; and once
    // both exist, the one beside wins.
    std::filesystem::create_directories(bin);
    EXPECT_EQ(FindLangFolder(bin), bin / "Lang");  // neither: the one beside
    std::filesystem::create_directories(share);
    EXPECT_EQ(FindLangFolder(bin), share);
    std::filesystem::create_directories(bin / "Lang");
    EXPECT_EQ(FindLangFolder(bin), bin / "Lang");
}

// Runs without the fixture, so no override is set and the answer is the real folder of the running
// test program.
TEST(ProgramFolder, IsTheFolderOfThisExecutable) {
    const auto folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    // lang_tests, or lang_tests.exe on Windows.
    EXPECT_TRUE(std::filesystem::exists(folder / "lang_tests") || std::filesystem::exists(folder / "lang_tests.exe"))
        << folder;
}

}  // namespace
}  // namespace quillet
