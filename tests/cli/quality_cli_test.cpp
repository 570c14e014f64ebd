// quillet-cli's commands of the quality-assurance programme: their command
// lines, what they keep and list, the QA column and filter of the listings,
// and archive ledger import: a file of each kind kept exactly as the typed
// commands keep its rows, every kind of bad row and bad file, a mixed file
// with and without --skip-bad, and --dry-run.
#include "tests/cli/archive_cli_fixture.h"

#include "archive/chain.h"
#include "cli/archive_command.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/ledger_command.h"
#include "cli/ledger_import.h"
#include "lang/text_codec.h"
#include "ledger/quality.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillet::cli {
namespace {

// Runs quillet-cli's quality commands inside the test process and compares exit status, output and
// error text with what is expected. A command line is parsed and then run on the fixture's
// archive, and a mistake in the line comes back in the same form as a refusal by the command. The
// archive is the state the steps of a test share: entries are numbered as they are added, and
// later listings and refusals depend on them, so steps cannot change places. The import tests also
// read the entries back from the archive, so that "nothing was stored" is checked there and not
// just in the message. The tests of the parser and of the import's columns need no archive.
struct CliRun {
    int exit = 0;
    std::string out, err;
};

// Runs the command line `args` as quillet-cli would, on the fixture's archive.
CliRun Cli(std::vector<std::string> args, const std::filesystem::path& archiveFile) {
    // The list is a copy, so the caller's words stay as they were and can be used again. The path
    // goes in as one --archive=... argument, so blanks in it do no harm. Commands run through here
    // have to be ones that take --archive.
    args.push_back("--archive=" + archiveFile.string());
    const ParseResult parsed = ParseCommandLine(args);
    CliRun r;
    if (!parsed.ok()) {
        // A line that does not parse does not reach RunCommand. Its error is kept bare, without
        // the "quillet-cli: " that stands before the messages a command writes itself, so the two
        // kinds have to be compared differently.
        r.exit = kExitUsage;
        r.err = parsed.error;
        return r;
    }
    std::ostringstream out, err;
    // The two streams stand in for standard output and standard error, and their texts are read
    // once the command has returned.
    r.exit = RunCommand(Invocation{parsed.options, out, err, {}, {}, {}});
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(QualityCommandLine, TheCommandsAndTheirMistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // "": it reads
    };
    // Some cases lie just past a limit: --off 2026-01-31 is one day before --on 2026-02-01, and
    // 2025-12-32 has the form of a date but is no day. "0,405" reads because a comma may stand for
    // the decimal point. "Failed-Check" is refused because the names of the reasons are matched in
    // lower case, and "--qa-problems --csv" reads because the reason may be left out.
    const Case cases[] = {
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "5%", "--expires", "2026-12-31", "--kind", "dry-gas", "--on", "2026-01-01", "--off", "2026-06-30",
          "--uses", "50", "--unit", "mg/L", "--certificate", "CoA 1", "--file", "s.pdf", "--notes", "n"},
         ""},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "5%", "--expires", "2026-12-31", "--kind", "accuracy"},
         "--kind needs wet-bath or dry-gas: accuracy"},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.4 mg/L", "--tolerance",
          "5%", "--expires", "2026-12-31"},
         "--target needs a number such as 0.400 (six digits at most each side of the point): 0.4 mg/L"},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "105%", "--expires", "2026-12-31"},
         "--tolerance needs a number in the target's unit (0.010) or a percentage of it (5%): 105%"},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "0.01", "--expires", "2026-12-31", "--uses", "0"},
         "--uses needs the number of checks the standard allows (1 or more): 0"},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "0.01", "--expires", "2026-12-31", "--on", "2026-02-01", "--off", "2026-01-31"},
         "--off is before --on"},
        {{"archive", "standard", "add", "--instrument", "A", "--lot", "L-1", "--target", "0.400", "--tolerance",
          "0.01"},
         "archive standard add needs --expires YYYY-MM-DD"},
        {{"archive", "check", "add", "--instrument", "A", "--kind", "accuracy", "--on", "2026-01-05", "--standard",
          "L-1", "--found", "0,405", "--verdict", "pass"},
         ""},
        {{"archive", "check", "add", "--instrument", "A", "--kind", "accuracy", "--on", "2026-01-05", "--standard",
          "L-1"},
         "--standard LOT needs --found VALUE"},
        {{"archive", "check", "add", "--instrument", "A", "--kind", "accuracy", "--on", "2026-01-05", "--standard",
          "L-1", "--found", "0.4", "--verdict", "ok"},
         "--verdict needs pass or fail: ok"},
        {{"archive", "check", "add", "--instrument", "A", "--kind", "accuracy", "--on", "2026-01-05", "--standard",
          "L-1", "--found", "0.4", "--reference", "Lot 7"},
         "--standard LOT and --found VALUE and --reference TEXT exclude each other"},
        {{"archive", "operator", "add", "--officer", "P0001", "--certificate", "OC-1", "--from", "2026-01-01",
          "--until", "2027-12-31", "--name", "Anna Kos"},
         ""},
        {{"archive", "operator", "add", "--officer", "P0001", "--certificate", "OC-1", "--from", "2026-01-01",
          "--until", "2025-12-31"},
         "--until is before --from"},
        {{"archive", "operator", "add", "--officer", "P0001", "--certificate", "OC-1", "--from", "2026-01-01"},
         "archive operator add needs --until YYYY-MM-DD"},
        {{"archive", "operator", "add", "--instrument", "A", "--officer", "P0001", "--certificate", "OC-1", "--from",
          "2026-01-01", "--until", "2026-12-31"},
         "--instrument goes with "},
        {{"archive", "operator", "suspend", "--officer", "P0001", "--on", "2026-03-01"}, ""},
        {{"archive", "operator", "reinstate", "--officer", "P0001", "--on", "2026-03-10"}, ""},
        {{"archive", "operator", "list", "--due"}, ""},
        {{"archive", "instrument", "set", "--instrument", "A", "--model", "Model 9", "--in-service", "2025-12-01"},
         ""},
        {{"archive", "instrument", "set", "--instrument", "A", "--in-service", "2025-12-32"},
         "--in-service needs a date as YYYY-MM-DD: 2025-12-32"},
        {{"archive", "ledger", "import", "f.csv", "--kind", "standard", "--dry-run", "--skip-bad"}, ""},
        {{"archive", "ledger", "import", "--kind", "standard"}, "archive ledger import needs FILE.csv"},
        {{"archive", "ledger", "import", "f.csv", "--kind", "standards"},
         "--kind needs calibration, check, custody, standard, operator or instrument: standards"},
        {{"archive", "ledger", "import", "f.csv"}, "archive ledger import needs --kind KIND"},
        {{"archive", "list", "--qa-problems"}, ""},
        {{"archive", "list", "--qa-problems", "--csv"}, ""},
        {{"archive", "list", "--qa-problems", "failed-check", "--qa-problems=operator-suspended"}, ""},
        {{"archive", "list", "--qa-problems", "Failed-Check"}, "--qa-problems takes no reason or one of "},
        {{"archive", "stats", "--by", "month", "--qa-problems", "no-recent-check"}, ""},
        {{"archive", "export", "--csv", "a.csv", "--qa-problems"}, ""},
        {{"archive", "verify", "--qa-problems"}, "--qa-problems goes with "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ParseResult r = ParseCommandLine(c.args);
        // The first character decides: an empty text ends at once, which marks a line that has to
        // read.
        if (!*c.error) {
            EXPECT_TRUE(r.ok()) << r.error;
        } else {
            // Only the beginning is compared, so a case such as "--instrument goes with " need not
            // repeat the list of commands. An error shorter than the expected text gives a shorter
            // piece and fails as a plain mismatch.
            EXPECT_EQ(r.error.substr(0, std::string(c.error).size()), c.error);
        }
    }
    // The reasons as the options keep them.
    ParseResult r = ParseCommandLine({"archive", "list", "--qa-problems"});
    // Without a reason the option stands for all of them.
    EXPECT_EQ(r.options.qaProblems, ledger::kEveryQaReason);
    r = ParseCommandLine({"archive", "list", "--qa-problems", "failed-check", "--qa-problems=operator-suspended"});
    // Each reason is one bit and a repeated option adds its own, whether the value follows a blank
    // or an equals sign. If the later one replaced the earlier, only operator-suspended would be
    // left.
    EXPECT_EQ(r.options.qaProblems, ledger::QaBit(ledger::QaReason::FailedCheck) |
                                        ledger::QaBit(ledger::QaReason::OperatorSuspended));
    r = ParseCommandLine({"archive", "check", "add", "--instrument", "A", "--kind", "accuracy", "--on", "2026-01-05",
                          "--standard", "L-1", "--found", "0,405", "--verdict", "fail"});
    // --kind is read by the command it belongs to: here "accuracy" becomes a kind of check, and
    // for ledger import below "instrument" becomes the ledger kind Register.
    EXPECT_EQ(r.options.checkKind, ledger::CheckKind::AccuracyCheck);
    EXPECT_EQ(r.options.verdictPassed, false);
    r = ParseCommandLine({"archive", "ledger", "import", "f.csv", "--kind", "instrument"});
    EXPECT_EQ(r.options.importFile, "f.csv");
    EXPECT_EQ(r.options.importKind, ledger::LedgerKind::Register);
}

// Lines of `text` with the last two cells (who entered it, when) cut off.
std::string WithoutWhoAndWhen(const std::string& text) {
    std::string kept;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Each pass cuts from the last tab on: "a, b, who, when" in four cells becomes three, then
        // "a, b". The heading line loses its two cells as well, so the expected headings end at
        // "Scan SHA-256". A line needs at least two tabs, since erase throws when rfind finds
        // none.
        for (int cut = 0; cut < 2; ++cut) line.erase(line.rfind('\t'));
        kept += line + "\n";
    }
    return kept;
}

// The fixture's AL000002 tested on 13, 14 and 15 February 2025 by officers
// P0040 to P0042; AL000001 on 8 and 9 January by P0007 and P0008.
TEST_F(ArchiveCliTest, TheQaCommandsKeepListAndRefuse) {
    const auto file = options.archiveFile;
    const auto scan = tmp.path() / "printout.pdf";
    // The unnamed stream is closed at the end of the statement, so the scan is complete before a
    // command reads it.
    std::ofstream(scan, std::ios::binary) << "%PDF-1.4 printout";
    // This becomes entry 1, and the numbers expected further down count on from it: 2 for the
    // standard, 3 and 4 for the checks, 5 and 6 for the operator, 7 for the register. A command
    // put in between would shift them.
    CliRun r = Cli({"archive", "calibration", "add", "--instrument", "AL000002", "--certificate", "C-1", "--calibrated",
                 "2025-01-01", "--valid-until", "2025-12-31"},
                file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // The standard passes readings from 0.390 to 0.410 and allows two checks. The two checks kept
    // below use it up exactly.
    r = Cli({"archive", "standard", "add", "--instrument", "AL000002", "--lot", "L-1", "--target", "0.400",
             "--tolerance", "0.010", "--expires", "2025-12-31", "--uses", "2", "--unit", "mg/L", "--on",
             "2025-01-01", "--by", "Solutions Ltd"},
            file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "ledger entry 2 added\n");
    // 0.41 lies exactly 0.010 above 0.400, so this pins the limit itself as a pass.
    r = Cli({"archive", "check", "add", "--instrument", "AL000002", "--kind", "accuracy", "--on", "2025-02-13",
             "--standard", "L-1", "--found", "0.41", "--verdict", "pass", "--file", scan.string()},
            file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "ledger entry 3 added: passed: 0.41 within 0.010 of 0.400\n");
    // A verdict the standard contradicts is refused, and nothing is kept.
    r = Cli({"archive", "check", "add", "--instrument", "AL000002", "--kind", "accuracy", "--on", "2025-02-14",
             "--standard", "L-1", "--found", "0.389", "--verdict", "pass"},
            file);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_NE(r.err.find("it failed: 0.389 is not within 0.010 of 0.400, not passed as stated"), std::string::npos)
        << r.err;
    r = Cli({"archive", "check", "add", "--instrument", "AL000002", "--kind", "accuracy", "--on", "2025-02-14",
             "--standard", "L-9", "--found", "0.4"},
            file);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_NE(r.err.find("holds no standard of lot L-9"), std::string::npos) << r.err;
    // The refused reading again, now without a verdict: the result is worked out from the
    // standard, and a failed check is an entry like others, with exit status success. That it gets
    // number 4 shows that neither refusal took a number.
    r = Cli({"archive", "check", "add", "--instrument", "AL000002", "--kind", "accuracy", "--on", "2025-02-14",
             "--standard", "L-1", "--found", "0.389"},
            file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "ledger entry 4 added: failed: 0.389 not within 0.010 of 0.400\n");
    r = Cli({"archive", "operator", "add", "--officer", "P0040", "--certificate", "OC-40", "--from", "2025-01-01",
             "--until", "2025-12-31", "--name", "Anna Kos"},
            file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // Suspended from 13 February, the very day P0040 tested, so the listing below also shows that
    // a suspension counts from its first day.
    r = Cli({"archive", "operator", "suspend", "--officer", "P0040", "--on", "2025-02-13", "--notes", "inquiry"}, file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // The register entry holds from 1 January but puts the instrument in service on 14 February,
    // which leaves the test of 13 February before that day.
    r = Cli({"archive", "instrument", "set", "--instrument", "AL000002", "--on", "2025-01-01", "--model", "Model 9",
             "--serial", "SN-1", "--in-service", "2025-02-14"},
            file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;

    // Each kind's list, with its own columns.
    r = Cli({"archive", "standard", "list"}, file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // No --kind was typed, so "wet-bath" is what a standard gets by default. The passed and the
    // failed check both count as uses, the refused ones do not, which gives 2 used of 2 allowed.
    EXPECT_EQ(WithoutWhoAndWhen(r.out),
              "Entry\tInstrument\tLot\tKind\tCertificate\tTarget\tUnit\tTolerance\tExpires\tOn\tOff\tUses allowed\tUsed\t"
              "Supplier\tNotes\tSupersedes\tSuperseded by\tScan\tScan SHA-256\n"
              "2\tAL000002\tL-1\twet-bath\t\t0.400\tmg/L\t0.010\t2025-12-31\t2025-01-01\t\t2\t2\tSolutions Ltd\t\t\t\t\t\n");
    r = Cli({"archive", "check", "list", "--instrument", "AL000002"}, file);
    const std::string printout = "%PDF-1.4 printout";
    // The expected hash is worked out from the bytes written above, so the two texts have to stay
    // the same. The list shows the scan by its file name alone, without the folder.
    const std::string scanSha = crypto::ToHex(crypto::Sha256(std::vector<std::uint8_t>(printout.begin(), printout.end())));
    // The use is counted per check in order, "1 of 2" and then "2 of 2". The second row says
    // "fail" although no verdict was typed with it.
    EXPECT_EQ(WithoutWhoAndWhen(r.out),
              "Entry\tInstrument\tKind\tOn\tResult\tReference\tReference expiry\tBy\tFound\tVerdict\tUse\tNotes\t"
              "Supersedes\tSuperseded by\tScan\tScan SHA-256\n"
              "3\tAL000002\taccuracy-check\t2025-02-13\t\tL-1\t\t\t0.41\tpass\t1 of 2\t\t\t\tprintout.pdf\t" + scanSha + "\n"
              "4\tAL000002\taccuracy-check\t2025-02-14\t\tL-1\t\t\t0.389\tfail\t2 of 2\t\t\t\t\t\n");
    r = Cli({"archive", "operator", "list"}, file);
    // A suspension has no span of its own: the day given with --on stands under From, and Until
    // stays empty.
    EXPECT_EQ(WithoutWhoAndWhen(r.out),
              "Entry\tOfficer\tEvent\tCertificate\tName\tFrom\tUntil\tNotes\tSupersedes\tSuperseded by\tScan\t"
              "Scan SHA-256\n"
              "5\tP0040\tcertificate\tOC-40\tAnna Kos\t2025-01-01\t2025-12-31\t\t\t\t\t\n"
              "6\tP0040\tsuspended\t\t\t2025-02-13\t\tinquiry\t\t\t\t\n");
    r = Cli({"archive", "instrument", "list"}, file);
    EXPECT_EQ(WithoutWhoAndWhen(r.out),
              "Entry\tInstrument\tOn\tModel\tSerial\tFirmware\tLocation\tIn service since\tNotes\tSupersedes\t"
              "Superseded by\tScan\tScan SHA-256\n"
              "7\tAL000002\t2025-01-01\tModel 9\tSN-1\t\t\t2025-02-14\t\t\t\t\t\n");

    // The listing's QA column, by hand: 40 (13/02) before the in-service day,
    // by a suspended officer; 41 (14/02) after the failed check, by an officer
    // not on record; 42 (15/02) likewise.
    r = Cli({"archive", "list", "--instrument", "AL000002"}, file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    std::vector<std::string> qa;
    std::istringstream lines(r.out);
    std::string line;
    // Takes the heading line away, so that one QA cell per test is left.
    std::getline(lines, line);
    while (std::getline(lines, line)) qa.push_back(line.substr(line.rfind('\t') + 1));
    // The check that failed on 14 February already marks the test of that same day, but not the
    // one of the day before. Several reasons stand in one cell, parted by "; ". Two uses of two
    // are not a problem yet, so no test is marked for a standard used up.
    EXPECT_EQ(qa, (std::vector<std::string>{"instrument out of service; operator suspended",
                                            "after a failed accuracy check; operator not on record",
                                            "after a failed accuracy check; operator not on record"}));
    r = Cli({"archive", "list", "--qa-problems", "operator-suspended"}, file);
    // Line ends are counted, the heading's included: 2 means one test was listed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("\t000040\t"), std::string::npos) << r.out;
    r = Cli({"archive", "list", "--qa-problems", "failed-check", "--qa-problems", "standard-used-up"}, file);
    // Several reasons are joined by "or": the two tests after the failed check are listed though
    // neither has a used-up standard. Joined by "and", the list would be empty.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // AL000001 has no ledger: every one of its tests has a problem, none fails a check.
    r = Cli({"archive", "list", "--qa-problems", "--instrument", "AL000001"}, file);
    // The heading and the instrument's two tests.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    // The overview: the instrument's reasons today and the register.
    r = Cli({"archive", "instruments"}, file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // The overview judges by today and the listing by the day of each test, so the calibration
    // valid until 2025-12-31 is named as expired here and not there.
    EXPECT_NE(r.out.find("\tcalibration expired; after a failed accuracy check\t\tModel 9\tSN-1\t\t\n"),
              std::string::npos)
        << r.out;
}

// An officer certified until a week from today runs out within the due days.
TEST_F(ArchiveCliTest, TheOperatorsWhoseCertificatesRunOut) {
    const auto file = options.archiveFile;
    // The days are counted from the clock because the command compares with today; fixed dates
    // would hold for a while and then fail. Seven days ahead lies within the days that count as
    // due and sixty lies beyond them. Both certificates began thirty days ago, so they are in
    // force.
    const std::int32_t today = TodayLocal();
    const std::string soon = calendar::IsoDayText(calendar::AddDays(today, 7));
    const std::string later = calendar::IsoDayText(calendar::AddDays(today, 60));
    const std::string from = calendar::IsoDayText(calendar::AddDays(today, -30));
    ASSERT_EQ(Cli({"archive", "operator", "add", "--officer", "P0007", "--certificate", "OC-7", "--from", from,
                   "--until", soon, "--name", "Ewa"},
                  file)
                  .exit,
              kExitSuccess);
    ASSERT_EQ(Cli({"archive", "operator", "add", "--officer", "P0008", "--certificate", "OC-8", "--from", from,
                   "--until", later},
                  file)
                  .exit,
              kExitSuccess);
    CliRun r = Cli({"archive", "operator", "list", "--due"}, file);
    ASSERT_EQ(r.exit, kExitSuccess) << r.err;
    // The whole output is compared, so P0008 with sixty days left must not appear.
    EXPECT_EQ(r.out, "Officer\tName\tCertificate\tValid until\tDays left\nP0007\tEwa\tOC-7\t" + soon + "\t7\n");
    r = Cli({"archive", "instruments"}, file);
    // The reminder goes to standard error and leaves the table on standard output as it is.
    // Comparing the whole text shows that the later certificate brings no line of its own.
    EXPECT_EQ(r.err, "quillet-cli: the operator certificate OC-7 of officer P0007 (Ewa) runs out on " + soon + "\n");
}

// --- archive ledger import -------------------------------------------------

void Write(const std::filesystem::path& file, const std::string& text) {
    // Binary mode keeps line ends, the byte order mark and odd bytes exactly as a test spells
    // them. A file already there is overwritten, which lets a loop use one name again and again.
    std::ofstream(file, std::ios::binary) << text;
}

// The entries of an archive as the chain covers them, but for what each
// archive gives of its own (when and by whom).
std::vector<std::vector<std::uint8_t>> Kept(const std::filesystem::path& file) {
    auto archive = archive::test::OpenOrFail(file, archive::OpenMode::ReadOnly);
    std::vector<ledger::LedgerEntry> entries;
    // A read that failed would leave the list empty and look like an archive without entries, so
    // it has to fail the test by itself.
    EXPECT_TRUE(archive->LedgerEntries({}, entries).Ok());
    std::vector<std::vector<std::uint8_t>> out;
    for (ledger::LedgerEntry e : entries) {
        // The time of entry differs between two archives even when the rows are the same. The loop
        // works on copies, so it can be emptied before the bytes are made.
        e.enteredAt.clear();
        out.push_back(archive::LedgerEntryBytes(e));
    }
    return out;
}

// A file of each kind is kept as the same rows typed as commands are, field
// for field; comma- and semicolon-separated, quoted cells, columns in any
// order and case, a scan beside the file, a check naming a standard an
// earlier row makes.
TEST_F(ArchiveCliTest, AnImportKeepsWhatTheCommandsKeep) {
    const auto typed = tmp.path() / "typed.sqlite";
    // Copied before either archive gets an entry, so both start from the same records and a
    // difference at the end can come only from the way the rows went in.
    std::filesystem::copy_file(options.archiveFile, typed);
    const auto imported = options.archiveFile;
    Write(tmp.path() / "coa.pdf", "%PDF certificate of analysis");
    // The rows of the file and the typed commands have to stand in the same order, because the two
    // archives are compared entry by entry.
    struct Kind {
        const char* kind;
        std::string csv;
        std::vector<std::vector<std::string>> commands;  // the same rows typed
    };
    const std::string coa = (tmp.path() / "coa.pdf").string();
    // The order of the kinds matters: the check names lot L-1, which the standard's file must have
    // brought in first. In the standard's file semicolons part the cells, so "0,400" is one number
    // with a decimal comma. In the operator's file an empty event means a certificate, while
    // suspended and reinstated match the commands suspend and reinstate. The scan is named
    // "coa.pdf" in the file and by its full path in the command, and both have to find it.
    const Kind kinds[] = {
        {"calibration",
         "instrument,certificate,calibrated,valid-until,by,notes\r\n"
         "AL000002,C-1,2025-01-01,2025-12-31,\"Lab, Warsaw\",\"said \"\"ok\"\"\"\r\n"
         "AL000001,C-2,2025-01-01,,,\r\n",
         {{"archive", "calibration", "add", "--instrument", "AL000002", "--certificate", "C-1", "--calibrated",
           "2025-01-01", "--valid-until", "2025-12-31", "--by", "Lab, Warsaw", "--notes", "said \"ok\""},
          {"archive", "calibration", "add", "--instrument", "AL000001", "--certificate", "C-2", "--calibrated",
           "2025-01-01"}}},
        {"standard",
         "\xEF\xBB\xBFInstrument;Lot;Target;Tolerance;Expires;Unit;Kind;On;Uses;File\n"
         "AL000002;L-1;0,400;5 %;2025-12-31;mg/L;dry-gas;2025-01-02;50;coa.pdf\n",
         {{"archive", "standard", "add", "--instrument", "AL000002", "--lot", "L-1", "--target", "0,400", "--tolerance",
           "5 %", "--expires", "2025-12-31", "--unit", "mg/L", "--kind", "dry-gas", "--on", "2025-01-02", "--uses",
           "50", "--file", coa}}},
        {"check",
         "on,instrument,kind,standard,found,verdict,reference,result\n"
         "2025-02-13,AL000002,accuracy,L-1,0.405,pass,,\n"
         "2025-02-20,AL000002,out-of-service,,,,,sent away\n",
         {{"archive", "check", "add", "--instrument", "AL000002", "--kind", "accuracy", "--on", "2025-02-13",
           "--standard", "L-1", "--found", "0.405", "--verdict", "pass"},
          {"archive", "check", "add", "--instrument", "AL000002", "--kind", "out-of-service", "--on", "2025-02-20",
           "--result", "sent away"}}},
        {"custody",
         "instrument,holder,from,to\nAL000002,Patrol 7,2025-01-01,2025-06-30\n",
         {{"archive", "custody", "add", "--instrument", "AL000002", "--holder", "Patrol 7", "--from", "2025-01-01",
           "--to", "2025-06-30"}}},
        {"operator",
         "officer,event,certificate,from,until,name,on\n"
         "P0040,,OC-40,2025-01-01,2025-12-31,Anna Kos,\n"
         "P0040,suspended,,,,,2025-03-01\n"
         "P0040,reinstated,,,,,2025-03-10\n",
         {{"archive", "operator", "add", "--officer", "P0040", "--certificate", "OC-40", "--from", "2025-01-01",
           "--until", "2025-12-31", "--name", "Anna Kos"},
          {"archive", "operator", "suspend", "--officer", "P0040", "--on", "2025-03-01"},
          {"archive", "operator", "reinstate", "--officer", "P0040", "--on", "2025-03-10"}}},
        {"instrument",
         "instrument,on,model,serial,firmware,location,in-service\n"
         "AL000002,2025-01-01,Model 9,SN-1,2.1,\"Station Ost, room 4\",2024-12-01\n",
         {{"archive", "instrument", "set", "--instrument", "AL000002", "--on", "2025-01-01", "--model", "Model 9",
           "--serial", "SN-1", "--firmware", "2.1", "--location", "Station Ost, room 4", "--in-service",
           "2024-12-01"}}},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        const auto csv = tmp.path() / (std::string(k.kind) + ".csv");
        Write(csv, k.csv);
        const CliRun r = Cli({"archive", "ledger", "import", csv.string(), "--kind", k.kind}, imported);
        ASSERT_EQ(r.exit, kExitSuccess) << r.err;
        // One row is reported as "1 ledger entry added", two as "2 ledger entries added".
        EXPECT_EQ(r.out, std::to_string(k.commands.size()) +
                             (k.commands.size() == 1 ? " ledger entry added\n" : " ledger entries added\n"));
        EXPECT_EQ(r.err, "");
        for (const auto& command : k.commands) {
            // Typed into the second archive, which the import does not touch.
            const CliRun typedRun = Cli(command, typed);
            ASSERT_EQ(typedRun.exit, kExitSuccess) << typedRun.err;
        }
    }
    const auto both = Kept(imported);
    // Two calibrations, one standard, two checks, one custody, three operator events and one
    // register entry. Without the count, two empty lists would also be equal.
    EXPECT_EQ(both.size(), 10u);
    EXPECT_EQ(both, Kept(typed));
    auto archive = archive::test::OpenOrFail(imported, archive::OpenMode::ReadOnly);
    // The comparison above looks at the entries one by one; this asks whether the imported archive
    // as a whole still verifies.
    EXPECT_TRUE(archive->Verify().intact);
}

// Every kind of bad row is named with its line and why, and nothing is kept
// unless --skip-bad keeps the good ones; --dry-run keeps nothing either way.
TEST_F(ArchiveCliTest, AnImportRefusesBadRowsAndKeepsNothingUnlessToldToSkipThem) {
    const auto file = options.archiveFile;
    const auto csv = tmp.path() / "standards.csv";
    Write(csv,
          "instrument,lot,target,tolerance,expires,uses,file\n"
          "AL000002,L-1,0.400,0.010,2025-12-31,,\n"               // line 2: good
          "AL000002,L-2,0.4 mg/L,0.010,2025-12-31,,\n"            // 3: a target that is no number
          "AL000002,L-3,0.400,0.010,2025-02-30,,\n"               // 4: a day that is not
          "AL000002,L-4,0.400,0.010,,,\n"                         // 5: the expiry left out
          "AL000009,L-5,0.400,0.010,2025-12-31,,\n"               // 6: an instrument the archive does not hold
          "AL000002,L-1,0.080,0.005,2025-12-31,,\n"               // 7: a lot held already (line 2)
          "AL000002,L-6,0.400,0.010,2025-12-31,0,\n"              // 8: no use allowed
          "AL000002,L-7,0.400,0.010,2025-12-31\n"                 // 9: a field short
          "AL000002,L-8,0.400,0.010,2025-12-31,,missing.pdf\n"    // 10: a scan that is not there
          "\n"
          "\"AL000002\",\"L-9\",\"0.080\",\"5%\",\"2025-12-31\",\"3\",\n"  // 12: good
    );
    const std::string name = "quillet-cli: the file \"" + csv.string() + "\", line ";
    const std::string refusals =
        name + "3: --target needs a number such as 0.400 (six digits at most each side of the point): 0.4 mg/L\n" +
        name + "4: --expires needs a date as YYYY-MM-DD: 2025-02-30\n" +
        name + "5: archive standard add needs --expires YYYY-MM-DD\n" +
        name + "6: The ledger entry was refused: the archive holds no records of instrument AL000009.\n" +
        name + "7: The ledger entry was refused: instrument AL000002 holds a standard of lot L-1 already (entry 1); "
               "supersede that one to correct it.\n" +
        name + "8: --uses needs the number of checks the standard allows (1 or more): 0\n" +
        name + "9: it has 5 fields where the first row names 7\n" +
        name + "10: the scan \"" + (tmp.path() / "missing.pdf").string() + "\" does not exist\n";

    CliRun r = Cli({"archive", "ledger", "import", csv.string(), "--kind", "standard"}, file);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_EQ(r.err, refusals);
    // The two good rows are held back as well, because one bad row is enough to stop the file.
    EXPECT_EQ(r.out, "8 of 10 rows refused; nothing was stored\n");
    EXPECT_TRUE(Kept(file).empty());

    r = Cli({"archive", "ledger", "import", csv.string(), "--kind", "standard", "--dry-run"}, file);
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_EQ(r.err, refusals);
    // A dry run gives the same refusals and differs in its summary, which also says how many rows
    // would be kept. The exit status still reports the bad rows.
    EXPECT_EQ(r.out, "2 of 10 rows would be kept, 8 refused; nothing was stored\n");
    EXPECT_TRUE(Kept(file).empty());

    r = Cli({"archive", "ledger", "import", csv.string(), "--kind", "standard", "--dry-run", "--skip-bad"}, file);
    // With both options the dry run keeps its say: nothing is stored, and the status is still that
    // of a refused file, unlike --skip-bad alone below.
    EXPECT_EQ(r.exit, kExitUsage);
    EXPECT_TRUE(Kept(file).empty());

    r = Cli({"archive", "ledger", "import", csv.string(), "--kind", "standard", "--skip-bad"}, file);
    EXPECT_EQ(r.exit, kExitSuccess) << r.err;
    std::string skipped = refusals;
    for (std::size_t at = 0; (at = skipped.find(": ", skipped.find(", line ", at))) != std::string::npos; ++at)
        skipped.replace(at, 2, " skipped: ");
    EXPECT_EQ(r.err, skipped);
    EXPECT_EQ(r.out, "2 ledger entries added, 8 rows skipped\n");
    std::vector<ledger::LedgerEntry> entries;
    ASSERT_TRUE(archive::test::OpenOrFail(file, archive::OpenMode::ReadOnly)->LedgerEntries({}, entries).Ok());
    // Ends the test here if the count is wrong, since the lines below read both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].reference, u"L-1");
    EXPECT_EQ(entries[1].reference, u"L-9");
    // The tolerance is kept as written, a percentage, and not worked out to 0.004 of the target
    // 0.080.
    EXPECT_EQ(entries[1].tolerance, "5%");

    // A check file: its rows against the standards now kept, and a verdict
    // the standard contradicts.
    const auto checks = tmp.path() / "checks.csv";
    Write(checks,
          "instrument,kind,on,standard,found,verdict\n"
          "AL000002,accuracy,2025-02-13,L-1,0.405,pass\n"
          "AL000002,accuracy,2025-02-14,L-1,0.389,pass\n"
          "AL000002,acuracy,2025-02-15,L-1,0.400,\n"
          "AL000002,accuracy,2025-02-16,L-5,0.400,\n");
    r = Cli({"archive", "ledger", "import", checks.string(), "--kind", "check"}, file);
    EXPECT_EQ(r.exit, kExitUsage);
    const std::string at = "quillet-cli: the file \"" + checks.string() + "\", line ";
    EXPECT_EQ(r.err,
              at + "3: The ledger entry was refused: it failed: 0.389 is not within 0.010 of 0.400, not passed as "
                   "stated.\n" +
                  at + "4: --kind needs accuracy (or accuracy-check), service, repair, out-of-service or "
                       "back-in-service: acuracy\n" +
                  at + "5: The ledger entry was refused: instrument AL000002 holds no standard of lot L-5.\n");
}

// A file that does not read is refused before any row is looked at.
TEST_F(ArchiveCliTest, AnImportRefusesAFileThatDoesNotRead) {
    struct Case {
        const char* name;
        std::string text;
        const char* kind;
        std::string error;  // what standard error ends with
    };
    // Some files fail by their first row and some as a whole. "Holder" counts as a second "holder"
    // because case does not matter in column names. The open quote is reported at the line where
    // it begins, not where the file ends. In the last text 0xB3 cannot begin a UTF-8 character,
    // and the letter d is written as \x64 because a plain d would be read as another digit of the
    // escape before it.
    const Case cases[] = {
        {"an empty file", "", "custody", "holds no first row naming its columns\n"},
        {"a column no option names", "instrument,holder,from,colour\n", "custody",
         ": column 'colour' is none of a custody file's: instrument, holder, from, to, notes, file, supersedes\n"},
        {"a column twice", "instrument,holder,from,Holder\n", "custody", ": column 'holder' comes twice\n"},
        {"a column every row needs left out", "instrument,from\n", "custody",
         " has no column 'holder', which every row needs\n"},
        {"an operator file without its officers", "certificate,from,until\n", "operator",
         " has no column 'officer', which every row needs\n"},
        {"a quote left open", "instrument,holder,from\nAL000002,\"Patrol 7,2025-01-01\n", "custody",
         " cannot be read: line 2 opens a quote that is never closed\n"},
        {"bytes of an 8-bit code page", "instrument,holder,from\nAL000002,Patrol \xB3\xF3\x64\xBF,2025-01-01\n",
         "custody", " cannot be read: it is not UTF-8 text (save it as CSV in UTF-8)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto csv = tmp.path() / "bad.csv";
        Write(csv, c.text);
        const CliRun r = Cli({"archive", "ledger", "import", csv.string(), "--kind", c.kind}, options.archiveFile);
        EXPECT_EQ(r.exit, kExitUsage);
        // Without this, an error shorter than the expected ending would make the subtraction below
        // wrap round to a huge position.
        ASSERT_GE(r.err.size(), c.error.size()) << r.err;
        // Only the end is compared, which leaves out the path of the temporary file.
        EXPECT_EQ(r.err.substr(r.err.size() - c.error.size()), c.error) << r.err;
        EXPECT_TRUE(Kept(options.archiveFile).empty());
    }
    // This name was not written by the loop, so there is no file to read.
    const CliRun missing = Cli({"archive", "ledger", "import", (tmp.path() / "none.csv").string(), "--kind", "custody"},
                            options.archiveFile);
    EXPECT_EQ(missing.exit, kExitUsage);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    // A folder does exist, so it passes a plain check for existence and needs a message of its
    // own.
    const CliRun folder = Cli({"archive", "ledger", "import", tmp.path().string(), "--kind", "custody"}, options.archiveFile);
    EXPECT_EQ(folder.exit, kExitUsage);
    EXPECT_NE(folder.err.find("folder"), std::string::npos) << folder.err;
}

TEST(QualityImport, TheColumnsOfEachKindAreItsAddCommandsOptions) {
    using ledger::LedgerKind;
    // The order is compared too; a message that lists a kind's columns, as the one for 'colour'
    // does for custody, depends on it.
    EXPECT_EQ(ImportColumns(LedgerKind::Standard),
              (std::vector<std::string>{"instrument", "lot", "target", "tolerance", "expires", "unit", "kind",
                                        "certificate", "on", "off", "uses", "by", "notes", "file", "supersedes"}));
    // These have to be in the first row. An empty cell below one is another matter and is refused
    // row by row, like the missing expiry in the test of bad rows.
    EXPECT_EQ(RequiredImportColumns(LedgerKind::Standard),
              (std::vector<std::string>{"instrument", "lot", "target", "tolerance", "expires"}));
    // "on" and "event" come after the options of operator add: they serve the rows that suspend or
    // reinstate an officer.
    EXPECT_EQ(ImportColumns(LedgerKind::Operator),
              (std::vector<std::string>{"officer", "certificate", "from", "until", "name", "notes", "file",
                                        "supersedes", "on", "event"}));
    // A suspension has no certificate and no span of days, so the officer is the one column that
    // suits every operator row.
    EXPECT_EQ(RequiredImportColumns(LedgerKind::Operator), std::vector<std::string>{"officer"});
    EXPECT_EQ(RequiredImportColumns(LedgerKind::Register), std::vector<std::string>{"instrument"});
}

}  // namespace
}  // namespace quillet::cli
