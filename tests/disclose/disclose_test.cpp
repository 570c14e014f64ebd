// The parts of a disclosure package that take outside names and bytes into
// it: a certificate scan's name (given by whoever added it) must not become
// a path out of the package, and a report's creation stamp is pinned only
// where Qt writes it; and the statement's list of records for people. The package as a whole is checked end to end
// (disclose_end_to_end.sh).
#include "disclose/package.h"
#include "disclose/statement.h"
#include "export/csv_reader.h"
#include "tests/archive/archive_test_support.h"
#include "tools/sample_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace quillet::disclose {
namespace {

using archive::test::TempFolder;

std::vector<std::u16string> Cells(const archive::ArchivedRecord& r, std::size_t) {
    return {r.instrument, archive::RecordNumberText(r.recordNumber)};
}

// STATEMENT.txt names the records a person reads: consecutive ids as runs,
// each id once, none dropped at a run's end.
TEST(PackageStatement, NamesTheRecordsAsRunsOfIds) {
    const struct {
        std::vector<std::int64_t> ids;
        const char* says;
    } cases[] = {
        {{}, "Records disclosed (0): none\n"},
        {{5}, "Records disclosed (1): 5\n"},
        {{5, 6}, "Records disclosed (2): 5-6\n"},
        {{5, 7, 8, 9, 20}, "Records disclosed (5): 5, 7-9, 20\n"},
        {{1, 3, 5, 6}, "Records disclosed (4): 1, 3, 5-6\n"},
        {{10001, 10002, 10003, 20000}, "Records disclosed (4): 10001-10003, 20000\n"},
    };
    for (const auto& c : cases) {
        PackageStatement st;
        st.records = c.ids;
        const std::vector<std::uint8_t> text = StatementText(st);
        const std::string t(text.begin(), text.end());
        EXPECT_NE(t.find(c.says), std::string::npos) << t;
    }
}

TEST(DisclosePackage, ScanNamesStayInsideTheCalibrationFolder) {
    TempFolder folder;
    auto archive = archive::test::OpenOrFail(folder.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    archive::test::AddAll(*archive, MakeSampleFrames(3, "AL000001", 1));
    const std::u16string names[] = {u"../../etc/cron.d/evil", u"..\\..\\boot.ini", u".profile", u"/etc/passwd",
                                    u"ścan ü.pdf", u""};
    for (const std::u16string& name : names) {
        ledger::LedgerEntry entry;
        entry.instrument = u"AL000001";
        entry.certificate = u"C-" + name;
        entry.date = 19000101;
        entry.until = 99991231;
        entry.scanName = name;
        const std::string bytes = "scan of " + archive::Utf8Text(name);
        std::int64_t id = 0;
        const archive::ArchiveStatus s =
            archive->AddLedgerEntry(entry, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, id);
        ASSERT_TRUE(s.Ok()) << s.message;
    }
    DiscloseRequest request;
    request.recordIds = {1, 2, 3};
    request.listCells = Cells;
    DisclosedPackage package;
    const DiscloseStatus s = BuildPackage(*archive, request, package);
    ASSERT_TRUE(s.Ok()) << s.message;
    EXPECT_EQ(package.certificates, 6);
    int scans = 0;
    for (const PackageFile& f : package.files) {
        if (f.name.rfind("calibration/", 0) != 0) continue;
        ++scans;
        const std::string rest = f.name.substr(12);
        SCOPED_TRACE(f.name);
        EXPECT_EQ(rest.find_first_of("/\\:"), std::string::npos);
        EXPECT_NE(rest.front(), '.');
        for (unsigned char c : rest) EXPECT_TRUE(c < 0x80 && c > 0x20) << "byte " << int(c);
        EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()).rfind("scan of ", 0), 0u);
    }
    EXPECT_EQ(scans, 6);
}

std::string Text(const PackageFile* f) { return f ? std::string(f->bytes.begin(), f->bytes.end()) : std::string(); }

// checkpoints.csv: every head given, in one order whatever the server's, and
// only when the central archive was asked; a head inside the package's
// chain that is not the chain value there refuses the package.
TEST(DisclosePackage, CheckpointsAreListedInOneOrderAndMustAgreeWithTheChain) {
    TempFolder folder;
    auto archive = archive::test::OpenOrFail(folder.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    archive::test::AddAll(*archive, MakeSampleFrames(12, "AL000001", 1));
    std::vector<archive::ArchivedRecord> all;
    ASSERT_TRUE(archive->RecordsAfter(0, 100, all).Ok());
    ASSERT_EQ(all.size(), 12u);
    using Kind = CentralCheckpoint::Kind;
    const auto head = [&](Kind kind, std::int64_t id, std::string station) {
        return CentralCheckpoint{kind, id, all[static_cast<std::size_t>(id - 1)].chain, std::move(station),
                                 "2026-01-0" + std::to_string(id % 9 + 1) + "T00:00:00.000Z"};
    };
    // As a server might give them: newest records after the checkpoints, stations unsorted.
    const std::vector<CentralCheckpoint> held = {head(Kind::Checkpoint, 12, "desk-b"), head(Kind::Checkpoint, 4, "desk-a"),
                                                 head(Kind::Checkpoint, 7, "desk-b"), head(Kind::Checkpoint, 7, "desk-a"),
                                                 head(Kind::NewestRecord, 12, "desk-a"), head(Kind::NewestRecord, 7, "desk-c")};
    DiscloseRequest request;
    request.recordIds = {8, 6};  // chain.csv: records 6 to 8, linked from 5
    request.listCells = Cells;
    request.checkpoints = held;
    DisclosedPackage package;
    DiscloseStatus s = BuildPackage(*archive, request, package);
    ASSERT_TRUE(s.Ok()) << s.message;
    FinishPackage(package, false, "none.");
    ASSERT_EQ(package.checkpoints, 6);
    EXPECT_EQ(package.checkpointsInChain, 3);  // the heads at record 7
    const auto hex = [&](std::int64_t id) { return crypto::ToHex(all[static_cast<std::size_t>(id - 1)].chain); };
    EXPECT_EQ(Text(package.Find("checkpoints.csv")),
              "\xEF\xBB\xBFRecord id,Chain,Station,Received,Kind\r\n"
              "4," + hex(4) + ",desk-a,2026-01-05T00:00:00.000Z,checkpoint\r\n"
              "7," + hex(7) + ",desk-a,2026-01-08T00:00:00.000Z,checkpoint\r\n"
              "7," + hex(7) + ",desk-b,2026-01-08T00:00:00.000Z,checkpoint\r\n"
              "7," + hex(7) + ",desk-c,2026-01-08T00:00:00.000Z,newest record pushed\r\n"
              "12," + hex(12) + ",desk-b,2026-01-04T00:00:00.000Z,checkpoint\r\n"
              "12," + hex(12) + ",desk-a,2026-01-04T00:00:00.000Z,newest record pushed\r\n");
    EXPECT_NE(Text(package.Find("MANIFEST.sha256")).find("  checkpoints.csv\n"), std::string::npos);
    EXPECT_NE(Text(package.Find("DICTIONARY.txt")).find("checkpoints.csv - the heads"), std::string::npos);
    EXPECT_NE(Text(package.Find("statement.json")).find("\"central_checkpoints\": true"), std::string::npos);

    // The same heads in another order: the same bytes.
    DiscloseRequest reversed = request;
    reversed.checkpoints->assign(held.rbegin(), held.rend());
    DisclosedPackage again;
    ASSERT_TRUE(BuildPackage(*archive, reversed, again).Ok());
    EXPECT_EQ(Text(again.Find("checkpoints.csv")), Text(package.Find("checkpoints.csv")));

    // A server holding none: the file with its titles alone.
    request.checkpoints.emplace();
    ASSERT_TRUE(BuildPackage(*archive, request, again).Ok());
    EXPECT_EQ(Text(again.Find("checkpoints.csv")), "\xEF\xBB\xBFRecord id,Chain,Station,Received,Kind\r\n");

    // No central archive asked: no file, and VERIFY.txt says the package has none.
    request.checkpoints.reset();
    ASSERT_TRUE(BuildPackage(*archive, request, again).Ok());
    FinishPackage(again, false, "none.");
    EXPECT_EQ(again.Find("checkpoints.csv"), nullptr);
    EXPECT_FALSE(again.checkpoints);
    EXPECT_NE(Text(again.Find("VERIFY.txt")).find("carries no checkpoints of the central archive"), std::string::npos);
    EXPECT_NE(Text(again.Find("statement.json")).find("\"central_checkpoints\": false"), std::string::npos);

    // A head the chain contradicts: inside the chain (the first record, the
    // last) it refuses; before or after it, it is not the package's to judge.
    struct Case {
        std::int64_t id;
        bool refused;
    };
    for (const Case c : {Case{6, true}, Case{8, true}, Case{5, false}, Case{9, false}}) {
        SCOPED_TRACE(c.id);
        CentralCheckpoint wrong = head(Kind::Checkpoint, c.id, "desk-a");
        wrong.chain[31] ^= 1;
        request.checkpoints = held;
        request.checkpoints->push_back(wrong);
        s = BuildPackage(*archive, request, again);
        EXPECT_EQ(s.error, c.refused ? DiscloseError::Contradicted : DiscloseError::None) << s.message;
        if (c.refused) {
            EXPECT_NE(s.message.find("#" + std::to_string(c.id) + ":" + crypto::ToHex(wrong.chain) +
                                     " (a checkpoint of station 'desk-a'"),
                      std::string::npos)
                << s.message;
        }
    }
}

// A package's CSV file read back as rows of fields, its title row first.
std::vector<std::vector<std::string>> RowsOf(const PackageFile* f) {
    std::vector<std::vector<std::string>> rows;
    if (!f) return rows;
    const CsvReadResult read = ReadCsv(Text(f));
    EXPECT_TRUE(read.Ok()) << f->name << ": " << read.error;
    for (const CsvRow& row : read.rows) rows.push_back(row.fields);
    return rows;
}

// The cells of column `title` of `rows`, below the title row.
std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows, const std::string& title) {
    std::vector<std::string> cells;
    if (rows.empty()) return cells;
    const auto at = std::find(rows[0].begin(), rows[0].end(), title);
    EXPECT_NE(at, rows[0].end()) << title;
    if (at == rows[0].end()) return cells;
    const std::size_t column = static_cast<std::size_t>(at - rows[0].begin());
    for (std::size_t r = 1; r < rows.size(); ++r) cells.push_back(column < rows[r].size() ? rows[r][column] : "");
    return cells;
}

// The QA programme in a package: each disclosed test's QA reasons, worked out
// by hand here (records 1 to 3 of AL000001 are tested on 2, 3 and 4 January
// 2025 by officers P0001 to P0003); the standards, checks (with their
// verdicts and uses), register and operator entries of the records'
// instruments and officers alone, superseded ones with what supersedes them;
// and each entry's scan under ledger/.
TEST(DisclosePackage, CarriesTheQaEntriesOfItsTestsAndEachTestsReasons) {
    TempFolder folder;
    auto archive = archive::test::OpenOrFail(folder.path() / "a.sqlite");
    ASSERT_TRUE(archive);
    archive::test::AddAll(*archive, MakeSampleFrames(3, "AL000001", 1));
    archive::test::AddAll(*archive, MakeSampleFrames(2, "AL000002", 1));
    auto add = [&](ledger::LedgerEntry e, const std::string& scan = {}, const char16_t* name = u"") {
        e.scanName = name;
        std::int64_t id = 0;
        const archive::ArchiveStatus s =
            archive->AddLedgerEntry(e, {reinterpret_cast<const std::uint8_t*>(scan.data()), scan.size()}, id);
        EXPECT_TRUE(s.Ok()) << s.message;
        return id;
    };
    ledger::LedgerEntry calibration;
    calibration.instrument = u"AL000001";
    calibration.certificate = u"C-1";
    calibration.date = 20250101;
    calibration.until = 20251231;
    add(calibration);                                                           // 1
    auto standard = [](const char16_t* instrument, const char16_t* lot) {
        ledger::LedgerEntry e;
        e.kind = ledger::LedgerKind::Standard;
        e.instrument = instrument;
        e.reference = lot;
        e.target = "0.400";
        e.unit = u"mg/L";
        e.tolerance = "0.010";
        e.referenceExpiry = 20250103;
        e.date = 20250101;
        e.usesAllowed = 5;
        return e;
    };
    add(standard(u"AL000001", u"L-1"), "coa bytes", u"coa.pdf");                // 2
    auto check = [](std::int32_t day, const char* found) {
        ledger::LedgerEntry e;
        e.kind = ledger::LedgerKind::Check;
        e.instrument = u"AL000001";
        e.reference = u"L-1";
        e.found = found;
        e.date = day;
        return e;
    };
    add(check(20250102, "0.405"), "printout bytes", u"printout.pdf");           // 3
    add(check(20250103, "0.420"));                                              // 4: failed
    ledger::LedgerEntry reg;
    reg.kind = ledger::LedgerKind::Register;
    reg.instrument = u"AL000001";
    reg.date = 20250101;
    reg.model = u"Model 9";
    reg.serial = u"ARZ-1";
    add(reg, "register bytes", u"register.pdf");                                // 5
    add(standard(u"AL000002", u"L-9"));                                         // 6: not the records' instrument
    auto certificate = [](const char16_t* officer, std::int32_t until) {
        ledger::LedgerEntry e;
        e.kind = ledger::LedgerKind::Operator;
        e.officer = officer;
        e.certificate = u"OC";
        e.date = 20240101;
        e.until = until;
        return e;
    };
    const std::int64_t first = add(certificate(u"P0001", 20251231), "operator bytes", u"op.pdf");  // 7
    ledger::LedgerEntry renewed = certificate(u"P0001", 20261231);
    renewed.supersedes = first;
    add(renewed);                                                               // 8
    add(certificate(u"P0009", 20251231));                                       // 9: no record's officer

    DiscloseRequest request;
    request.recordIds = {1, 2, 3};
    request.listTitles = {u"Instrument No.", u"Record No."};
    request.listCells = Cells;
    DisclosedPackage package;
    const DiscloseStatus s = BuildPackage(*archive, request, package);
    ASSERT_TRUE(s.Ok()) << s.message;
    FinishPackage(package, false, {});
    std::map<std::string, const PackageFile*> files;
    for (const PackageFile& f : package.files) files[f.name] = &f;

    EXPECT_EQ(Column(RowsOf(files["records.csv"]), "QA reasons"),
              (std::vector<std::string>{"ok", "failed-check; operator-unknown",
                                        // Its standard expired the day before, but the failed check
                                        // decides alone: only a passing check rests on its standard.
                                        "failed-check; operator-unknown"}));
    const auto standards = RowsOf(files["standards.csv"]);
    EXPECT_EQ(Column(standards, "Entry"), std::vector<std::string>{"2"});
    EXPECT_EQ(Column(standards, "Lot"), std::vector<std::string>{"L-1"});
    EXPECT_EQ(Column(standards, "Tolerance"), std::vector<std::string>{"0.010"});
    EXPECT_EQ(Column(standards, "Expires"), std::vector<std::string>{"2025-01-03"});
    EXPECT_EQ(Column(standards, "Uses allowed"), std::vector<std::string>{"5"});
    EXPECT_EQ(Column(standards, "Scan"), std::vector<std::string>{"ledger/2-coa.pdf"});
    const auto checks = RowsOf(files["checks.csv"]);
    EXPECT_EQ(Column(checks, "Entry"), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(Column(checks, "Found"), (std::vector<std::string>{"0.405", "0.420"}));
    EXPECT_EQ(Column(checks, "Verdict"), (std::vector<std::string>{"pass", "fail"}));
    EXPECT_EQ(Column(checks, "Use"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Column(checks, "Scan"), (std::vector<std::string>{"ledger/3-printout.pdf", ""}));
    const auto instruments = RowsOf(files["instruments.csv"]);
    EXPECT_EQ(Column(instruments, "Model"), std::vector<std::string>{"Model 9"});
    EXPECT_EQ(Column(instruments, "Serial"), std::vector<std::string>{"ARZ-1"});
    const auto operators = RowsOf(files["operators.csv"]);
    EXPECT_EQ(Column(operators, "Entry"), (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(Column(operators, "Officer"), (std::vector<std::string>{"P0001", "P0001"}));
    EXPECT_EQ(Column(operators, "Until"), (std::vector<std::string>{"2025-12-31", "2026-12-31"}));
    EXPECT_EQ(Column(operators, "Superseded by"), (std::vector<std::string>{"8", ""}));
    EXPECT_EQ(Column(operators, "Supersedes"), (std::vector<std::string>{"", "7"}));
    // Each entry's scan, with its bytes; nothing of the other instrument or officer.
    const std::map<std::string, std::string> scans = {{"ledger/2-coa.pdf", "coa bytes"},
                                                      {"ledger/3-printout.pdf", "printout bytes"},
                                                      {"ledger/5-register.pdf", "register bytes"},
                                                      {"ledger/7-op.pdf", "operator bytes"}};
    std::map<std::string, std::string> found;
    for (const PackageFile& f : package.files)
        if (f.name.rfind("ledger/", 0) == 0) found[f.name] = Text(&f);
    EXPECT_EQ(found, scans);
    const std::string dictionary = Text(files["DICTIONARY.txt"]);
    for (const char* name : {"standards.csv", "instruments.csv", "operators.csv", "QA reasons", "ledger/"})
        EXPECT_NE(dictionary.find(name), std::string::npos) << name;
}

TEST(DisclosePackage, ReportCreationStampTakesTheArchiveTime) {
    struct Case {
        const char* name;
        std::string pdf, want;
    };
    const Case cases[] = {
        {"Qt's stamp", "x\n/CreationDate (D:20261216204442Z)\n>>", "x\n/CreationDate (D:20250102030405Z)\n>>"},
        {"a zone after it", "/CreationDate (D:20261216204442+01'00')", "/CreationDate (D:20250102030405+01'00')"},
        {"not digits", "/CreationDate (D:2026121620444Z)", "/CreationDate (D:2026121620444Z)"},
        {"cut short", "/CreationDate (D:2026", "/CreationDate (D:2026"},
        {"none", "%PDF-1.4 no stamp", "%PDF-1.4 no stamp"},
    };
    for (const Case& c : cases) {
        DisclosedPackage package;
        AddReport(package, 7, "2025-01-02T03:04:05.678Z", {c.pdf.begin(), c.pdf.end()});
        ASSERT_EQ(package.files.size(), 1u);
        EXPECT_EQ(package.files[0].name, "reports/7.pdf");
        EXPECT_EQ(std::string(package.files[0].bytes.begin(), package.files[0].bytes.end()), c.want) << c.name;
    }
}

}  // namespace
}  // namespace quillet::disclose
