// quillet-cli's filters over a small archive: --search finds what the
// archive window's search box finds (the subject's name and plate too, case-
// blind, the blanks around the text dropped), --mode and --above list the
// tests the statistics count as refusals and above a threshold, and an
// --instrument the archive holds no records of is named on standard error
// while a filter that only matches nothing is not.
#include "cli/archive_command.h"
#include "cli/command_line.h"
#include "cli/ledger_command.h"
#include "cli/stats_command.h"
#include "tests/cli/archive_cli_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillet::cli {
namespace {

// The instrument and record number of each record a listing printed.
std::vector<std::string> Listed(const std::string& out) {
    std::vector<std::string> records;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the titles
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        if (cells.size() > 2) records.push_back(cells[1] + " " + cells[2]);
    }
    return records;
}

// Runs the command line `args` (after "--archive FILE") as main() would.
int RunLine(const CliOptions& fixture, std::vector<std::string> args, std::string& out, std::string& err) {
    args.insert(args.end(), {"--archive", fixture.archiveFile.string()});
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    std::ostringstream o, e;
    int code = -1;
    switch (parsed.options.command) {
        case Command::ArchiveList: code = RunArchiveList(parsed.options, o, e); break;
        case Command::ArchiveExport: code = RunArchiveExport(parsed.options, o, e); break;
        case Command::ArchiveStats: code = RunArchiveStats(parsed.options, o, e); break;
        case Command::ArchiveCalibrationList: code = RunCalibrationList(parsed.options, o, e); break;
        default: ADD_FAILURE() << "not a command of this test";
    }
    out = o.str();
    err = e.str();
    return code;
}

TEST_F(ArchiveCliTest, SearchFindsWhatTheArchiveWindowsSearchFinds) {
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        bool changed = false;
        // Record 2 is AL000002's number 41, record 4 AL000001's number 7
        // (licence DL00055433, officer P0007); AL000001's 8 has officer P0008.
        ASSERT_TRUE(archive->SaveDetails(2, {u"Zofia Wiśniewska", u"ul. Długa 5", u"Rynek", u"WX 1234A", u"KMP"},
                                         u"anna", changed)
                        .Ok());
        ASSERT_TRUE(
            archive->SaveDetails(4, {u"Anna Nowak", u"ul. Polna 3", u"A1 km 12", u"EL 4821K", u"WRD"}, u"anna", changed)
                .Ok());
    }
    struct Case {
        const char* search;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"nowak", {"AL000001 000007"}},                   // the subject's name
        {"WIŚNIEWSKA", {"AL000002 000041"}},              // case-blind beyond ASCII
        {"el 4821", {"AL000001 000007"}},                 // the plate
        {"  Nowak\t", {"AL000001 000007"}},               // blanks around it dropped
        {"p0008", {"AL000001 000008"}},                   // the officer
        {"dl00055433", {"AL000001 000007"}},              // the licence
        {"000042", {"AL000002 000042"}},                  // the record number
        {"al000002", {"AL000002 000040", "AL000002 000041", "AL000002 000042"}},  // the instrument
        {"Długa", {}},                                    // the address is not searched, as in the window
        {"Rynek", {}},                                    // nor the place
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(RunLine(options, {"archive", "list", "--search", c.search}, out, err), kExitSuccess) << err;
        EXPECT_EQ(Listed(out), c.found) << "--search '" << c.search << "'";
        EXPECT_EQ(err, "") << c.search;
    }
}

// The fixture's modes are the number modulo 3 (0 active, 1 passive, 2
// refused) and its readings the number times 37 (thousandths, mod 1000) in
// mg/L: AL000002's 40 to 42 read 0.480, 0.517 and 0.554, AL000001's 7 and 8
// read 0.259 and 0.296.
TEST_F(ArchiveCliTest, ModeAndAboveListWhatTheStatisticsCount) {
    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {{"--mode", "refusal"}, {"AL000001 000008", "AL000002 000041"}},
        {{"--mode", "passive"}, {"AL000001 000007", "AL000002 000040"}},
        {{"--mode", "active"}, {"AL000002 000042"}},
        {{"--above", "0.5 mg/L"}, {"AL000002 000041", "AL000002 000042"}},
        {{"--above", "0,480 MG/L"}, {"AL000002 000041", "AL000002 000042"}},  // at the limit is not above
        {{"--above", "0.28"}, {"AL000001 000008", "AL000002 000040", "AL000002 000041", "AL000002 000042"}},
        {{"--above", "0.1 g/210L"}, {}},  // no reading of that unit
        {{"--mode", "refusal", "--above", "0.5 mg/L"}, {"AL000002 000041"}},
        {{"--mode", "passive", "--above", "0.28", "--instrument", "AL000001"}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.filter) line += a + " ";
        std::vector<std::string> args = {"archive", "list"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        std::string out, err;
        EXPECT_EQ(RunLine(options, args, out, err), kExitSuccess) << line << err;
        EXPECT_EQ(Listed(out), c.found) << line;
        // The statistics of the same filter count as many tests.
        args = {"archive", "stats", "--by", "instrument", "--csv"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        EXPECT_EQ(RunLine(options, args, out, err), kExitSuccess) << line << err;
        std::size_t tests = 0;
        std::istringstream rows(out);
        std::string row;
        std::getline(rows, row);  // the titles
        while (std::getline(rows, row)) tests += std::stoul(row.substr(row.find(',') + 1));
        EXPECT_EQ(tests, c.found.size()) << line << out;
    }
    // The export writes what the listing lists.
    const std::string file = (tmp.path() / "refusals.csv").string();
    std::string out, err;
    ASSERT_EQ(RunLine(options, {"archive", "export", "--mode", "refusal", "--csv", file}, out, err), kExitSuccess) << err;
    EXPECT_NE(out.find("2 record(s) saved"), std::string::npos) << out;
}

TEST_F(ArchiveCliTest, AnInstrumentTheArchiveDoesNotHoldIsNamedOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        std::string warning;  // empty: none
        int rows;             // the records listed or the groups counted; -1: not a table
    };
    const std::string export_ = (tmp.path() / "out.csv").string();
    const Case cases[] = {
        {{"archive", "list", "--instrument", "NOPE"},
         "quillet-cli: the archive holds no records of instrument NOPE\n", 0},
        {{"archive", "list", "--instrument", "AL000001", "--instrument", "AL00002"},
         "quillet-cli: the archive holds no records of instrument AL00002 (did you mean AL000002?)\n", 2},
        {{"archive", "export", "--csv", export_, "--instrument", "NOPE"},
         "quillet-cli: the archive holds no records of instrument NOPE\n", -1},
        {{"archive", "stats", "--by", "month", "--instrument", "NOPE"},
         "quillet-cli: the archive holds no records of instrument NOPE\n", 0},
        {{"archive", "calibration", "list", "--instrument", "NOPE"},
         "quillet-cli: the archive holds no records of instrument NOPE\n", -1},
        // Filters that match nothing of instruments the archive holds: no rows, no word.
        {{"archive", "list", "--instrument", "AL000001", "--from", "2030-01-01"}, "", 0},
        {{"archive", "stats", "--by", "month", "--instrument", "AL000002", "--search", "nobody"}, "", 0},
        {{"archive", "calibration", "list", "--instrument", "AL000001"}, "", -1},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        std::string out, err;
        EXPECT_EQ(RunLine(options, c.args, out, err), kExitSuccess) << line << err;
        EXPECT_EQ(err, c.warning) << line;
        if (c.rows >= 0) {
            EXPECT_EQ(Listed(out).size(), static_cast<std::size_t>(c.rows)) << line << out;
        }
    }
}

}  // namespace
}  // namespace quillet::cli
