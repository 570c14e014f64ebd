// A program folder and a save folder named with Polish and German letters:
// every file call must reach the file under its real name (on Windows through
// the wide-character calls, never the ANSI code page, which has no "ż" and
// "ß" together).
#include "fileio/byte_sink.h"
#include "export/workbook.h"
#include "lang/language.h"
#include "lang/profile.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillet {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

const std::filesystem::path kFolderName = u8"Zażółć gęślą jaźń – Größe Straße";

// The names in `folder`, as UTF-8 (in std::string: GoogleTest prints those).
std::string Utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(Utf8(e.path().filename().u8string()));
    return names;
}

TEST(UnicodeFolder, WorkbookIsSavedUnderItsNameAndReadsBackWhole) {
    TempFolder dir;
    const auto folder = dir.path() / kFolderName;
    std::filesystem::create_directory(folder);
    const auto target = folder / u8"Messwerte łódź.xls";

    Workbook book;
    book.SheetAt(0)->Cell(0, 0)->SetText(u"Żółw");
    book.SheetAt(0)->Cell(1, 0)->SetText(u"Größe");
    const SaveStatus saved = book.Save(target);
    ASSERT_TRUE(saved.Ok()) << saved.message;

    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{Utf8(kFolderName.u8string())});
    EXPECT_EQ(Names(folder), std::vector<std::string>{Utf8(u8"Messwerte łódź.xls")}) << "no temporary file stays";
    MemorySink expected;
    ASSERT_TRUE(book.WriteCompoundFile(expected));
    const std::string bytes = ReadWholeFile(target);
    EXPECT_TRUE(bytes == std::string(expected.bytes.begin(), expected.bytes.end()))
        << "the file holds " << bytes.size() << " bytes, the workbook " << expected.bytes.size();
}

TEST(UnicodeFolder, LanguageFilesAreReadAndWrittenUnderIt) {
    TempFolder dir;
    const auto program = dir.path() / kFolderName;
    WriteWholeFile(program / "Lang" / "Setting.lang", "[Setting]\nLanguage=English.lang\n");
    WriteWholeFile(program / "Lang" / "German.lang", "[String]\nGD_DATE=Datum\n");
    SetProgramFolderOverride(program);
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().settingsFile, program / "Lang" / "Setting.lang");

    // Switching the language writes Setting.lang in place and the new file is read.
    const LanguageSaveResult saved = WriteLanguageName(u"German.lang");
    ASSERT_TRUE(saved.saved) << saved.message;
    InitLanguagePaths();
    EXPECT_EQ(CurrentLanguagePaths().languageFile, program / "Lang" / "German.lang");
    EXPECT_EQ(LookupText(u"GD_DATE"), u"Datum");
    EXPECT_NE(ReadWholeFile(program / "Lang" / "Setting.lang").find("Language=German.lang"), std::string::npos);

    // A profile of its own under the folder, with letters in the value too.
    const auto profile = program / u8"Ustawienia – Übersicht.lang";
    ASSERT_EQ(WriteProfileString(u"String", u"GD_NAME", u"Łukasz Müller", profile), ProfileWriteError::None);
    EXPECT_EQ(ReadProfileString(u"String", u"GD_NAME", u"", kTextCapacity, profile), u"Łukasz Müller");
    SetProgramFolderOverride({});
}

}  // namespace
}  // namespace quillet
