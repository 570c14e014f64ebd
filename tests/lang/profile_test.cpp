/*
 * Checks the reading and writing of INI text through real files, each test in a temporary folder
 * of its own. A test puts exact bytes on disk, makes its calls, and judges them by the value read
 * back, the raw bytes left behind, or both. The bytes show what a read would hide, such as a
 * changed line ending or encoding. The read tests come first, and the write tests then use the
 * same reader to confirm what was stored. The sample text kIni is the only data shared between
 * tests, and it is constant.
 */
#include "lang/profile.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

// Two tests use this text: one reads its keys, the other rewrites one line and compares the whole
// file, so a change here touches both. The last heading differs from "[String]" only in case, and
// Later below it is still not found: the lookup stays in the first section that matches.
const char kIni[] =
    "; comment line\r\n"
    "[Setting]\r\n"
    "Language = Polish.lang\r\n"
    "\r\n"
    "[String]\r\n"
    "  GD_NO   =   No.  \r\n"
    "Empty=\r\n"
    "# another comment\r\n"
    "Quoted=\"Connected: \"\r\n"
    "Single='kept inside'\r\n"
    "Twice=first\r\n"
    "Twice=second\r\n"
    "Equals=a=b\r\n"
    "NoEquals\r\n"
    "[string]\r\n"
    "Later=from a second section of the same name\r\n";

TEST(ReadProfileString, FollowsTheProfileRules) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    WriteWholeFile(file, kIni);
    // "DEFAULT" occurs nowhere in the sample, so getting it back proves that the key was not
    // found, while an empty result means the key is there without a value.
    const struct { const char16_t* section; const char16_t* key; const char16_t* want; } cases[] = {
        {u"Setting", u"Language", u"Polish.lang"},
        {u"SETTING", u"language", u"Polish.lang"},   // case-insensitive section and key
        {u"String", u"GD_NO", u"No."},               // blanks around key and value dropped
        {u"String", u"Empty", u""},                  // present but empty: not the default
        {u"String", u"Quoted", u"Connected: "},      // quotes keep the trailing blank
        {u"String", u"Single", u"kept inside"},
        {u"String", u"Twice", u"first"},             // the first occurrence wins
        {u"String", u"Equals", u"a=b"},
        {u"String", u"NoEquals", u"DEFAULT"},
        {u"String", u"Missing", u"DEFAULT"},
        {u"String", u"Later", u"DEFAULT"},
        {u"Nowhere", u"GD_NO", u"DEFAULT"},
        {u"String", u"; comment line", u"DEFAULT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadProfileString(c.section, c.key, u"DEFAULT", 1000, file), c.want)
            << ToUtf8(c.section) << "/" << ToUtf8(c.key);
    // A file that does not exist is no error for the reader; it answers with the default.
    EXPECT_EQ(ReadProfileString(u"String", u"GD_NO", u"DEFAULT", 1000, dir.path() / "missing.ini"), u"DEFAULT");

    // Many keys of a section from one reading give what each alone gives,
    // a key asked twice included.
    for (const char16_t* section : {u"String", u"setting", u"Nowhere"}) {
        // The expected values come from the single-key reader, not from the table, because the
        // table's keys are asked here in three sections. Under "setting" just the Language keys
        // are found, and under "Nowhere" none is.
        std::vector<std::u16string_view> keys;
        std::vector<std::u16string> want;
        for (const auto& c : cases) {
            keys.push_back(c.key);
            want.push_back(ReadProfileString(section, c.key, u"DEFAULT", 1000, file));
        }
        // GD_NO once more, in another case. The result must hold one value for each key asked, in
        // the order asked, so a repeated key may not be merged with its earlier copy.
        keys.push_back(u"gd_no");
        want.push_back(ReadProfileString(section, u"gd_no", u"DEFAULT", 1000, file));
        EXPECT_EQ(ReadProfileStrings(section, keys, u"DEFAULT", 1000, file), want) << ToUtf8(section);
        EXPECT_EQ(ReadProfileStrings(section, keys, u"DEFAULT", 1000, dir.path() / "missing.ini"),
                  std::vector<std::u16string>(keys.size(), u"DEFAULT"));
    }
}

// The capacity counts one unit more than the text may hold, as for a buffer with a terminating
// zero: 1000 gives at most 999 units. Capacities 1 and 0 both leave no room for text.
TEST(ReadProfileString, CutsAtCapacityLessOne) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    // The four bytes after "ab" are one character outside the basic plane, which takes two UTF-16
    // units, so Pair is four units long. Capacity 4 leaves room for three, which would split the
    // pair; the reader gives up the whole character.
    WriteWholeFile(file, "[S]\nLong=" + std::string(1200, 'x') + "\nPair=ab\xF0\x9F\x98\x80\n");
    EXPECT_EQ(ReadProfileString(u"S", u"Long", u"", 1000, file).size(), 999u);
    EXPECT_EQ(ReadProfileString(u"S", u"Long", u"", 1, file), u"");
    EXPECT_EQ(ReadProfileString(u"S", u"Long", u"", 0, file), u"");
    // A cut never leaves half of a surrogate pair behind.
    EXPECT_EQ(ReadProfileString(u"S", u"Pair", u"", 4, file), u"ab");
    // Room for four units: the pair just fits.
    EXPECT_EQ(ReadProfileString(u"S", u"Pair", u"", 5, file), u"ab\U0001F600");
    // The default is cut by the same rule as a value: capacity 5 keeps four units of "fallback".
    EXPECT_EQ(ReadProfileString(u"S", u"Missing", u"fallback", 5, file), u"fall");
}

TEST(ReadProfileString, ReadsEveryEncodingAFileComesIn) {
    TempFolder dir;
    const std::u16string want = u"Żółć Größe";
    // The literals break off before the final "e" because a hex escape takes every hex digit that
    // follows; unbroken, \x9F and the "e" would be read as one number.
    const struct { const char* name; std::string bytes; } cases[] = {
        {"utf8", "[String]\nK=\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87 Gr\xC3\xB6\xC3\x9F" "e\n"},
        {"utf8 bom", "\xEF\xBB\xBF[String]\nK=\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87 Gr\xC3\xB6\xC3\x9F" "e\n"},
        {"utf16le bom", [] {
             std::string s = "\xFF\xFE";
             // Each unit is written low byte first by hand, so the bytes are little-endian
             // whatever machine runs the test.
             for (char16_t c : std::u16string(u"[String]\r\nK=Żółć Größe\r\n")) {
                 s.push_back(static_cast<char>(c & 0xFF));
                 s.push_back(static_cast<char>(c >> 8));
             }
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const auto file = dir.path() / c.name;
        WriteWholeFile(file, c.bytes);
        EXPECT_EQ(ReadProfileString(u"string", u"k", u"", 100, file), want) << c.name;
    }
    // An 8-bit file that is not UTF-8 reads as Windows-1252.
    WriteWholeFile(dir.path() / "cp1252", "[String]\nK=Gr\xF6\xDF" "e \x80\n");
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this value
    // tells the two apart.
    EXPECT_EQ(ReadProfileString(u"String", u"K", u"", 100, dir.path() / "cp1252"), u"Größe €");
}

TEST(WriteProfileString, ChangesOnlyTheOneLine) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    WriteWholeFile(file, kIni);
    // Section and key are asked for in another case than the file has. The line is found all the
    // same and keeps the file's own spelling of the key.
    ASSERT_EQ(WriteProfileString(u"setting", u"LANGUAGE", u"German.lang", file), ProfileWriteError::None);
    std::string want = kIni;
    // 22 is the length of "Language = Polish.lang". The rewritten line loses the blanks around
    // "=", and its CRLF lies outside the replaced range, so it must survive.
    want.replace(want.find("Language = Polish.lang"), 22, "Language=German.lang");
    EXPECT_EQ(ReadWholeFile(file), want);
}

TEST(WriteProfileString, AddsKeysAndSectionsWhereTheyBelong) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    // The file ends its lines with LF and has no line break after "y=2". The new key must go above
    // the blank line that closes section A, and the new section must not run on from "y=2".
    WriteWholeFile(file, "[A]\nx=1\n\n[B]\ny=2");
    ASSERT_EQ(WriteProfileString(u"A", u"new", u"v", file), ProfileWriteError::None);
    ASSERT_EQ(WriteProfileString(u"C", u"k", u"w", file), ProfileWriteError::None);
    EXPECT_EQ(ReadWholeFile(file), "[A]\nx=1\nnew=v\n\n[B]\ny=2\n[C]\nk=w\n");

    // With no file to take the line ending from, the writer creates one with CRLF.
    const auto fresh = dir.path() / "Setting.lang";
    ASSERT_EQ(WriteProfileString(u"Setting", u"Language", u"Polish.lang", fresh), ProfileWriteError::None);
    EXPECT_EQ(ReadWholeFile(fresh), "[Setting]\r\nLanguage=Polish.lang\r\n");
    EXPECT_EQ(ReadProfileString(u"Setting", u"Language", u"", 260, fresh), u"Polish.lang");
}

TEST(WriteProfileString, KeepsTheFileEncoding) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[S]\r\nk=ä\r\n")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    WriteWholeFile(file, utf16);
    ASSERT_EQ(WriteProfileString(u"S", u"k", u"ö", file), ProfileWriteError::None);
    const std::string bytes = ReadWholeFile(file);
    ASSERT_GE(bytes.size(), 2u);
    // The value alone would read back from a UTF-8 file too; the first two bytes show that the
    // UTF-16 mark is still there.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(ReadProfileString(u"S", u"k", u"", 10, file), u"ö");
}

// A byte that is not UTF-8 in a file with the UTF-8 mark reads as the
// Windows-1252 character it is, and a rewrite of another key keeps it.
TEST(WriteProfileString, KeepsAStrayByteInAUtf8FileWithMark) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    // E9 opens a three-byte UTF-8 sequence, but a line feed follows, so the byte is invalid where
    // it stands. After the write it must still be there as it was, next to the new value in proper
    // UTF-8.
    const std::string original = "\xEF\xBB\xBF[S]\nA=\xE9\n";
    WriteWholeFile(file, original);
    EXPECT_EQ(ReadProfileString(u"S", u"A", u"", 100, file), u"é");
    ASSERT_EQ(WriteProfileString(u"S", u"B", u"ż", file), ProfileWriteError::None);
    EXPECT_EQ(ReadWholeFile(file), original + "B=\xC5\xBC\n");
    EXPECT_EQ(ReadProfileString(u"S", u"A", u"", 100, file), u"é");
    EXPECT_EQ(ReadProfileString(u"S", u"B", u"", 100, file), u"ż");
}

// A Windows-1252 file: the untouched lines and the value written read the
// same after the write, whether the file can stay Windows-1252 or not.
TEST(WriteProfileString, NeverChangesHowAWindows1252FileReads) {
    TempFolder dir;
    // The file stays 8-bit as long as a stray byte in it still rules out UTF-8 and Windows-1252
    // has the new characters. "Ã©" can therefore be written as C3 A9 beside the E9 of A, whereas
    // "Ż" has no Windows-1252 byte and turns the whole file into UTF-8, A included.
    const struct {
        const char* name;
        std::string original;
        std::u16string untouched;  // what A reads before and after
        std::u16string value;      // written to B
        std::string want;          // the file afterwards
    } cases[] = {
        // Writing "e" over the only stray byte would leave valid UTF-8, in
        // which C3 A9 reads as one character: the file becomes UTF-8 with mark.
        {"turns valid", "[S]\nA=\xC3\xA9\nB=\xE9\n", u"Ã©", u"e",
         "\xEF\xBB\xBF[S]\nA=\xC3\x83\xC2\xA9\nB=e\n"},
        {"stays 8-bit", "[S]\nA=\xE9\nB=1\n", u"é", u"€", "[S]\nA=\xE9\nB=\x80\n"},
        {"Ã© as value", "[S]\nA=\xE9\nB=1\n", u"é", u"Ã©", "[S]\nA=\xE9\nB=\xC3\xA9\n"},
        {"no such character", "[S]\nA=\xE9\nB=1\n", u"é", u"Ż", "\xEF\xBB\xBF[S]\nA=\xC3\xA9\nB=\xC5\xBB\n"},
    };
    for (const auto& c : cases) {
        const auto file = dir.path() / c.name;
        WriteWholeFile(file, c.original);
        ASSERT_EQ(ReadProfileString(u"S", u"A", u"", 100, file), c.untouched) << c.name;
        ASSERT_EQ(WriteProfileString(u"S", u"B", c.value, file), ProfileWriteError::None) << c.name;
        EXPECT_EQ(ReadProfileString(u"S", u"A", u"", 100, file), c.untouched) << c.name;
        EXPECT_EQ(ReadProfileString(u"S", u"B", u"", 100, file), c.value) << c.name;
        EXPECT_EQ(ReadWholeFile(file), c.want) << c.name;
    }
}

// Values the reader would strip are quoted; writes that could not read back
// are refused with the reason and leave the file as it was.
TEST(WriteProfileString, WritesWhatReadsBackOrRefuses) {
    TempFolder dir;
    const auto file = dir.path() / "t.ini";
    // "[k=1" has no closing bracket, so it reads as a key named "[k". Any "]" in its value would
    // turn the line into a heading and lose the key.
    const std::string original = "[S]\n[k=1\nB=2\n";
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        ProfileWriteError want;
    } cases[] = {
        {u"S", u"[k", u"]", ProfileWriteError::ReadsAsSection},  // "[k=]" is a section heading
        {u"S", u"[k", u"a]b", ProfileWriteError::ReadsAsSection},
        {u"S", u"[new", u"]", ProfileWriteError::ReadsAsSection},
        {u"S", u"B", u"x\nC=3", ProfileWriteError::LineBreak},   // would add the key C
        {u"S", u"B", u"x\r[T]", ProfileWriteError::LineBreak},   // would add the section T
        {u"S", u"B\nC", u"x", ProfileWriteError::LineBreak},
        {u"S\r\nT", u"B", u"x", ProfileWriteError::LineBreak},
        {u"S", u"a=b", u"x", ProfileWriteError::WouldNotReadBack},
        {u"S", u" B", u"x", ProfileWriteError::WouldNotReadBack},
        {u"S", u";c", u"x", ProfileWriteError::WouldNotReadBack},
        {u"T]x", u"B", u"x", ProfileWriteError::WouldNotReadBack},
        {u"S", u"B", u"\xD800", ProfileWriteError::WouldNotReadBack},  // no UTF-8 form
        {u"S", u"[k", u"x", ProfileWriteError::None},
        {u"S", u"B", u" padded ", ProfileWriteError::None},
        {u"S", u"B", u"\"quoted\"", ProfileWriteError::None},
        {u"S", u"B", u"'q'", ProfileWriteError::None},
        {u"S", u"B", u"\"", ProfileWriteError::None},
        {u"S", u"B", u"", ProfileWriteError::None},
    };
    for (const auto& c : cases) {
        const std::string context = ToUtf8(c.section) + "/" + ToUtf8(c.key) + "=" + ToUtf8(c.value);
        // Written afresh for each case, so that no case sees what an earlier one stored.
        WriteWholeFile(file, original);
        EXPECT_EQ(WriteProfileString(c.section, c.key, c.value, file), c.want) << context;
        if (c.want != ProfileWriteError::None) {
            EXPECT_EQ(ReadWholeFile(file), original) << context;
            continue;
        }
        // The default differs from every value written, so the empty value must really be present
        // in the file to pass.
        EXPECT_EQ(ReadProfileString(c.section, c.key, u"DEFAULT", 100, file), c.value) << context;
        // Whichever key was written, the other one must keep its value. The comparison goes
        // through string_view because two char16_t pointers would compare as addresses.
        if (std::u16string_view(c.key) != u"[k") {
            EXPECT_EQ(ReadProfileString(u"S", u"[k", u"", 100, file), u"1") << context;
        }
        if (std::u16string_view(c.key) != u"B") {
            EXPECT_EQ(ReadProfileString(u"S", u"B", u"", 100, file), u"2") << context;
        }
    }
}

TEST(WriteProfileString, FailureLeavesTheOldFileAndNoLitter) {
    TempFolder dir;
    const auto file = dir.path() / "Setting.lang";
    WriteWholeFile(file, "[Setting]\nLanguage=Polish.lang\n");
    namespace fs = std::filesystem;
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);  // read-only
    // On POSIX systems a rename may replace a read-only file if its folder is writable, so a
    // writer that replaces files this way has to look at the file's own permission to refuse.
    EXPECT_EQ(WriteProfileString(u"Setting", u"Language", u"German.lang", file), ProfileWriteError::ReadOnly);
    EXPECT_EQ(ReadWholeFile(file), "[Setting]\nLanguage=Polish.lang\n");

    // The missing folder must not be created either; it would show up in the count below.
    EXPECT_EQ(WriteProfileString(u"Setting", u"Language", u"German.lang", dir.path() / "no" / "Setting.lang"),
              ProfileWriteError::FolderMissing);

    // Setting.lang replaced by a folder: the rename cannot succeed, even for root.
    const auto blocked = dir.path() / "blocked.lang";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_NE(WriteProfileString(u"Setting", u"Language", u"German.lang", blocked), ProfileWriteError::None);

    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // The two are Setting.lang and blocked.lang. The iterator does not descend, so "inside" is not
    // counted.
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

}  // namespace
}  // namespace quillet
