// quillet-cli's archive commands: their command line, the CSV rules, and
// what list, verify and export print and return for a small archive.
#include "archive_test_support.h"
#include "cli/archive_command.h"
#include "cli/cli_options.h"
#include "lang/language.h"
#include "lang/program_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace quillet::cli {
namespace {

using archive::test::TempFolder;

// The table pairs command lines with the command they must parse to, and Command::None stands for
// a refusal. Rows at index 1 and index 4 are used again after the loop to check the parsed values,
// so a new row belongs below those two, or the indexes must move with it.
TEST(ArchiveCommandLine, CommandsFiltersAndTheirMistakes) {
    struct Case {
        std::vector<std::string> args;
        Command command;  // None: a usage error is expected
    };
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
    };
    for (const Case& c : cases) {
        const ParseResult r = ParseCommandLine(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        // Both directions are checked at once: a good line must parse and a bad one must be
        // refused. The joined arguments and the parser's own error go into the message, since the
        // loop gives no other hint of which row failed.
        EXPECT_EQ(r.ok(), c.command != Command::None) << line << r.error;
        if (r.ok()) {
            EXPECT_EQ(r.options.command, c.command) << line;
        }
    }
    const ParseResult full = ParseCommandLine(cases[1].args);
    // An option given twice adds to the list instead of replacing it, and "--instrument A" and
    // "--instrument=B" are the same thing to the parser. Dates become plain numbers in year,
    // month, day order, so 2025-01-31 is 20250131.
    EXPECT_EQ(full.options.instruments, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(full.options.fromDate, 20250131);
    EXPECT_EQ(full.options.toDate, 20250228);
    // The same option has two shapes: for list --csv is a bare switch that sets csv, for export it
    // takes a file name that lands in csvFile. That is why the table refuses "--csv=a.csv" after
    // list.
    EXPECT_TRUE(full.options.csv);
    EXPECT_EQ(ParseCommandLine(cases[4].args).options.csvFile, "a.csv");
}

TEST(ArchiveCsv, QuotedOnlyWhenNeededWithDoubledQuotesAndCrlf) {
    // A comma, a quote, a line feed or a carriage return each force quotes; an empty or non-ASCII
    // field stays bare. The d of Łódź is written \x64 because a hex escape takes in every hex
    // digit that follows, so a plain d after \xB3 would become part of that escape.
    EXPECT_EQ(CsvLine({u"plain", u"", u"a,b", u"say \"hi\"", u"two\nlines", u"\r", u"Łódź"}),
              "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"\r\",\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n");
}

class ArchiveCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override must come before InitLanguagePaths, because the titles and modes the tests
        // compare are the English ones.
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        options.archiveFile = tmp.Path() / "a.sqlite";
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        ASSERT_TRUE(archive);
        // Ids follow the order of adding: AL000002's records 40 to 42 get ids 1 to 3, then
        // AL000001's 7 and 8 get ids 4 and 5. Adding the higher instrument number first lets the
        // listing test tell instrument order from archive order.
        frames = MakeSampleFrames(3, "AL000002", 40);
        const auto other = MakeSampleFrames(2, "AL000001", 7);
        frames.insert(frames.end(), other.begin(), other.end());
        archive::test::AddAll(*archive, frames);
    }
    // The override outlives the fixture object, so it is cleared here for whatever test runs next
    // in the same process. GoogleTest calls TearDown even after a fatal failure in SetUp.
    void TearDown() override { SetProgramFolderOverride({}); }
    TempFolder tmp;
    CliOptions options;
    // Kept in the order they were added, so frames[i] is the frame of the record with id i + 1.
    std::vector<FrameBytes> frames;
};

TEST_F(ArchiveCliTest, ListPrintsTitlesThenRecordsInInstrumentAndNumberOrder) {
    std::ostringstream out, err;
    options.command = Command::ArchiveList;
    ASSERT_EQ(RunArchiveList(options, out, err), kExitSuccess) << err.str();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One title line and the five records of the fixture.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 19), "No.\tInstrument No.\t");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "\tArchived\tSHA-256");
    // AL000001's two records come first, then AL000002's; lines numbered 1..5.
    EXPECT_EQ(lines[1].substr(0, 18), "1\tAL000001\t000007\t");
    EXPECT_EQ(lines[3].substr(0, 18), "3\tAL000002\t000040\t");
    EXPECT_NE(lines[3].find("\tPassive\t"), std::string::npos) << "modes in the language in force: " << lines[3];
    // The checksum is the last column, and a SHA-256 is 64 hex digits, so the tail of the line is
    // the whole value.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 64), archive::ToHex(archive::Sha256(frames[0])));

    std::ostringstream csv;
    options.csv = true;
    options.instruments = {"AL000001"};
    // The csv switch changes the form of the output and the instrument filter cuts it to two
    // records, so three line ends are expected: the titles and records 7 and 8. Each CRLF holds
    // one line feed.
    ASSERT_EQ(RunArchiveList(options, csv, err), kExitSuccess);
    const std::string csvText = csv.str();
    EXPECT_EQ(csvText.substr(0, 3), kUtf8Bom);
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 3);
}

// Three states of an archive in turn: intact, changed by hand, and not there at all. The last two
// share kExitArchive, so the text on the error stream has to tell them apart.
TEST_F(ArchiveCliTest, VerifyAndMissingOrDamagedArchivesExitWithFive) {
    std::ostringstream out, err;
    EXPECT_EQ(RunArchiveVerify(options, out, err), kExitSuccess);
    std::optional<archive::ArchivedRecord> last;
    archive::ArchiveId id{};
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        // Id 5 is the last record, and its chain value is the head that verify prints. The
        // expected text is built from the archive itself because the id and chain are not
        // constants of the test.
        ASSERT_TRUE(archive->RecordById(5, last).Ok() && last);
        ASSERT_TRUE(archive->Id(id).Ok());
    }
    // The whole output is compared, not parts of it, so a change of wording or of line order in
    // verify shows up here. The five frames went in through one AddAll call and count as 1
    // download.
    EXPECT_EQ(out.str(), "archive id " + archive::ArchiveIdText(id) + "\n5 records intact\nhead #5:" +
                             archive::ToHex(last->chain) + "\n1 download and 0 details changes intact\n");
    EXPECT_EQ(err.str(), "");

    // The column is altered with plain SQL, past the Archive class, while the frame stays as it
    // was. Verify must still stop at it and name it both ways: id 2 in the archive and the
    // instrument's own number 000041, the second of 40, 41, 42.
    archive::test::RunSql(options.archiveFile, "UPDATE record SET time = '00:00' WHERE id = 2");
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveVerify(options, out2, err2), kExitArchive);
    EXPECT_NE(err2.str().find("damaged at record 2"), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("record 000041"), std::string::npos) << err2.str();

    CliOptions missing = options;
    missing.archiveFile = tmp.Path() / "none.sqlite";
    std::ostringstream out3, err3;
    EXPECT_EQ(RunArchiveList(missing, out3, err3), kExitArchive);
    EXPECT_NE(err3.str().find("none.sqlite"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missing.archiveFile)) << "reading must not create an archive";
}

TEST_F(ArchiveCliTest, VerifyNamesRecordsCutOffTheEndAndChecksAReceiptsHead) {
    std::optional<archive::ArchivedRecord> last;
    {
        auto archive = archive::test::OpenOrFail(options.archiveFile, archive::OpenMode::ReadOnly);
        ASSERT_TRUE(archive->RecordById(5, last).Ok() && last);
    }
    // A head is the record's id and the start of its chain value. Sixteen digits is the shortest
    // form the command line takes; the parser table refuses fifteen.
    const std::string head = "#5:" + archive::ToHex(last->chain).substr(0, 16);
    options.heads = {head};
    std::ostringstream out, err;
    EXPECT_EQ(RunArchiveVerify(options, out, err), kExitSuccess) << err.str();
    EXPECT_NE(out.str().find("head " + head + " reached\n"), std::string::npos) << out.str();

    // The sqlite3 shell's plain delete of the last records.
    archive::test::RunSql(options.archiveFile, "DELETE FROM record WHERE id > 3");
    // No head is given for this run, so the loss has to be found from the archive file alone.
    // Records 1 to 3 still chain correctly and are counted as intact on the output, while the
    // error stream reports the gap after them.
    options.heads.clear();
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveVerify(options, out2, err2), kExitArchive);
    EXPECT_NE(out2.str().find("\n3 records intact\n"), std::string::npos) << out2.str();
    EXPECT_NE(err2.str().find("records #4 to #5 are missing: the file numbered 5 records and holds none after #3"),
              std::string::npos)
        << err2.str();

    // The sequence and the download mended by hand (the download's seal
    // still tells): the receipt's head tells in any case, naming why.
    archive::test::RunSql(options.archiveFile, "UPDATE sqlite_sequence SET seq = 3 WHERE name = 'record';"
                                               "UPDATE download SET head_id = NULL, head_chain = NULL, added = 3;");
    // Now the file's own numbering agrees with three records, so the gap message can no longer be
    // expected. The head kept outside the file still asks for record 5, and the message must say
    // that the archive ends at #3.
    options.heads = {head};
    std::ostringstream out3, err3;
    EXPECT_EQ(RunArchiveVerify(options, out3, err3), kExitArchive);
    EXPECT_NE(err3.str().find("does not reach head " + head + ": the archive holds no record #5 (its last record "
                                                              "is #3)"),
              std::string::npos)
        << err3.str();
}

// Follows the details from SaveDetails to the printed columns, then feeds WriteListing a source
// made by hand to check that it prints the same fields without a local archive.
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
    options.instruments = {"AL000001"};
    std::ostringstream out, err;
    ASSERT_EQ(RunArchiveList(options, out, err), kExitSuccess) << err.str();
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        // getline gives no last cell when a line ends in a tab, so an empty last column would
        // vanish and the row would come out one cell short. The empty cell is put back to keep the
        // column count true.
        if (!line.empty() && line.back() == '\t') cells.emplace_back();
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 7, rows[0].begin() + 14),
              (std::vector<std::string>{"Place of test", "Vehicle plate", "Driving licence No.", "Officer No.",
                                        "Department", "Name", "Address"}));
    // Sixteen columns: the line number, the thirteen compared next, then Archived and SHA-256.
    ASSERT_EQ(rows[1].size(), 16u);
    // The listing has its own column order. Name and address were passed first to SaveDetails but
    // are printed last here, after place, plate, licence, officer and department.
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].begin() + 14),
              (std::vector<std::string>{"AL000001", "000007", "08/01/2025", "07:49", "Passive", "0.259 mg/L",
                                        "A1 km 12", "EL 4821K", "DL00055433", "P0007", "WRD", "Anna Nowak",
                                        "ul. Polna 3, Łódź"}));
    // A record without details still shows its licence and officer.
    EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 7, rows[2].begin() + 14),
              (std::vector<std::string>{"", "", "DL00063352", "P0008", "", "", ""}));

    // The central archive's listings go through the same code.
    archive::ArchivedRecord central;
    central.instrument = u"AL000009";
    central.recordNumber = 1;
    central.license = u"DL00007919";
    central.officer = u"P0001";
    central.details.department = u"KMP";
    ListingSource source;
    // The source ignores the query and hands over its one record, returning whatever the callback
    // answers.
    source.forEach = [&](const archive::ListQuery&, const std::function<bool(const archive::ArchivedRecord&)>& each,
                         std::string&) { return each(central); };
    std::ostringstream out2, err2;
    options.instruments.clear();
    ASSERT_EQ(WriteListing(options, source, out2, err2), kExitSuccess);
    // KMP is followed by three tabs because name and address are empty but still hold their
    // columns.
    EXPECT_NE(out2.str().find("\tDL00007919\tP0001\tKMP\t\t\t"), std::string::npos) << out2.str();
}

TEST_F(ArchiveCliTest, ExportReplacesTheFileWholeAndAFailedOneLeavesNothingBehind) {
    const auto file = tmp.Path() / "out.csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // old text is on disk before the export starts.
    std::ofstream(file) << "the user's old file";
    options.command = Command::ArchiveExport;
    options.csvFile = file;
    // Lower case on purpose: the search has to find AL000001 whatever the case, which gives the
    // titles and two records, three lines in all.
    options.search = "al000001";
    std::ostringstream out, err;
    ASSERT_EQ(RunArchiveExport(options, out, err), kExitSuccess) << err.str();
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 3), kUtf8Bom);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // An export that fails at its very end: the whole file is written beside
    // the target, then cannot take the place of the folder of that name.
    // The folder is left with exactly what it held before.
    const auto blocked = tmp.Path() / "taken.csv";
    std::filesystem::create_directory(blocked);
    // Names what is in the folder apart from entries starting with "a.sqlite". SQLite can create
    // or remove its side files between two calls, which would make the comparison fail for no
    // reason of the export's.
    auto names = [&] {  // the archive's own files (-wal, -shm) aside
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.Path()))
            if (entry.path().filename().string().rfind("a.sqlite", 0) != 0)
                found.insert(entry.path().filename().string());
        return found;
    };
    const std::set<std::string> before = names();
    ASSERT_EQ(before, (std::set<std::string>{"out.csv", "taken.csv"}));
    options.csvFile = blocked;
    std::ostringstream out2, err2;
    EXPECT_EQ(RunArchiveExport(options, out2, err2), kExitOutputFailed);
    EXPECT_NE(err2.str().find("taken.csv"), std::string::npos) << err2.str();
    // The same set of names means that no half-made or temporary file stayed beside the target;
    // the next check covers the inside of the folder.
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(std::filesystem::is_empty(blocked));
}

}  // namespace
}  // namespace quillet::cli
