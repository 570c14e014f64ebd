// quillet-cli's archive commands: their command line, the CSV rules, and
// what list, verify and export print and return for a small archive.
#include "tests/cli/archive_cli_fixture.h"
#include "cli/archive_command.h"
#include "cli/cli_options.h"
#include "cli/command_line.h"
#include "cli/ledger_command.h"
#include "lang/text_codec.h"
#include "ledger/quality.h"
#include "lang/user_account.h"
#include "lang/language.h"
#include "lang/program_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace quillet::cli {
namespace {

using archive::test::TempFolder;

// The rows go straight to ParseCommandLine, so the archives and files they name need not exist. A
// refused row checks only that parsing fails, not with which message; the notes beside the rows
// give the intended reason.
TEST(ArchiveCommandLine, CommandsFiltersAndTheirMistakes) {
    struct Case {
        std::vector<std::string> args;
        Command command;  // None: a usage error is expected
    };
    // Rows 1 and 4 are read again by index after the loop, so a new row belongs below them. The
    // single ArchiveCheckAdd row is also checked field by field at the end; a second one with
    // other values would fail there.
    const Case cases[] = {
        {{"archive", "list"}, Command::ArchiveList},
        {{"archive", "list", "--instrument", "A", "--instrument=B", "--from", "2025-01-31", "--to", "2025-02-28",
          "--search", "x", "--csv", "--archive", "/tmp/a.sqlite"},
         Command::ArchiveList},
        {{"archive", "verify", "--archive", "/tmp/a.sqlite"}, Command::ArchiveVerify},
        {{"archive", "export", "--xls", "a.xls"}, Command::ArchiveExport},
        {{"archive", "export", "--csv", "a.csv", "--search", "DL"}, Command::ArchiveExport},
        {{"download", "--archive", "/tmp/a.sqlite"}, Command::Download},
        {{"download", "--no-archive"}, Command::Download},
        {{"archive"}, Command::None},
        {{"archive", "delete"}, Command::None},
        {{"archive", "export"}, Command::None},                                   // no file
        {{"archive", "export", "--xls", "a.xls", "--csv", "a.csv"}, Command::None},  // two files
        {{"archive", "list", "--csv=a.csv"}, Command::None},                      // list prints
        {{"archive", "verify", "--search", "x"}, Command::None},
        {{"archive", "list", "--from", "2025-02-30"}, Command::None},
        {{"archive", "list", "--from", "31-01-2025"}, Command::None},
        {{"archive", "list", "--from", "1900-01-01", "--to", "9999-12-31"}, Command::ArchiveList},
        {{"archive", "list", "--from", "1899-12-31"}, Command::None},  // the calendar's years: 1900 to 9999
        {{"archive", "list", "--from", "2025-03-01", "--to", "2025-02-01"}, Command::None},
        {{"archive", "list", "--no-archive"}, Command::None},
        {{"download", "--no-archive", "--archive", "a"}, Command::None},
        {{"download", "--csv"}, Command::None},
        {{"ports", "--archive", "a"}, Command::None},
        {{"archive", "verify", "--head", "#50:0123456789abcdef"}, Command::ArchiveVerify},
        {{"archive", "verify", "--head", "#50:0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
          "--head=#7:0123456789abcdef"},
         Command::ArchiveVerify},
        {{"archive", "verify", "--head", "#50:0123456789abcde"}, Command::None},  // 15 digits
        {{"archive", "verify", "--head", "50:0123456789abcdef"}, Command::None},
        {{"archive", "list", "--head", "#50:0123456789abcdef"}, Command::None},
        // The instrument ledger's commands.
        {{"archive", "instruments"}, Command::ArchiveInstruments},
        {{"archive", "instruments", "--csv", "--archive", "a"}, Command::ArchiveInstruments},
        {{"archive", "gaps", "--instrument", "AL1"}, Command::ArchiveGaps},
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C-1", "--calibrated",
          "2026-09-01", "--valid-until", "2027-03-01", "--by", "Lab", "--file", "c.pdf"},
         Command::ArchiveCalibrationAdd},
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C-1", "--calibrated",
          "2026-09-01", "--supersedes", "3"},
         Command::ArchiveCalibrationAdd},
        {{"archive", "calibration", "list"}, Command::ArchiveCalibrationList},
        {{"archive", "calibration", "list", "--instrument", "AL1"}, Command::ArchiveCalibrationList},
        {{"archive", "custody", "add", "--instrument", "AL1", "--holder", "Patrol 7", "--from", "2026-09-01",
          "--to", "2026-09-30"},
         Command::ArchiveCustodyAdd},
        {{"archive", "list", "--not-covered"}, Command::ArchiveList},
        {{"archive", "export", "--csv", "a.csv", "--not-covered"}, Command::ArchiveExport},
        {{"archive", "gaps"}, Command::None},                                       // no instrument
        {{"archive", "gaps", "--instrument", "A", "--instrument", "B"}, Command::None},
        {{"archive", "instruments", "--instrument", "A"}, Command::None},
        {{"archive", "calibration"}, Command::None},
        {{"archive", "calibration", "remove"}, Command::None},
        {{"archive", "custody", "list"}, Command::ArchiveCustodyList},
        {{"archive", "custody", "list", "--instrument", "AL1"}, Command::ArchiveCustodyList},
        {{"archive", "check", "add", "--instrument", "AL1", "--kind", "out-of-service", "--on", "2026-09-01",
          "--result", "fails", "--reference", "Lot 7", "--reference-expiry", "2027-01-31", "--by", "Sgt Nowak",
          "--supersedes", "2"},
         Command::ArchiveCheckAdd},
        {{"archive", "check", "list"}, Command::ArchiveCheckList},
        {{"archive", "check"}, Command::None},
        {{"archive", "check", "add", "--instrument", "AL1", "--on", "2026-09-01"}, Command::None},  // no --kind
        {{"archive", "check", "add", "--instrument", "AL1", "--kind", "service"}, Command::None},   // no --on
        {{"archive", "check", "add", "--instrument", "AL1", "--kind", "calibration", "--on", "2026-09-01"},
         Command::None},  // no such kind
        {{"archive", "check", "add", "--kind", "service", "--on", "2026-09-01"}, Command::None},  // no instrument
        {{"archive", "check", "add", "--instrument", "AL1", "--kind", "service", "--on", "2026-09-31"},
         Command::None},  // a date that does not read
        {{"archive", "check", "add", "--instrument", "AL1", "--kind", "service", "--on", "2026-09-01",
          "--certificate", "C"},
         Command::None},
        {{"archive", "custody", "add", "--instrument", "AL1", "--holder", "P", "--from", "2026-09-02", "--kind",
          "service"},
         Command::None},
        {{"archive", "check", "list", "--result", "x"}, Command::None},
        {{"archive", "list", "--on", "2026-09-01"}, Command::None},
        {{"archive", "calibration", "add", "--instrument", "AL1", "--calibrated", "2026-09-01"}, Command::None},
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C"}, Command::None},
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C", "--calibrated",
          "2026-02-30"},
         Command::None},  // a date that does not read
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C", "--calibrated",
          "2026-09-01", "--valid-until", "2026-08-31"},
         Command::None},  // valid until before calibrated
        {{"archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C", "--calibrated",
          "2026-09-01", "--supersedes", "x"},
         Command::None},
        {{"archive", "custody", "add", "--instrument", "AL1", "--holder", "P"}, Command::None},  // no --from
        {{"archive", "custody", "add", "--instrument", "AL1", "--holder", "P", "--from", "2026-09-02", "--to",
          "2026-09-01"},
         Command::None},
        {{"archive", "custody", "add", "--instrument", "AL1", "--holder", "P", "--from", "2026-09-02",
          "--certificate", "C"},
         Command::None},
        {{"archive", "verify", "--not-covered"}, Command::None},
        {{"archive", "list", "--holder", "P"}, Command::None},
        {{"archive", "gaps", "--instrument", "AL1", "--search", "x"}, Command::None},
    };
    for (const Case& c : cases) {
        const ParseResult r = ParseCommandLine(c.args);
        std::string line;
        // The arguments are joined again so that a failure shows the command line it came from, as
        // the rows have no names.
        for (const auto& a : c.args) line += a + " ";
        // One comparison covers both directions: a row with Command::None must be refused and the
        // others must parse. If a good row is refused, r.error in the message says why.
        EXPECT_EQ(r.ok(), c.command != Command::None) << line << r.error;
        // After a refusal the options mean nothing to this test, so the command is compared for
        // accepted rows only.
        if (r.ok()) {
            EXPECT_EQ(r.options.command, c.command) << line;
        }
    }
    // Row 1 spells its two instruments differently, as "--instrument A" and "--instrument=B". Both
    // must be kept, in the order given, rather than the second replacing the first.
    const ParseResult full = ParseCommandLine(cases[1].args);
    EXPECT_EQ(full.options.instruments, (std::vector<std::string>{"A", "B"}));
    // Dates are held as one number, year * 10000 + month * 100 + day: 2025-01-31 gives 20250000 +
    // 100 + 31 = 20250131. Such numbers compare in calendar order.
    EXPECT_EQ(full.options.fromDate, 20250131);
    EXPECT_EQ(full.options.toDate, 20250228);
    // The same --csv is a plain switch for list, which sets csv, but takes a file name for export,
    // which sets csvFile. Row 1 checks the first meaning and row 4 the second.
    EXPECT_TRUE(full.options.csv);
    EXPECT_EQ(ParseCommandLine(cases[4].args).options.csvFile, "a.csv");
    // These are the arguments of the first calibration row of the table, which the loop has
    // already shown to parse, so ok() is not asked again here.
    const std::vector<std::string> calibrationAdd = {
        "archive", "calibration", "add", "--instrument", "AL1", "--certificate", "C-1", "--calibrated", "2026-09-01",
        "--valid-until", "2027-03-01", "--by", "Lab", "--file", "c.pdf"};
    const CliOptions add = ParseCommandLine(calibrationAdd).options;
    EXPECT_EQ(add.certificate, "C-1");
    EXPECT_EQ(add.issuedBy, "Lab");
    EXPECT_EQ(add.calibratedOn, 20260901);
    EXPECT_EQ(add.validUntil, 20270301);
    EXPECT_EQ(add.scanFile, "c.pdf");
    EXPECT_FALSE(add.by);  // --by here is the issuer, not a grouping
    // The row is found by its command and not by an index, so rows may be added around it. It
    // gives the options of a check together with --by and --supersedes, and the values below are
    // that row's.
    for (const Case& c : cases) {
        if (c.command != Command::ArchiveCheckAdd) continue;
        // The kind is given as the word "out-of-service" and must arrive as the enum value, and
        // the expiry 2027-01-31 as 20270131.
        const CliOptions check = ParseCommandLine(c.args).options;
        EXPECT_EQ(check.checkKind, ledger::CheckKind::OutOfService);
        EXPECT_EQ(check.checkOn, 20260901);
        EXPECT_EQ(check.result, "fails");
        EXPECT_EQ(check.reference, "Lot 7");
        EXPECT_EQ(check.referenceExpiry, 20270131);
        EXPECT_EQ(check.issuedBy, "Sgt Nowak");
        EXPECT_EQ(check.supersedes, 2);
        EXPECT_FALSE(check.by);
    }
}

TEST(ArchiveCsv, QuotedOnlyWhenNeededWithDoubledQuotesAndCrlf) {
    // The empty field stays bare, while a comma, a quote, a line feed or a lone carriage return
    // brings quotes. Inside them a quote is doubled, so say "hi" ends in three: two for its own
    // last quote and one that closes the field. The texts go in as UTF-16 and come out as UTF-8.
    // The d of the last word is written \x64 because a plain d after \xB3 would be read as one
    // more hex digit.
    EXPECT_EQ(CsvLine({u"plain", u"", u"a,b", u"say \"hi\"", u"two\nlines", u"\r", u"Łódź"}),
              "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"\r\",\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n");
}

TEST_F(ArchiveCliTest, ListPrintsTitlesThenRecordsInInstrumentAndNumberOrder) {
    std::ostringstream out, err;
    options.command = Command::ArchiveList;
    ASSERT_EQ(RunArchiveList(options, out, err), kExitSuccess) << err.str();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One title line and five records. The check is an ASSERT because the lines are then read by
    // index.
    ASSERT_EQ(lines.size(), 6u);
    // The lengths are those of the expected texts: "No." and a tab make 4 characters, "Instrument
    // No." and a tab 15 more, 19 in all. The end of the title line is compared the same way, with
    // 32.
    EXPECT_EQ(lines[0].substr(0, 19), "No.\tInstrument No.\t");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 32), "\tArchived\tSHA-256\tCalibration\tQA");
    // AL000001's two records come first, then AL000002's; lines numbered 1..5.
    EXPECT_EQ(lines[1].substr(0, 18), "1\tAL000001\t000007\t");
    EXPECT_EQ(lines[3].substr(0, 18), "3\tAL000002\t000040\t");
    EXPECT_NE(lines[3].find("\tPassive\t"), std::string::npos) << "modes in the language in force: " << lines[3];
    // A refusal (mode byte 2, record 41) in the language's word; "Resufe" is
    // the main window's list's and the report's alone.
    EXPECT_NE(lines[4].find("\t000041\t"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("\tRefusal\t"), std::string::npos) << lines[4];
    EXPECT_EQ(out.str().find("Resufe"), std::string::npos);
    // The SHA-256, then no certificate and the QA reasons of an archive
    // whose ledger is empty.
    const std::string tail = crypto::ToHex(crypto::Sha256(frames[0])) + "\t\tno calibration on record; operator not on record";
    // frames[0] is record 40, first in the fixture but third in the listing. Comparing from the
    // end of the line leaves out the archiving time, which differs from run to run. The two tabs
    // after the digest enclose the empty Calibration cell.
    EXPECT_EQ(lines[3].substr(lines[3].size() - tail.size()), tail);

    std::ostringstream csv;
    options.csv = true;
    // The filter leaves AL000001's two records, so the CSV has three line ends, the title's
    // included. Counting line feeds gives the number of rows here because CRLF holds one and none
    // of these fields contains a line break.
    options.instruments = {"AL000001"};
    ASSERT_EQ(RunArchiveList(options, csv, err), kExitSuccess);
    const std::string csvText = csv.str();
    EXPECT_EQ(csvText.substr(0, 3), kUtf8Bom);
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 3);
}

// The archive is verified while intact, then with one field changed behind its back, and last a
// file that does not exist is listed. The order matters, since the change stays in the file.
TEST_F(ArchiveCliTest, VerifyAndMissingOrDamagedArchivesExitWithFive) {
    std::ostringstream out, err;
    // The command functions are called directly, so the command field of the options may keep its
    // default here.
    EXPECT_EQ(RunArchiveVerify(options, out, err), kExitSuccess);
    std::optional<archive::ArchivedRecord> last;
    archive::ArchiveId id{};
    archive::TreeHead tree;
    {
        // The expected id, chain and tree head are read from the archive itself, as they cannot be
        // written down beforehand. The block closes this connection before the file is changed
        // with SQL, while the values declared above outlive it.
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        // A successful status does not by itself mean that a record was found, so the optional is
        // tested too. Id 5 is the last record the fixture adds, and its chain value is the head
        // that verify prints.
        ASSERT_TRUE(archive->RecordById(5, last).Ok() && last);
        ASSERT_TRUE(archive->Id(id).Ok());
        ASSERT_TRUE(archive->TreeHeadNow(tree).Ok());
    }
    // The whole output is compared, order of lines included. The fixture adds its five records in
    // one call, hence 1 download, and saves no details, hence 0 changes. The tree head line ends
    // with the archive id, which so appears twice.
    EXPECT_EQ(out.str(), "archive id " + archive::ArchiveIdText(id) + "\n5 records intact\nhead #5:" +
                             crypto::ToHex(last->chain) + "\ntree head @" + std::to_string(tree.size) + ":" +
                             crypto::ToHex(tree.root) + "/" + archive::ArchiveIdText(id) +
                             "\n1 download and 0 details changes intact\n");
    EXPECT_EQ(err.str(), "");

    // Plain SQL goes past the archive's own code, so the stored time changes while the digests
    // kept for the record do not. Id 2 is the fixture's second frame, number 41 of AL000002, and
    // the message must name it both ways: "record 2" and "record 000041".
    archive::test::RunSql(options.archiveFile, "UPDATE record SET time = '00:00' WHERE id = 2");
    // Fresh streams for each run, so that text left by an earlier one cannot satisfy a search.
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveVerify(options, out2, err2), kExitArchive);
    EXPECT_NE(err2.str().find("damaged at record 2"), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("record 000041"), std::string::npos) << err2.str();

    // Only the path differs from the fixture's options. The message must name the file, so that a
    // mistyped path can be recognised.
    CliOptions missing = options;
    missing.archiveFile = tmp.path() / "none.sqlite";
    std::ostringstream out3, err3;
    EXPECT_EQ(RunArchiveList(missing, out3, err3), kExitArchive);
    EXPECT_NE(err3.str().find("none.sqlite"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing.archiveFile)) << "reading must not create an archive";
}

// Two ways to notice that records were cut off the end are tried in turn: first the traces within
// the file itself, then, with those traces altered, a head noted down earlier.
TEST_F(ArchiveCliTest, VerifyNamesRecordsCutOffTheEndAndChecksAReceiptsHead) {
    std::optional<archive::ArchivedRecord> last;
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        ASSERT_TRUE(archive->RecordById(5, last).Ok() && last);
    }
    // A head is "#", the record's id, ":" and the leading hex digits of its chain value. Sixteen
    // digits are enough for the command line, which refuses fifteen, so a shortened head is
    // checked here instead of the full 64 digits.
    const std::string head = "#5:" + crypto::ToHex(last->chain).substr(0, 16);
    options.heads = {head};
    std::ostringstream out, err;
    EXPECT_EQ(RunArchiveVerify(options, out, err), kExitSuccess) << err.str();
    EXPECT_NE(out.str().find("head " + head + " reached\n"), std::string::npos) << out.str();

    // The sqlite3 shell's plain delete of the last records.
    archive::test::RunSql(options.archiveFile, "DELETE FROM record WHERE id > 3");
    // Without a head from outside, verify has just the file to go by. Deleting rows leaves
    // SQLite's sqlite_sequence at 5 while the last record is now 3, and from this the range #4 to
    // #5 follows.
    options.heads.clear();
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveVerify(options, out2, err2), kExitArchive);
    // The three records that are left still verify and are reported as intact; it is the missing
    // end that makes the command fail. The line feed in front keeps a longer number ending in 3
    // from matching.
    EXPECT_NE(out2.str().find("\n3 records intact\n"), std::string::npos) << out2.str();
    EXPECT_NE(err2.str().find("records #4 to #5 are missing: the file numbered 5 records and holds none after #3"),
              std::string::npos)
        << err2.str();

    // The sequence and the download mended by hand (the download's seal
    // still tells): the receipt's head tells in any case, naming why.
    archive::test::RunSql(options.archiveFile, "UPDATE sqlite_sequence SET seq = 3 WHERE name = 'record';"
                                               "UPDATE download SET head_id = NULL, head_chain = NULL, added = 3;");
    // The head still speaks of record #5, a number kept outside the file, so setting the file's
    // own counters to 3 does not help. The message has to give both numbers, #5 asked for and #3
    // present.
    options.heads = {head};
    std::ostringstream out3, err3;
    EXPECT_EQ(RunArchiveVerify(options, out3, err3), kExitArchive);
    EXPECT_NE(err3.str().find("does not reach head " + head + ": the archive holds no record #5 (its last record "
                                                              "is #3)"),
              std::string::npos)
        << err3.str();
}

TEST_F(ArchiveCliTest, ListingsShowEveryFieldTheArchiveHolds) {
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        bool changed = false;
        // Record 4 is AL000001's record 7: licence DL00055433, officer P0007.
        ASSERT_TRUE(archive->SaveDetails(4, {u"Anna Nowak", u"ul. Polna 3, Łódź", u"A1 km 12", u"EL 4821K", u"WRD"},
                                         u"anna", changed)
                        .Ok());
    }
    options.command = Command::ArchiveList;
    // This leaves ids 4 and 5, records 7 and 8: the first with the details just saved, the second
    // without.
    options.instruments = {"AL000001"};
    std::ostringstream out, err;
    ASSERT_EQ(RunArchiveList(options, out, err), kExitSuccess) << err.str();
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        // std::getline yields no last cell when a line ends in a tab: "a\tb\t" gives only a and b.
        // The next line adds the empty third cell, without which a row with an empty QA cell would
        // come out one short.
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        if (!line.empty() && line.back() == '\t') cells.emplace_back();
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 3u);
    // Cells 0 to 6 are the line number, instrument, record number, date, time, mode and result.
    // The range taken here is 7 to 13, the end of the pair being one past it.
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 7, rows[0].begin() + 14),
              (std::vector<std::string>{"Place of test", "Vehicle plate", "Driving licence No.", "Officer No.",
                                        "Department", "Name", "Address"}));
    // Eighteen cells: the fourteen up to the address, then the archiving time, SHA-256,
    // calibration and QA. The check comes first because the ranges below would otherwise reach
    // past the end of a shorter row.
    ASSERT_EQ(rows[1].size(), 18u);
    // The details were saved as name, address, place, plate, department, but the listing puts
    // place and plate first, then licence and officer, then department, name and address. The line
    // number in cell 0 is skipped.
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].begin() + 14),
              (std::vector<std::string>{"AL000001", "000007", "08/01/2025", "07:49", "Passive", "0.259 mg/L",
                                        "A1 km 12", "EL 4821K", "DL00055433", "P0007", "WRD", "Anna Nowak",
                                        "ul. Polna 3, Łódź"}));
    // A record without details still shows its licence and officer.
    EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 7, rows[2].begin() + 14),
              (std::vector<std::string>{"", "", "DL00063352", "P0008", "", "", ""}));

    // The central archive's listings go through the same code.
    archive::ArchivedRecord central;
    // The record is built by hand with no archive behind it. Name and address stay empty, so that
    // their cells can be checked as well.
    central.instrument = u"AL000009";
    central.recordNumber = 1;
    central.license = u"DL00007919";
    central.officer = u"P0001";
    central.details.department = u"KMP";
    ListingSource source;
    // A source hands its records one by one to the function it is given and returns whether that
    // went well. This one has a single record whatever the query asks, and passes on the answer it
    // gets.
    source.forEach = [&](const archive::ListQuery&, const std::function<bool(const archive::ArchivedRecord&)>& each,
                         std::string&) { return each(central); };
    std::ostringstream out2, err2;
    options.instruments.clear();
    ASSERT_EQ(WriteListing(options, source, out2, err2), kExitSuccess);
    // After the department come three tabs: one ends its cell, one the empty name and one the
    // empty address. Empty fields keep their place, so the columns after them do not shift.
    EXPECT_NE(out2.str().find("\tDL00007919\tP0001\tKMP\t\t\t"), std::string::npos) << out2.str();
}

// A listing of the local archive is written from the records' UTF-8 texts
// (AppendListingLine); the central archive's from its records
// (ArchiveListCells). The two must give the same bytes for every record.
TEST(ArchiveListingLine, TheUtf8TextsGiveTheLineTheRecordsGive) {
    using archive::Utf8Text;
    // There are names for mode bytes 0, 1 and 2 only. The rows with 3 and 255 lie beyond them, so
    // both writers must also agree on a mode without a name.
    const TestModeTexts modes{u"Aktywny", u"Pasywny", u"Resufe"};
    const ListingModeTexts utf8Modes(modes);
    // The numbers test the padding to six digits: 0 and 7 need zeros, 123456 fits exactly, and
    // 1000000 and 16777215 are longer and must not be cut. The texts bring in what CSV has to
    // quote, what would break a line of tabs, and characters of one to four UTF-8 bytes.
    struct Case {
        const char* name;
        std::int64_t number;
        std::uint8_t mode;
        std::u16string text;         // in every text field
        std::u16string calibration;
        std::uint32_t qa;            // the test's QA reasons
    } cases[] = {
        {"plain", 7, 0, u"P0007", u"", 0},
        {"a comma and quotes", 123456, 1, u"say \"hi\", then", u"C-1", ledger::kEveryQaReason},
        {"lines", 0, 2, u"two\r\nlines", u"C, 2", ledger::QaBit(ledger::QaReason::DateUnread)},
        {"a tab", 16777215, 255, u"a\tb", u"", 0},
        {"no text", 42, 3, u"", u"", 0},
        {"other scripts", 1000000, 0, u"Łódź Müller Иван σοφία \U0001F600", u"Świadectwo", 0},
    };
    for (const Case& c : cases) {
        archive::ArchivedRecord r;
        r.instrument = u"AL" + c.text;
        r.recordNumber = c.number;
        // None of these is a real date (the first row gives "P0007/01"), so both writers have to
        // treat a text they cannot read as a date in the same way.
        r.date = c.text + u"/01";
        r.time = c.text;
        r.mode = c.mode;
        r.alcohol = c.text + u" mg/L";
        r.license = c.text;
        r.officer = c.text + u"1";
        r.archivedAt = "2026-01-05T10:00:00.000Z";
        // The row's name serves as the hashed bytes, which gives each row a digest of its own
        // without building a frame.
        const std::string digestOf = c.name;
        r.frameSha = crypto::Sha256({reinterpret_cast<const std::uint8_t*>(digestOf.data()), digestOf.size()});
        // The added letters make the five details differ from one another, so two fields swapped
        // in one writer show up as a difference. In the "no text" row they leave single letters;
        // the fields that are really empty there are the time, the licence and the calibration.
        r.details = {c.text + u"n", c.text + u"a", c.text + u"p", c.text + u"v", c.text + u"d"};
        r.calibration = c.calibration;
        r.qa = c.qa;
        // The assignments to v below pick these texts by index, 0 for the instrument up to 11 for
        // the calibration, so a text inserted here shifts those after it. The array lives to the
        // end of the loop body, past the last use of v.
        const std::string strings[] = {Utf8Text(r.instrument), Utf8Text(r.date), Utf8Text(r.time),
                                       Utf8Text(r.alcohol), Utf8Text(r.license), Utf8Text(r.officer),
                                       Utf8Text(r.details.name), Utf8Text(r.details.address),
                                       Utf8Text(r.details.place), Utf8Text(r.details.plate),
                                       Utf8Text(r.details.department), Utf8Text(r.calibration)};
        archive::RecordTextView v;
        v.instrument = strings[0];
        v.recordNumber = r.recordNumber;
        v.date = strings[1];
        v.time = strings[2];
        v.mode = r.mode;
        v.alcohol = strings[3];
        v.license = strings[4];
        v.officer = strings[5];
        v.archivedAt = r.archivedAt;
        v.frameSha = r.frameSha;
        v.name = strings[6];
        v.address = strings[7];
        v.place = strings[8];
        v.plate = strings[9];
        v.department = strings[10];
        v.calibration = strings[11];
        v.qa = r.qa;
        // Six combinations for each record. The rows 9 and 99999 stand where counting one further
        // adds a digit, so the two writers would disagree there if one of them counted from 0 and
        // the other from 1.
        for (const bool csv : {false, true})
            for (const std::size_t row : {std::size_t{0}, std::size_t{9}, std::size_t{99999}}) {
                SCOPED_TRACE(std::string(c.name) + (csv ? ", CSV" : "") + ", row " + std::to_string(row));
                // With the status worked out, and without (a source that has none).
                std::string line;
                // The status goes in ready-made as UTF-8, while ArchiveListCells works it out from
                // r.qa. AppendListingLine adds to the string it is given, so line has to start
                // empty.
                AppendListingLine(v, row, utf8Modes, Utf8Text(QaText(v.qa)), csv, line);
                EXPECT_EQ(line, ListingLine(ArchiveListCells(r, row, modes), csv));
                std::string bare;
                // The empty status text here and the false passed to ArchiveListCells below belong
                // together: both leave the status out although the record's QA reasons are set. A
                // second string is used because line already holds the first result.
                AppendListingLine(v, row, utf8Modes, {}, csv, bare);
                EXPECT_EQ(bare, ListingLine(ArchiveListCells(r, row, modes, false), csv));
            }
    }
}

// The local archive's listing, from its UTF-8 texts, against the same
// listing from its records, as the central archive's is written: plain and
// CSV, with details that need quoting and with a ledger (its certificates,
// and --not-covered).
TEST_F(ArchiveCliTest, AListingFromTheTextsIsTheListingFromTheRecords) {
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        bool changed = false;
        ASSERT_TRUE(archive->SaveDetails(4, {u"Anna \"Ania\" Nowak", u"ul. Polna 3,\nŁódź", u"A1", u"EL 4821K", u"WRD"},
                                         u"anna", changed)
                        .Ok());
        // The certificate runs through 2025 and so covers the fixture's tests of February 2025. It
        // goes to AL000002, while the details above went to a record of AL000001; the checks at
        // the end of the loop depend on that split. Its comma and its letters beyond ASCII test
        // the quoting and the conversion.
        ledger::LedgerEntry e;
        e.instrument = u"AL000002";
        e.certificate = u"C-2025/7, Łódź";
        e.date = 20250101;
        e.until = 20251231;
        std::int64_t id = 0;
        ASSERT_TRUE(archive->AddLedgerEntry(e, {}, id).Ok());
    }
    options.command = Command::ArchiveList;
    // This connection stays open while RunArchiveList opens the same file for itself. The function
    // below refers to it, so it must live as long as the source does.
    auto opened = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
    ASSERT_TRUE(opened);
    ListingSource records;
    // ForEach reports through a status, a source through a bool and a text, so the status is
    // translated here. The query is passed on unchanged; otherwise --not-covered would not reach
    // the archive.
    records.forEach = [&](const archive::ListQuery& query,
                          const std::function<bool(const archive::ArchivedRecord&)>& each, std::string& error) {
        const archive::ArchiveStatus s = opened->ForEach(query, each);
        error = s.message;
        return s.Ok();
    };
    for (const bool csv : {false, true})
        for (const bool notCovered : {false, true}) {
            SCOPED_TRACE(std::string(csv ? "CSV" : "plain") + (notCovered ? ", not covered" : ""));
            options.csv = csv;
            options.notCovered = notCovered;
            std::ostringstream fromTexts, fromRecords, err;
            // Both runs get the same options, so a difference can only come from the way the lines
            // are made.
            ASSERT_EQ(RunArchiveList(options, fromTexts, err), kExitSuccess) << err.str();
            ASSERT_EQ(WriteListing(options, records, fromRecords, err), kExitSuccess) << err.str();
            EXPECT_EQ(fromTexts.str(), fromRecords.str());
            // Equal outputs could both be wrong, so the content is checked too. With --not-covered
            // the records of AL000002 drop out and the certificate's name with them; without it
            // the name must be there. The other instrument has no certificate, so its name and
            // details appear either way.
            EXPECT_EQ(fromTexts.str().find("C-2025/7") != std::string::npos, !notCovered);
            EXPECT_NE(fromTexts.str().find("Nowak"), std::string::npos);
        }
}

TEST_F(ArchiveCliTest, ExportReplacesTheFileWholeAndAFailedOneLeavesNothingBehind) {
    const auto file = tmp.path() / "out.csv";
    // The stream is a temporary and closes at the end of the statement, so the old text is on disk
    // before the export runs.
    std::ofstream(file) << "the user's old file";
    options.command = Command::ArchiveExport;
    options.csvFile = file;
    // The search is in small letters and the archive holds "AL000001", so finding the two records
    // also shows that case is ignored.
    options.search = "al000001";
    std::ostringstream out, err;
    ASSERT_EQ(RunArchiveExport(options, out, err), kExitSuccess) << err.str();
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function and not a string.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 3), kUtf8Bom);
    // The title and two records. With the byte order mark found at the very start, nothing of the
    // old text is left in front of them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // An export that fails at its very end: the whole file is written beside
    // the target, then cannot take the place of the folder of that name.
    // The folder is left with exactly what it held before.
    const auto blocked = tmp.path() / "taken.csv";
    // A file cannot be renamed over a folder, so the failure comes at the last step, after the
    // writing itself has succeeded.
    std::filesystem::create_directory(blocked);
    auto names = [&] {  // the archive's own files (-wal, -shm) aside
        std::set<std::string> found;
        // rfind with position 0 can match only at the start of the name, so this leaves out
        // a.sqlite and its companions, which may come and go while the archive is opened and
        // closed.
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            if (entry.path().filename().string().rfind("a.sqlite", 0) != 0)
                found.insert(entry.path().filename().string());
        return found;
    };
    const std::set<std::string> before = names();
    // This also checks the first export: it has left no working file beside out.csv. The settings
    // folder "config" is named in the environment but has not been created.
    ASSERT_EQ(before, (std::set<std::string>{"out.csv", "taken.csv"}));
    options.csvFile = blocked;
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveExport(options, out2, err2), kExitOutputFailed);
    EXPECT_NE(err2.str().find("taken.csv"), std::string::npos) << err2.str();
    // Neither the half-finished file beside the target nor, by the next check, anything inside the
    // folder may remain.
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(std::filesystem::is_empty(blocked));
}


// The fixture's AL000002 holds 40, 41, 42 (13, 14 and 15/02/2025); with 44
// (17/02) and 50 (23/02) it misses 43 and 45 to 49.
TEST_F(ArchiveCliTest, LedgerCommandsPrintExactlyAndRefuseBadEntries) {
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        archive::test::AddAll(*archive, {MakeSampleFrame(44, "AL000002"), MakeSampleFrame(50, "AL000002")});
    }
    // The commands share one signature, so a function pointer is enough to run them all. Both
    // texts are replaced on every call, so a check always sees the output of the latest command
    // alone.
    auto run = [&](int (*command)(const CliOptions&, std::ostream&, std::ostream&), const CliOptions& o,
                   std::string& out, std::string& err) {
        std::ostringstream o1, e1;
        const int rc = command(o, o1, e1);
        out = o1.str();
        err = e1.str();
        return rc;
    };
    std::string out, err;
    CliOptions gaps = options;
    gaps.command = Command::ArchiveGaps;
    gaps.instruments = {"AL000002"};
    ASSERT_EQ(run(RunArchiveGaps, gaps, out, err), kExitSuccess) << err;
    // A single missing number is printed alone and a run as first and last. Of the 11 numbers from
    // 40 to 50 the archive holds 5, which leaves the 6 shown here.
    EXPECT_EQ(out, "000043\n000045-000049\n");
    gaps.instruments = {"AL000001"};
    ASSERT_EQ(run(RunArchiveGaps, gaps, out, err), kExitSuccess) << err;
    // 7 and 8 follow each other, so there is nothing to print and the command still succeeds. An
    // instrument the archive does not know is a usage error instead, which tells a mistyped number
    // from one without gaps.
    EXPECT_EQ(out, "");
    gaps.instruments = {"AL000003"};
    EXPECT_EQ(run(RunArchiveGaps, gaps, out, err), kExitUsage);
    EXPECT_NE(err.find("holds no records of instrument AL000003"), std::string::npos) << err;

    // A scan kept with the certificate.
    const std::filesystem::path scan = tmp.path() / "certificate.pdf";
    std::ofstream(scan, std::ios::binary) << "%PDF-1.4 certificate";
    CliOptions add = options;
    add.command = Command::ArchiveCalibrationAdd;
    add.instruments = {"AL000002"};
    add.certificate = "C-1";
    add.issuedBy = "Metrology lab";
    // Two days only, 14 and 15/02. Of the tests on 13, 14, 15, 17 and 23/02 this covers 41 and 42,
    // each on a boundary day, so the listing further down shows that both end days count.
    add.calibratedOn = 20250214;
    add.validUntil = 20250215;
    add.scanFile = scan;
    ASSERT_EQ(run(RunCalibrationAdd, add, out, err), kExitSuccess) << err;
    EXPECT_EQ(out, "ledger entry 1 added\n");

    // Refused, each with exit 2 and nothing stored.
    struct Refusal {
        const char* name;
        CliOptions options;
    };
    // Each refusal starts as a copy of the entry just accepted and spoils one field, so it has a
    // single cause. The options are filled in by hand and do not pass the command line's checks;
    // RunCalibrationAdd has to notice the mistakes itself.
    std::vector<Refusal> refusals;
    refusals.push_back({"an unknown instrument", add});
    refusals.back().options.instruments = {"AL000009"};
    refusals.push_back({"valid until before calibrated", add});
    // One day before the calibration date of 20250214, the smallest step that puts the two dates
    // the wrong way round.
    refusals.back().options.validUntil = 20250213;
    refusals.push_back({"a scan that cannot be read", add});
    refusals.back().options.scanFile = tmp.path() / "missing.pdf";
    refusals.push_back({"a scan that is a folder", add});
    refusals.back().options.scanFile = tmp.path();
    refusals.push_back({"superseding no entry", add});
    // Entry 1 is the only one in the ledger at this point, so there is no 7 to supersede.
    refusals.back().options.supersedes = 7;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(run(RunCalibrationAdd, r.options, out, err), kExitUsage) << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(err.empty());
    }
    // Built from the fixture's options and not from the calibration's, so no certificate or scan
    // comes along. No end date is set, and the custody list shows an empty To cell for it later.
    CliOptions custody = options;
    custody.command = Command::ArchiveCustodyAdd;
    custody.instruments = {"AL000001"};
    custody.holder = "Patrol 7";
    custody.fromDate = 20250101;
    ASSERT_EQ(run(RunCustodyAdd, custody, out, err), kExitSuccess) << err;
    // The number follows directly on entry 1: the five refusals have used up none.
    EXPECT_EQ(out, "ledger entry 2 added\n");
    {
        // Nothing of the refused entries is there.
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        std::vector<ledger::LedgerEntry> entries;
        // The empty instrument asks for the entries of all of them; the two found belong to
        // different instruments.
        ASSERT_TRUE(archive->LedgerEntries({}, entries).Ok());
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_TRUE(archive->Verify().intact);
    }

    CliOptions list = options;
    list.command = Command::ArchiveCalibrationList;
    ASSERT_EQ(run(RunCalibrationList, list, out, err), kExitSuccess) << err;
    std::istringstream lines(out);
    std::string title, row, rest;
    std::getline(lines, title);
    std::getline(lines, row);
    EXPECT_FALSE(std::getline(lines, rest));  // custody is no calibration
    EXPECT_EQ(title, "Entry\tInstrument\tCertificate\tIssued by\tCalibrated\tValid until\tNotes\tSupersedes\t"
                     "Superseded by\tScan\tScan SHA-256\tEntered\tEntered by");
    // The digest is taken of the bytes written out here and not read back from the file, so it
    // checks independently that the scan was stored as it was. These are the same 20 characters
    // that went into certificate.pdf.
    const std::string sha = crypto::ToHex(crypto::Sha256(std::vector<std::uint8_t>(
        {'%', 'P', 'D', 'F', '-', '1', '.', '4', ' ', 'c', 'e', 'r', 't', 'i', 'f', 'i', 'c', 'a', 't', 'e'})));
    const std::string expected = "1\tAL000002\tC-1\tMetrology lab\t2025-02-14\t2025-02-15\t\t\t\tcertificate.pdf\t" +
                                 sha + "\t";
    // The three empty cells before the scan are the notes and the two supersedes columns. The
    // comparison stops at the tab after the digest, because the next cell is the time of entry,
    // which cannot be known beforehand; the last cell is checked on its own.
    EXPECT_EQ(row.substr(0, expected.size()), expected);
    EXPECT_EQ(row.substr(row.rfind('\t') + 1), ToUtf8(UserAccountName()));  // who, as the details history says

    // The overview: today every certificate of 2025 has ended.
    std::vector<archive::ArchivedRecord> records;
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        ASSERT_TRUE(archive->List({}, records).Ok());
    }
    std::map<std::u16string, std::string> lastArchived;
    // The times are texts such as 2026-01-05T10:00:00.000Z, where alphabetical order is the order
    // in time, so std::max finds the latest. An instrument met for the first time starts with an
    // empty text, which sorts before any time. AL000002 needs this, as its records came in two
    // additions.
    for (const auto& r : records) lastArchived[r.instrument] = std::max(lastArchived[r.instrument], r.archivedAt);
    CliOptions instruments = options;
    instruments.command = Command::ArchiveInstruments;
    // AL000002's missing count is 50 - 40 + 1 = 11 numbers less 5 records, 6 in all. Its
    // certificate ended on 15/02/2025, so its state does not depend on the day the test runs.
    ASSERT_EQ(run(RunArchiveInstruments, instruments, out, err), kExitSuccess) << err;
    // Then the QA columns: the instrument's reasons today (its calibration
    // alone: the officer is the test's), none to change, no register.
    EXPECT_EQ(out, "Instrument\tRecords\tLowest\tHighest\tMissing\tFirst test\tLast test\tLast download\t"
                   "Calibration\tQA today\tQA next\tModel\tSerial\tFirmware\tLocation\n"
                   "AL000001\t2\t000007\t000008\t0\t2025-01-08\t2025-01-09\t" + lastArchived[u"AL000001"] +
                       "\tno calibration on record\tno calibration on record\t\t\t\t\t\n"
                   "AL000002\t5\t000040\t000050\t6\t2025-02-13\t2025-02-23\t" + lastArchived[u"AL000002"] +
                       "\texpired on 2025-02-15 (C-1)\tcalibration expired\t\t\t\t\t\n");
    instruments.csv = true;
    ASSERT_EQ(run(RunArchiveInstruments, instruments, out, err), kExitSuccess) << err;
    EXPECT_EQ(out.substr(0, 3), kUtf8Bom);
    EXPECT_NE(out.find("\r\nAL000002,5,000040,000050,6,2025-02-13,2025-02-23,"), std::string::npos) << out;

    // The listing names the certificate of 41 and 42 only; --not-covered
    // lists the others.
    CliOptions listing = options;
    listing.command = Command::ArchiveList;
    listing.instruments = {"AL000002"};
    // The function changes the shared listing options on each call, and the archive is read anew
    // each time. It is used again after the out-of-service entry to see what that changed.
    auto numbersAndCertificates = [&](bool notCovered) {
        listing.notCovered = notCovered;
        std::ostringstream o, e;
        EXPECT_EQ(RunArchiveList(listing, o, e), kExitSuccess) << e.str();
        std::vector<std::string> got;
        std::istringstream in(o.str());
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.substr(line.size() - 15), "\tCalibration\tQA");
        while (std::getline(in, line)) {
            // The certificate is the last but one cell, before the QA status.
            const std::size_t qa = line.rfind('\t');
            // The search starts just before the last tab and so finds the one in front of the
            // certificate. With an empty certificate the two tabs are neighbours and the text
            // between them has length 0.
            const std::size_t certificate = line.rfind('\t', qa - 1);
            // Position 11 is where the record number starts: one digit, a tab, eight characters of
            // instrument and another tab. This holds only while the listing has fewer than ten
            // rows and the instrument names have eight characters.
            got.push_back(line.substr(0, line.find('\t')) + " " + line.substr(11, 6) + " " +
                          line.substr(certificate + 1, qa - certificate - 1));
        }
        return got;
    };
    EXPECT_EQ(numbersAndCertificates(false),
              (std::vector<std::string>{"1 000040 ", "2 000041 C-1", "3 000042 C-1", "4 000044 ", "5 000050 "}));
    // The line numbers count the rows shown, so 000044 is number 4 in the full listing and number
    // 2 here.
    EXPECT_EQ(numbersAndCertificates(true), (std::vector<std::string>{"1 000040 ", "2 000044 ", "3 000050 "}));

    // Out of service from 15/02: the test of that day (42) is no longer
    // covered, though its certificate still ran.
    CliOptions check = options;
    check.command = Command::ArchiveCheckAdd;
    check.instruments = {"AL000002"};
    check.checkKind = ledger::CheckKind::OutOfService;
    // 15/02 is the day of test 42 and the last day of the certificate. The day itself counts as
    // out of service, while 41 of the day before keeps its certificate.
    check.checkOn = 20250215;
    check.result = "fails the 0.400 check";
    check.reference = "Lot 17";
    check.referenceExpiry = 20251231;
    check.issuedBy = "Sgt Nowak";
    ASSERT_EQ(run(RunCheckAdd, check, out, err), kExitSuccess) << err;
    EXPECT_EQ(out, "ledger entry 3 added\n");
    EXPECT_EQ(numbersAndCertificates(false),
              (std::vector<std::string>{"1 000040 ", "2 000041 C-1", "3 000042 ", "4 000044 ", "5 000050 "}));
    // The same entry with an instrument the archive does not hold: checks are refused for this
    // just as calibrations are, and the message names the instrument.
    check.instruments = {"AL000009"};
    EXPECT_EQ(run(RunCheckAdd, check, out, err), kExitUsage);
    EXPECT_NE(err.find("AL000009"), std::string::npos) << err;

    // Each kind lists its own entries with its own columns.
    auto withoutWhoAndWhen = [](const std::string& text) {
        std::string kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Time and user are the last two cells, so cutting twice at the last tab removes them,
            // from the title line as well. A row whose scan cells are empty keeps the tabs before
            // those, which is why the expected rows end in tabs. A line needs at least two tabs,
            // or erase would throw.
            for (int cut = 0; cut < 2; ++cut) line.erase(line.rfind('\t'));
            kept += line + "\n";
        }
        return kept;
    };
    CliOptions checks = options;
    checks.command = Command::ArchiveCheckList;
    ASSERT_EQ(run(RunCheckList, checks, out, err), kExitSuccess) << err;
    EXPECT_EQ(withoutWhoAndWhen(out),
              "Entry\tInstrument\tKind\tOn\tResult\tReference\tReference expiry\tBy\tFound\tVerdict\tUse\tNotes\t"
              "Supersedes\tSuperseded by\tScan\tScan SHA-256\n"
              "3\tAL000002\tout-of-service\t2025-02-15\tfails the 0.400 check\tLot 17\t2025-12-31\tSgt Nowak\t\t\t\t\t"
              "\t\t\t\n");
    CliOptions custodies = options;
    custodies.command = Command::ArchiveCustodyList;
    custodies.instruments = {"AL000001"};
    ASSERT_EQ(run(RunCustodyList, custodies, out, err), kExitSuccess) << err;
    EXPECT_EQ(withoutWhoAndWhen(out),
              "Entry\tInstrument\tHolder\tFrom\tTo\tNotes\tSupersedes\tSuperseded by\tScan\tScan SHA-256\n"
              "2\tAL000001\tPatrol 7\t2025-01-01\t\t\t\t\t\t\n");
    // This instrument has a calibration and a check by now but no custody, so the list is the
    // title line alone and still a success.
    custodies.instruments = {"AL000002"};
    ASSERT_EQ(run(RunCustodyList, custodies, out, err), kExitSuccess) << err;
    EXPECT_EQ(withoutWhoAndWhen(out),
              "Entry\tInstrument\tHolder\tFrom\tTo\tNotes\tSupersedes\tSuperseded by\tScan\tScan SHA-256\n");

    // A correction without --file keeps the corrected certificate's scan;
    // one with a file of its own takes that.
    CliOptions correction = add;
    correction.certificate = "C-1a";
    // The copy still names the first scan file; it has to be cleared for the correction to count
    // as one without --file.
    correction.scanFile.clear();
    correction.supersedes = 1;
    ASSERT_EQ(run(RunCalibrationAdd, correction, out, err), kExitSuccess) << err;
    EXPECT_EQ(out, "ledger entry 4 added\n");
    const std::filesystem::path other = tmp.path() / "again.pdf";
    std::ofstream(other, std::ios::binary) << "%PDF-1.4 again";
    correction.certificate = "C-1b";
    correction.scanFile = other;
    // This corrects the correction, so the entries form a chain: 4 replaces 1, and 5 replaces 4.
    correction.supersedes = 4;
    ASSERT_EQ(run(RunCalibrationAdd, correction, out, err), kExitSuccess) << err;
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        std::vector<ledger::LedgerEntry> entries;
        ASSERT_TRUE(archive->LedgerEntries(u"AL000002", entries).Ok());
        std::map<std::int64_t, ledger::LedgerEntry> byId;
        for (const auto& e : entries) byId[e.id] = e;
        // byId[...] would create an empty entry for an id that is not there and the comparisons
        // below would then speak of nothing, so the two new ids are checked first. Entry 4 must be
        // returned although 5 has superseded it.
        ASSERT_EQ(byId.count(4), 1u);
        ASSERT_EQ(byId.count(5), 1u);
        EXPECT_EQ(byId[4].scanSha, byId[1].scanSha);
        EXPECT_EQ(byId[4].scanName, u"certificate.pdf");
        EXPECT_NE(byId[5].scanSha, byId[1].scanSha);
        EXPECT_EQ(byId[5].scanName, u"again.pdf");
        std::vector<std::uint8_t> kept;
        // The digest is optional and is tested before it is used. Reading the scan through entry 4
        // shows that the stored file can be fetched by the correction's own digest, not just that
        // the two digests agree.
        ASSERT_TRUE(byId[4].scanSha && archive->LedgerScan(*byId[4].scanSha, kept).Ok());
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "%PDF-1.4 certificate");
        EXPECT_TRUE(archive->Verify().intact);
    }
}


TEST(DownloadReceiptText, NamesTheRangeAndTheNewGaps) {
    // The receipt's text is made from this structure alone, so it is filled in by hand with no
    // archive or download behind it.
    archive::DownloadReceipt r;
    r.downloadId = 4;
    r.instrument = u"AL000001";
    r.received = 6;
    r.added = 3;
    r.firstNumber = 3;
    r.lastNumber = 14;
    // Gaps are pairs of first and last number, both included. {5, 5} is printed as the single
    // 000005 and {7, 13} as 000007-000013.
    r.newGaps = {{5, 5}, {7, 13}};
    r.head = {9, {}};
    const std::string text = ReceiptText(r);
    // Only the first line is compared, so what the receipt says on later lines is left open here.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "quillet-cli: receipt: download 4 of AL000001, 6 record(s) received, 3 new, record numbers 000003 to "
              "000014, new gaps 000005, 000007-000013");
}

}  // namespace
}  // namespace quillet::cli
