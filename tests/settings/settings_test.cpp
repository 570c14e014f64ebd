// quillet.ini: one file that the archive window (date order) and the central
// archive's code (connection, station) share, read and written the same way.
#include "settings/user_settings.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace quillet::calendar;

namespace quillet {
namespace {

// Drives the settings code through real files: a test writes a file, either raw or through the
// writers, then compares what the readers return, what the check says and what bytes are left on
// disk. Each test has its own temporary folder, so the only state passed from step to step is that
// one file and, where used, a loaded UserSettings. The readers are given the path on every call
// and must see the file as it stands then, because the tests overwrite it between calls.
// UserSettings works on a loaded copy instead: Load, then Set, then Save. Error texts are empty on
// success.
std::string ReadAll(const std::filesystem::path& file) {
    // Binary keeps CR and LF as they are on disk, so the byte comparisons below hold on Windows
    // too. A file that cannot be opened gives an empty text, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::filesystem::path& file, const std::string& text) {
    // The stream is a temporary: it replaces the old content and is closed at the end of this
    // statement, so the next reader finds the whole text on disk.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(SettingsFile, EveryPartKeepsTheOthersLinesAndReadsThemAlike) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "config" / "quillet" / "quillet.ini";  // folder not made yet
    // Neither "config" nor "quillet" exists yet, so the writer has to make both folders before the
    // file.
    ASSERT_EQ(WriteDateOrder(DateOrder::MonthDay, file), "");
    UserSettings central;
    std::string error;
    // Loaded after the date order was written, so the copy in memory already holds that line and
    // Save can put it back. Loading before that write would leave the line out of the copy.
    ASSERT_TRUE(central.Load(file, error)) << error;
    central.Set("central", "station", "desk-7");
    ASSERT_TRUE(central.Save(error)) << error;
    EXPECT_EQ(ReadDateOrder(file), DateOrder::MonthDay);
    // The whole file is compared, not just the values: the new section goes after the old one,
    // with one blank line between them.
    EXPECT_EQ(ReadAll(file), "[Archive]\nDateOrder=MonthDay\n\n[central]\nstation=desk-7\n");

    // A file a person edited: other case, blanks, CRLF, comments and a
    // section nobody here knows. Both parts read it alike, and a write
    // changes its one line only.
    WriteAll(file, "; mine\r\n[other]\r\nkeep = this\r\n[ARCHIVE]\r\n  dateorder =  MonthDay  \r\n"
                   "[Central]\r\n Station = desk 9 \r\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::MonthDay);
    ASSERT_TRUE(central.Load(file, error)) << error;
    // Blanks around the value and the CR at the line's end are dropped, the blank inside "desk 9"
    // stays.
    EXPECT_EQ(central.Get("central", "station"), "desk 9");
    EXPECT_EQ(central.Get("Other", "KEEP"), "this");
    ASSERT_EQ(WriteDateOrder(DateOrder::DayMonth, file), "");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    // The changed line is written anew as DateOrder=DayMonth, without its old indent and case, but
    // under the header as the person wrote it, [ARCHIVE]. The other lines keep their text, even
    // the blanks around Station, while every CRLF comes back as LF.
    EXPECT_EQ(ReadAll(file), "; mine\n[other]\nkeep = this\n[ARCHIVE]\nDateOrder=DayMonth\n"
                             "[Central]\n Station = desk 9 \n");
}

TEST(SettingsFile, MissingOrUnknownValuesGiveTheDefault) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "quillet.ini";
    // No file has been written yet: a missing file counts as one without the setting. The next two
    // steps try a value that is not known and a key without its equals sign.
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    WriteAll(file, "[Archive]\nDateOrder=YearFirst\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    WriteAll(file, "[Archive]\nDateOrder\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
}

TEST(SettingsFile, WindowPlacesReadBackAndADamagedLineIsNone) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "quillet.ini";
    EXPECT_EQ(ReadWindowPlace("Main", file), std::nullopt);
    ASSERT_EQ(WriteWindowPlace("Main", {120, 80, 782, 524, false}, file), "");
    // A negative x is a valid place and must survive the round trip; the last field, true, is
    // written as a trailing ",max".
    ASSERT_EQ(WriteWindowPlace("Archive", {-1280, 0, 1100, 640, true}, file), "");  // a screen left of the first
    ASSERT_EQ(WriteDateOrder(DateOrder::MonthDay, file), "");
    EXPECT_EQ(ReadWindowPlace("Main", file), (WindowPlace{120, 80, 782, 524, false}));
    // The window's name is matched in any case, as section and key names are.
    EXPECT_EQ(ReadWindowPlace("archive", file), (WindowPlace{-1280, 0, 1100, 640, true}));
    EXPECT_EQ(ReadDateOrder(file), DateOrder::MonthDay);
    // The second place joins the section the first one made, and a place that is not maximised has
    // no fifth field. The date order, written last, leaves both places alone.
    EXPECT_EQ(ReadAll(file), "[Windows]\nMain=120,80,782,524\nArchive=-1280,0,1100,640,max\n\n"
                             "[Archive]\nDateOrder=MonthDay\n");

    // Each text breaks one rule: four numbers, a fifth field only if it is "max", whole numbers
    // only, width and height above zero, no number far too large, no field left empty. The result
    // is no place at all, never one made of the fields that did read.
    const char* damaged[] = {"1,2,3", "1,2,3,4,5", "1,2,3,4,min", "a,2,3,4", "1,2,0,4", "1,2,3,-4",
                             "1,2,3,9999999", "1,,3,4", "1.5,2,3,4", "", "--1,2,3,4"};
    for (const char* text : damaged) {
        WriteAll(file, std::string("[Windows]\nMain=") + text + "\n");
        EXPECT_EQ(ReadWindowPlace("Main", file), std::nullopt) << text;
    }
    // Blanks around the key, the numbers and "max" do no harm.
    WriteAll(file, "[windows]\n main =  10 , 20 ,300, 200 , max \n");
    EXPECT_EQ(ReadWindowPlace("Main", file), (WindowPlace{10, 20, 300, 200, true}));
}

// A setting that does not read is used as its default and said once, with
// the file, the line and the key; what reads says nothing. The reader of
// each setting and the check agree on what reads (the value the readers
// return is checked on the same files).
TEST(SettingsFile, EverySettingThatDoesNotReadIsNamedWithItsLineAndTheDefaultUsed) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "quillet.ini";
    const std::string at = file.string() + " line ";
    // The last three fields start as the defaults, so a case that lists only warnings also demands
    // that the readers fall back to the defaults.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;  // after the file's name
        calendar::DateOrder order = calendar::DateOrder::DayMonth;
        int dueDays = ledger::kDefaultDueDays;
        int checkIntervalDays = 0;
    };
    const Case cases[] = {
        {"all good", "; a comment\n[Archive]\nDateOrder=MonthDay\nCalibrationDueDays=30\n[Statistics]\n"
                     "Threshold1=0.25 mg/L\nThreshold2=\n[central]\nconnection=quillet\nstation=desk-7\n"
                     "[Quality]\nCheckIntervalDays=7\n[Other]\nx\n",
         {}, calendar::DateOrder::MonthDay, 30, 7},
        {"check interval in any case", "[quality]\ncheckintervaldays=3650\n", {}, calendar::DateOrder::DayMonth,
         ledger::kDefaultDueDays, 3650},
        {"check interval left empty", "[Quality]\nCheckIntervalDays=\n", {}},
        {"check interval off", "[Quality]\nCheckIntervalDays=0\n", {}},
        {"check interval just out of range", "[Quality]\nCheckIntervalDays=3651\n",
         {"2: CheckIntervalDays=3651 is not a whole number of days from 0 to 3650; no check interval is asked"}},
        {"check interval not a number", "[Quality]\nCheckIntervalDays=7 days\n",
         {"2: CheckIntervalDays=7 days is not a whole number of days from 0 to 3650; no check interval is asked"}},
        {"check interval negative", "[Quality]\nCheckIntervalDays=-7\n",
         {"2: CheckIntervalDays=-7 is not a whole number of days from 0 to 3650; no check interval is asked"}},
        {"an unknown quality setting", "[Quality]\nCheckDays=7\n", {"2: [Quality] has no setting CheckDays; it is ignored"}},
        {"date order", "[Archive]\nDateOrder=Sideways\n",
         {"2: DateOrder=Sideways is neither DayMonth nor MonthDay; DayMonth is used"}},
        {"date order in the wrong case", "[archive]\ndateorder=monthday\n",
         {"2: dateorder=monthday is neither DayMonth nor MonthDay; DayMonth is used"}},
        {"due days far out of range", "[Archive]\nCalibrationDueDays=-99999999999\n",
         {"2: CalibrationDueDays=-99999999999 is not a whole number of days from 0 to 365; 14 is used"}},
        {"due days just out of range", "[Archive]\nCalibrationDueDays=366\n",
         {"2: CalibrationDueDays=366 is not a whole number of days from 0 to 365; 14 is used"}},
        {"due days at the end of the range", "[Archive]\nCalibrationDueDays=365\n", {}, calendar::DateOrder::DayMonth,
         365},
        {"a threshold", "[Statistics]\nThreshold3=high\n",
         {"2: Threshold3=high is not a number (with its unit or none); it is left out"}},
        {"an unknown key", "[Archive]\nDateOrdre=MonthDay\n", {"2: [Archive] has no setting DateOrdre; it is ignored"}},
        {"a key twice", "[Archive]\nDateOrder=MonthDay\nDateOrder=DayMonth\n",
         {"3: DateOrder is set already on line 2; this one is ignored"}, calendar::DateOrder::MonthDay},
        {"no section", "DateOrder=MonthDay\n", {"1: DateOrder is in no section; it is ignored"}},
        {"no key=value", "[Archive]\nMonthDay please\n", {"2: \"MonthDay please\" is no setting (key=value); it is ignored"}},
        {"a value not UTF-8", "[Archive]\nDateOrder=Month\xFF" "Day\n",
         {"2: the value of DateOrder is not UTF-8 text (byte 5 of it is 0xFF); DayMonth is used"}},
        {"a connection not UTF-8", "[central]\nconnection=host=\xE9t\xE9\n",
         {"2: the value of connection is not UTF-8 text (byte 5 of it is 0xE9); no central archive is set"}},
        {"a line not UTF-8", "[Archive]\n\xFE\xFF\n", {"2: the line is not UTF-8 text (byte 0 of it is 0xFE); it is ignored"}},
        {"window places", "[Windows]\nMain=120,80,782,524\nArchive=-1280,0,1100,640,max\nStatistics=1,2,3\n",
         {"4: Statistics=1,2,3 is not x,y,width,height (pixels), with ,max when maximised; "
          "the window opens where the desktop puts it"}},
        {"a window nobody has", "[Windows]\nMian=1,2,3,4\n", {"2: [Windows] has no setting Mian; it is ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(file, c.text);
        std::vector<std::string> expected;
        for (const std::string& w : c.warnings) expected.push_back(at + w);
        // The whole list is compared, so an extra, missing or reordered warning fails the case as
        // well.
        EXPECT_EQ(CheckSettings(file), expected);
        EXPECT_EQ(ReadDateOrder(file), c.order);
        EXPECT_EQ(ReadCalibrationDueDays(file), c.dueDays);
        std::string unreadable;
        EXPECT_EQ(ReadQualitySettings(file, &unreadable).checkIntervalDays, c.checkIntervalDays);
        // What does not read is handed back, and only then.
        const bool intervalWarned = std::any_of(c.warnings.begin(), c.warnings.end(), [](const std::string& w) {
            // The equals sign matters: it picks the warnings that quote a value of this key, not
            // one that merely names a key.
            return w.find("CheckIntervalDays=") != std::string::npos;
        });
        EXPECT_EQ(unreadable.empty(), !intervalWarned) << unreadable;
    }
    UserSettings settings;
    std::string error;
    WriteAll(file, "[central]\nconnection=host=\xE9t\xE9\n");
    // One value that does not read does not fail the load; only that value is then missing.
    ASSERT_TRUE(settings.Load(file, error));
    EXPECT_EQ(settings.Get("central", "connection"), std::nullopt);  // never a changed text
}

// A file of random bytes is said to be so in a few lines, not one per line;
// a settings file that is a FIFO or a folder is refused at once and the
// defaults hold.
TEST(SettingsFile, RandomBytesAndSpecialFilesAreSaidBrieflyAndNeverWaitedOn) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "quillet.ini";
    std::string noise;
    // The same bytes on every run. 251 is prime and does not divide 7919, so each value from 0 to
    // 250 comes up 15 or 16 times, the newline among them, which gives enough bad lines to pass
    // the limit on warnings.
    for (int i = 0; i < 4000; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    WriteAll(file, noise);
    const std::vector<std::string> said = CheckSettings(file);
    // The first kMaxSettingsWarnings lines are named one by one; the one entry on top of them sums
    // up the rest.
    ASSERT_EQ(said.size(), kMaxSettingsWarnings + 1);
    EXPECT_NE(said.back().find("more line(s) that do not read; they are ignored"), std::string::npos) << said.back();
    EXPECT_EQ(ReadDateOrder(file), calendar::DateOrder::DayMonth);

#ifndef _WIN32
    // mkfifo fails when the name is already taken, so the noise file has to go first.
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    // Opening a FIFO to read normally blocks until somebody opens it to write, and nobody does
    // here: code that simply opened the path would hang this test rather than fail it. The message
    // names no line, as nothing was read.
    EXPECT_EQ(CheckSettings(file), std::vector<std::string>{"the settings file " + file.string() +
                                                            " is a FIFO (a named pipe), not a file; the defaults are used"});
    // Each reader is called by itself, since each one has to refuse the FIFO and not rely on the
    // check having run before.
    EXPECT_EQ(ReadDateOrder(file), calendar::DateOrder::DayMonth);
    EXPECT_EQ(ReadCalibrationDueDays(file), ledger::kDefaultDueDays);
    EXPECT_TRUE(ReadThresholds(file).empty());
#endif
}

}  // namespace
}  // namespace quillet
