// quillet-cli archive stats: its command line, and its output, byte for byte,
// on a small archive with thresholds and both date orders in the settings.
//
// The archive: seven sample records. AL000001's numbers 1 to 5 are dated
// 02/01/2025 to 06/01/2025 (pairs as sent), 01:07 to 05:35, modes 1 2 0 1 2,
// readings 0.037 to 0.185 mg/L; its number 6 has a date that does not read
// (mode 0, 0.222 mg/L, 06:42); AL000002's number 30 is 03/02/2025 06:30,
// mode 0, 0.110 mg/L. Thresholds: 0.1 mg/L and 0.15 (any unit).
#include "tests/archive/archive_test_support.h"
#include "cli/archive_command.h"
#include "cli/cli_options.h"
#include "cli/command_line.h"
#include "cli/stats_command.h"
#include "lang/language.h"
#include "lang/program_folder.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillet::cli {
namespace {

using archive::test::TempFolder;

TEST(StatsCommandLine, ByIsRequiredAndKnown) {
    struct Case {
        std::vector<std::string> args;
        Command command;  // None: a usage error
    };
    const Case cases[] = {
        {{"archive", "stats", "--by", "month"}, Command::ArchiveStats},
        {{"archive", "stats", "--by=weekday", "--instrument", "A", "--from", "2025-01-01", "--search", "x", "--csv",
          "--archive", "a.sqlite"},
         Command::ArchiveStats},
        {{"central", "stats", "--by", "officer", "--station", "desk-7", "--central", "quillet"}, Command::CentralStats},
        {{"archive", "stats"}, Command::None},                       // no --by
        {{"archive", "stats", "--by", "year"}, Command::None},       // not a grouping
        {{"archive", "list", "--by", "month"}, Command::None},       // --by is for stats
        {{"archive", "stats", "--by", "day", "--station", "d"}, Command::None},  // a desk has no stations
        {{"archive", "stats", "--by", "day", "--csv=f.csv"}, Command::None},     // stats print
        {{"archive", "stats", "--by", "day", "--not-covered"}, Command::ArchiveStats},
        {{"central", "stats", "--by", "day", "--not-covered"}, Command::None},  // the central filter has none
        {{"archive", "stats", "--glance"}, Command::ArchiveStats},
        {{"archive", "stats", "--glance", "--from", "2025-03-01", "--to", "2025-03-31", "--mode", "refusal"},
         Command::ArchiveStats},
        {{"central", "stats", "--glance", "--above", "0.25 mg/L"}, Command::CentralStats},
        {{"archive", "stats", "--glance", "--by", "month"}, Command::None},  // one or the other
        {{"archive", "list", "--glance"}, Command::None},                    // --glance is for stats
        {{"archive", "stats", "--by", "mode", "--mode", "refusal", "--above", "0,25"}, Command::ArchiveStats},
        {{"archive", "stats", "--by", "mode", "--mode", "refused"}, Command::None},  // active, passive or refusal
        {{"archive", "stats", "--by", "mode", "--above", "a lot"}, Command::None},   // not a reading
        {{"archive", "stats", "--by", "mode", "--above", "-0.1"}, Command::None},    // nor is this
    };
    for (const Case& c : cases) {
        const ParseResult r = ParseCommandLine(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.ok(), c.command != Command::None) << line << r.error;
        if (r.ok()) {
            EXPECT_EQ(r.options.command, c.command) << line;
        }
    }
    EXPECT_EQ(ParseCommandLine(cases[1].args).options.by, statistics::Grouping::Weekday);
    const ParseResult filters = ParseCommandLine({"archive", "list", "--mode", "refusal", "--above", " 0,25 mg/L "});
    ASSERT_TRUE(filters.ok()) << filters.error;
    EXPECT_EQ(filters.options.mode, archive::TestMode::Refusal);
    ASSERT_TRUE(filters.options.above);
    EXPECT_EQ(filters.options.above->value, 0.25);
    EXPECT_EQ(filters.options.above->unit, u"mg/L");
    EXPECT_EQ(QueryFor(filters.options).filter.mode, archive::TestMode::Refusal);
    EXPECT_EQ(QueryFor(filters.options).filter.above, filters.options.above);
}

class StatsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
        archiveFile = tmp.path() / "a.sqlite";
        auto archive = archive::test::OpenOrFail(archiveFile);
        ASSERT_TRUE(archive);
        std::vector<FrameBytes> frames = MakeSampleFrames(6, "AL000001", 1);
        frames[5][16] = 'x';  // "x7/01/2025": reads neither way
        frames.push_back(MakeSampleFrame(30, "AL000002"));
        archive::test::AddAll(*archive, frames);
        Settings("Threshold1=0.1 mg/L\nThreshold2=0.15\n");
    }
    void TearDown() override {
        SetProgramFolderOverride({});
        if (oldConfig.empty()) ::unsetenv("XDG_CONFIG_HOME");
        else ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
    }
    void Settings(const std::string& statistics, const std::string& dateOrder = "DayMonth") {
        std::filesystem::create_directories(tmp.path() / "config" / "quillet");
        std::ofstream(tmp.path() / "config" / "quillet" / "quillet.ini")
            << "[Archive]\nDateOrder=" << dateOrder << "\n[Statistics]\n" << statistics;
    }
    // Runs "archive stats" with `args` after it; its exit code, output and errors.
    int Run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), {"archive", "stats"});
        args.insert(args.end(), {"--archive", archiveFile.string()});
        const ParseResult parsed = ParseCommandLine(args);
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        std::ostringstream o, e;
        const int code = RunArchiveStats(parsed.options, o, e);
        out = o.str();
        err = e.str();
        return code;
    }

    TempFolder tmp;
    std::string oldConfig;
    std::filesystem::path archiveFile;
};

// The QA columns of a group of `tests` in this archive, `unread` of them
// with a date that does not read: without a ledger, every other test has no
// calibration and no operator on record.
std::string Qa(int tests, int unread, char separator = '\t') {
    std::string cells;
    const int counts[] = {tests, unread, tests - unread, 0, 0, 0, 0, 0, 0, 0, tests - unread, 0, 0};
    for (const int n : counts) cells += separator + std::to_string(n);
    return cells;
}

// The QA columns' titles after the rest, in English, `separator` between.
std::string QaTitles(char separator = '\t') {
    std::string titles =
        "\tQA problems\tits date does not read\tno calibration on record\tcalibration expired\t"
        "instrument out of service\tafter a failed accuracy check\tno passing accuracy check within the interval\t"
        "the check's standard was not on the instrument\tthe check's standard expired\tthe check's standard past "
        "its uses\toperator not on record\toperator not certified that day\toperator suspended";
    std::replace(titles.begin(), titles.end(), '\t', separator);
    return titles;
}

// The QA columns of a group: its tests with problems, then those of each
// reason named (the others none).
std::string QaOf(int problems, std::initializer_list<std::pair<ledger::QaReason, int>> reasons, char separator = '\t') {
    std::array<int, ledger::kQaReasonCount> counts{};
    for (const auto& [reason, n] : reasons) counts[static_cast<std::size_t>(reason)] = n;
    std::string cells = separator + std::to_string(problems);
    for (const int n : counts) cells += separator + std::to_string(n);
    return cells;
}

TEST_F(StatsCliTest, PrintsOneLinePerGroupExactly) {
    struct Case {
        std::vector<std::string> args;
        const char* dateOrder;
        std::string expected;
        std::string warning;  // on standard error
    };
    const std::string qaTitles = QaTitles().substr(1);
    const std::string titles =
        "Group\tTests\tActive\tPassive\tRefusal\tAbove 0.1 mg/L\tAbove 0.15\tNot covered\t" + qaTitles + "\n";
    std::string csvTitles = "Group,Tests,Active,Passive,Refusal,Above 0.1 mg/L,Above 0.15,Not covered," + qaTitles;
    std::replace(csvTitles.begin(), csvTitles.end(), '\t', ',');
    const Case cases[] = {
        {{"--by", "month"}, "DayMonth",
         titles + "\t1\t1\t0\t0\t1\t1\t1" + Qa(1, 1) + "\n"
                  "2025-01\t5\t1\t2\t2\t3\t1\t5" + Qa(5, 0) + "\n"
                  "2025-02\t1\t1\t0\t0\t1\t0\t1" + Qa(1, 0) + "\n",
         ""},
        {{"--by", "month"}, "MonthDay",
         titles + "\t1\t1\t0\t0\t1\t1\t1" + Qa(1, 1) + "\n"
                  "2025-02\t1\t0\t1\t0\t0\t0\t1" + Qa(1, 0) + "\n"
                  "2025-03\t2\t1\t0\t1\t1\t0\t2" + Qa(2, 0) + "\n"
                  "2025-04\t1\t1\t0\t0\t1\t0\t1" + Qa(1, 0) + "\n"
                  "2025-05\t1\t0\t1\t0\t1\t0\t1" + Qa(1, 0) + "\n"
                  "2025-06\t1\t0\t0\t1\t1\t1\t1" + Qa(1, 0) + "\n",
         ""},
        {{"--by", "weekday"}, "DayMonth",
         titles + "\t1\t1\t0\t0\t1\t1\t1" + Qa(1, 1) + "\n"
                  "1\t2\t1\t0\t1\t2\t1\t2" + Qa(2, 0) + "\n"
                  "4\t1\t0\t1\t0\t0\t0\t1" + Qa(1, 0) + "\n"
                  "5\t1\t0\t0\t1\t0\t0\t1" + Qa(1, 0) + "\n"
                  "6\t1\t1\t0\t0\t1\t0\t1" + Qa(1, 0) + "\n"
                  "7\t1\t0\t1\t0\t1\t0\t1" + Qa(1, 0) + "\n",
         ""},
        {{"--by", "week", "--instrument", "AL000001", "--from", "2025-01-03"}, "DayMonth",
         titles + "2025-W01\t3\t1\t1\t1\t2\t0\t3" + Qa(3, 0) + "\n"
                  "2025-W02\t1\t0\t0\t1\t1\t1\t1" + Qa(1, 0) + "\n",
         ""},
        {{"--by", "hour", "--search", "p000"}, "DayMonth",
         titles + "01\t1\t0\t1\t0\t0\t0\t1" + Qa(1, 0) + "\n"
                  "02\t1\t0\t0\t1\t0\t0\t1" + Qa(1, 0) + "\n"
                  "03\t1\t1\t0\t0\t1\t0\t1" + Qa(1, 0) + "\n"
                  "04\t1\t0\t1\t0\t1\t0\t1" + Qa(1, 0) + "\n"
                  "05\t1\t0\t0\t1\t1\t1\t1" + Qa(1, 0) + "\n"
                  "06\t1\t1\t0\t0\t1\t1\t1" + Qa(1, 1) + "\n",
         ""},
        {{"--by", "mode"}, "DayMonth",
         titles + "Active\t3\t3\t0\t0\t3\t1\t3" + Qa(3, 1) + "\n"
                  "Passive\t2\t0\t2\t0\t1\t0\t2" + Qa(2, 0) + "\n"
                  "Refusal\t2\t0\t0\t2\t1\t1\t2" + Qa(2, 0) + "\n",
         ""},
        {{"--by", "instrument", "--csv"}, "DayMonth",
         "\xEF\xBB\xBF" + csvTitles + "\r\n"
         "AL000001,6,2,2,2,4,2,6" + Qa(6, 1, ',') + "\r\n"
         "AL000002,1,1,0,0,1,0,1" + Qa(1, 0, ',') + "\r\n",
         ""},
        // An instrument the archive does not hold: the titles, and a word why there are no rows.
        {{"--by", "day", "--instrument", "NONE"}, "DayMonth", titles,
         "quillet-cli: the archive holds no records of instrument NONE\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line + c.dateOrder);
        Settings("Threshold1=0.1 mg/L\nThreshold2=0.15\n", c.dateOrder);
        std::string out, err;
        ASSERT_EQ(Run(c.args, out, err), kExitSuccess) << err;
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(err, c.warning);
    }
}

// The glance of February (AL000002's 30: 0.110 mg/L, active) beside January
// (AL000001's 1 to 5: refusals 2 and 5; 0.111, 0.148 and 0.185 above
// 0.1 mg/L, 0.185 above 0.15), no ledger (every instrument without a
// calibration, every test not covered), no number missing; then the
// refusals of every date; then AL000001's 9 added, so that 7 and 8 are
// missing between its lowest and its highest.
TEST_F(StatsCliTest, TheGlancePrintsEachFigureBesideThePeriodBefore) {
    std::string out, err;
    ASSERT_EQ(Run({"--glance", "--from", "2025-02-01", "--to", "2025-02-28"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "Figure\t2025-02-01 to 2025-02-28\t2025-01-01 to 2025-01-31\tChange\n"
              "Tests\t1\t5\t-4\n"
              "Refusals\t0\t2\t-2\n"
              "Above 0.1 mg/L\t1\t3\t-2\n"
              "Above 0.15\t0\t1\t-1\n"
              "Not covered\t1\t5\t-4\n"
              "Instruments due or expired\t1\t1\t0\n"
              "Record numbers missing\t0\t0\t0\n");
    EXPECT_EQ(err, "");
    ASSERT_EQ(Run({"--glance", "--mode", "refusal", "--csv"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "\xEF\xBB\xBF"
              "Figure,All dates\r\n"
              "Tests,2\r\n"
              "Refusals,2\r\n"
              "Above 0.1 mg/L,1\r\n"
              "Above 0.15,1\r\n"
              "Not covered,2\r\n"
              "Instruments due or expired,1\r\n"
              "Record numbers missing,0\r\n");
    {
        auto archive = archive::test::OpenOrFail(archiveFile);
        ASSERT_TRUE(archive);
        archive::test::AddAll(*archive, {MakeSampleFrame(9, "AL000001")});
    }
    ASSERT_EQ(Run({"--glance"}, out, err), kExitSuccess) << err;
    EXPECT_NE(out.find("\nTests\t8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nInstruments due or expired\t2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nRecord numbers missing\t2\n"), std::string::npos) << out;
    // By date: January holds 1 to 5 and 9 of AL000001 (its 6, undated, is held).
    ASSERT_EQ(Run({"--glance", "--from", "2025-01-01", "--to", "2025-01-31"}, out, err), kExitSuccess) << err;
    EXPECT_NE(out.find("\nRecord numbers missing\t2\t0\t+2\n"), std::string::npos) << out;
}

TEST_F(StatsCliTest, ThresholdsComeFromTheSettingsAndABadOneIsNamed) {
    Settings("Threshold1=\nThreshold2=high\nThreshold3=0,2 mg/L\n");
    std::string out, err;
    ASSERT_EQ(Run({"--by", "instrument"}, out, err), kExitSuccess);
    EXPECT_EQ(out,
              "Group\tTests\tActive\tPassive\tRefusal\tAbove 0,2 mg/L\tNot covered" + QaTitles() + "\n"
              "AL000001\t6\t2\t2\t2\t1\t6" + Qa(6, 1) + "\n"
              "AL000002\t1\t1\t0\t0\t0\t1" + Qa(1, 0) + "\n");
    // Left out without a word here: the settings' check names it once, for
    // every command, before the command runs (quillet-cli's main).
    EXPECT_EQ(err, "");
    const std::filesystem::path ini = tmp.path() / "config" / "quillet" / "quillet.ini";
    EXPECT_EQ(CheckSettings(), std::vector<std::string>{ini.string() +
                                                        " line 5: Threshold2=high is not a number (with its unit or "
                                                        "none); it is left out"});

    Settings("");
    ASSERT_EQ(Run({"--by", "instrument"}, out, err), kExitSuccess);
    EXPECT_EQ(out, "Group\tTests\tActive\tPassive\tRefusal\tNot covered" + QaTitles() + "\nAL000001\t6\t2\t2\t2\t6" +
                       Qa(6, 1) + "\nAL000002\t1\t1\t0\t0\t1" + Qa(1, 0) + "\n");
}

TEST_F(StatsCliTest, AMissingArchiveExitsWithFiveAndIsNotMade) {
    std::filesystem::remove(archiveFile);
    std::string out, err;
    EXPECT_EQ(Run({"--by", "month"}, out, err), kExitArchive);
    EXPECT_NE(err.find("a.sqlite"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(archiveFile));
}

}  // namespace
}  // namespace quillet::cli

namespace quillet::cli {
namespace {

// With a ledger: AL000001 calibrated from 2025-01-03 to 2025-01-05, its
// tests of 3 and 5 January (the first and the last day) covered when the
// dates read day/month, none when they read month/day (February to June);
// its test whose date does not read and AL000002 (no ledger) never. Not
// covered comes before the QA columns; no operator is on record, so every
// test with a day has that reason too.
TEST_F(StatsCliTest, NotCoveredCountsTheTestsNoValidCalibrationCovered) {
    {
        auto archive = archive::test::OpenOrFail(archiveFile);
        ASSERT_TRUE(archive);
        ledger::LedgerEntry e;
        e.instrument = u"AL000001";
        e.certificate = u"C-1";
        e.date = 20250103;
        e.until = 20250105;
        std::int64_t id = 0;
        ASSERT_TRUE(archive->AddLedgerEntry(e, {}, id).Ok());
    }
    using R = ledger::QaReason;
    const std::string unread = QaOf(1, {{R::DateUnread, 1}});
    const std::string before = QaOf(1, {{R::NoCalibration, 1}, {R::OperatorUnknown, 1}});
    const std::string covered = QaOf(1, {{R::OperatorUnknown, 1}});
    const std::string after = QaOf(1, {{R::CalibrationExpired, 1}, {R::OperatorUnknown, 1}});
    std::string out, err;
    Settings("", "DayMonth");
    ASSERT_EQ(Run({"--by", "day"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "Group\tTests\tActive\tPassive\tRefusal\tNot covered" + QaTitles() + "\n"
              "\t1\t1\t0\t0\t1" + unread + "\n"
              "2025-01-02\t1\t0\t1\t0\t1" + before + "\n"
              "2025-01-03\t1\t0\t0\t1\t0" + covered + "\n"
              "2025-01-04\t1\t1\t0\t0\t0" + covered + "\n"
              "2025-01-05\t1\t0\t1\t0\t0" + covered + "\n"
              "2025-01-06\t1\t0\t0\t1\t1" + after + "\n"
              "2025-02-03\t1\t1\t0\t0\t1" + before + "\n");
    Settings("Threshold1=0.1 mg/L\nThreshold2=0.15\n", "DayMonth");
    ASSERT_EQ(Run({"--by", "instrument", "--csv"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "\xEF\xBB\xBFGroup,Tests,Active,Passive,Refusal,Above 0.1 mg/L,Above 0.15,Not covered" + QaTitles(',') +
                  "\r\n"
                  "AL000001,6,2,2,2,4,2,3" +
                  QaOf(6, {{R::DateUnread, 1}, {R::NoCalibration, 1}, {R::CalibrationExpired, 1}, {R::OperatorUnknown, 5}},
                       ',') +
                  "\r\n"
                  "AL000002,1,1,0,0,1,0,1" + QaOf(1, {{R::NoCalibration, 1}, {R::OperatorUnknown, 1}}, ',') + "\r\n");
    Settings("Threshold1=0.1 mg/L\nThreshold2=0.15\n", "MonthDay");
    ASSERT_EQ(Run({"--by", "instrument", "--csv"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "\xEF\xBB\xBFGroup,Tests,Active,Passive,Refusal,Above 0.1 mg/L,Above 0.15,Not covered" + QaTitles(',') +
                  "\r\n"
                  "AL000001,6,2,2,2,4,2,6" +
                  QaOf(6, {{R::DateUnread, 1}, {R::CalibrationExpired, 5}, {R::OperatorUnknown, 5}}, ',') + "\r\n"
                  "AL000002,1,1,0,0,1,0,1" + QaOf(1, {{R::NoCalibration, 1}, {R::OperatorUnknown, 1}}, ',') + "\r\n");
    // --not-covered counts those alone: every group's tests are its Not
    // covered, and the covered days' groups are gone.
    Settings("", "DayMonth");
    ASSERT_EQ(Run({"--by", "day", "--not-covered"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out,
              "Group\tTests\tActive\tPassive\tRefusal\tNot covered" + QaTitles() + "\n"
              "\t1\t1\t0\t0\t1" + unread + "\n"
              "2025-01-02\t1\t0\t1\t0\t1" + before + "\n"
              "2025-01-06\t1\t0\t0\t1\t1" + after + "\n"
              "2025-02-03\t1\t1\t0\t0\t1" + before + "\n");
    // --qa-problems expired-calibration counts only the tests with that reason.
    ASSERT_EQ(Run({"--by", "day", "--qa-problems", "calibration-expired"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out, "Group\tTests\tActive\tPassive\tRefusal\tNot covered" + QaTitles() + "\n"
                   "2025-01-06\t1\t0\t0\t1\t1" + after + "\n");
    ASSERT_EQ(Run({"--by", "instrument", "--qa-problems"}, out, err), kExitSuccess) << err;
    EXPECT_EQ(out.substr(out.find('\n') + 1, 11), "AL000001\t6\t");  // every test has a problem here
}

}  // namespace
}  // namespace quillet::cli
