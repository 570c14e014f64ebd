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
    const ParseResult full = ParseCommandLine(cases[1].args);
    EXPECT_EQ(full.options.instruments, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(full.options.fromDate, 20250131);
    EXPECT_EQ(full.options.toDate, 20250228);
    EXPECT_TRUE(full.options.csv);
    EXPECT_EQ(ParseCommandLine(cases[4].args).options.csvFile, "a.csv");
}

TEST(ArchiveCsv, QuotedOnlyWhenNeededWithDoubledQuotesAndCrlf) {
    EXPECT_EQ(CsvLine({u"plain", u"", u"a,b", u"say \"hi\"", u"two\nlines", u"\r", u"Łódź"}),
              "plain,,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"\r\",\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n");
}

class ArchiveCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        options.archiveFile = tmp.Path() / "a.sqlite";
        auto archive = archive::test::OpenOrFail(options.archiveFile);
        ASSERT_TRUE(archive);
        frames = MakeSampleFrames(3, "AL000002", 40);
        const auto other = MakeSampleFrames(2, "AL000001", 7);
        frames.insert(frames.end(), other.begin(), other.end());
        archive::test::AddAll(*archive, frames);
    }
    void TearDown() override { SetProgramFolderOverride({}); }
    TempFolder tmp;
    CliOptions options;
    std::vector<FrameBytes> frames;
};

TEST_F(ArchiveCliTest, ListPrintsTitlesThenRecordsInInstrumentAndNumberOrder) {
    std::ostringstream out, err;
    options.command = Command::ArchiveList;
    ASSERT_EQ(RunArchiveList(options, out, err), kExitSuccess) << err.str();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 19), "No.\tInstrument No.\t");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "\tArchived\tSHA-256");
    // AL000001's two records come first, then AL000002's; lines numbered 1..5.
    EXPECT_EQ(lines[1].substr(0, 18), "1\tAL000001\t000007\t");
    EXPECT_EQ(lines[3].substr(0, 18), "3\tAL000002\t000040\t");
    EXPECT_NE(lines[3].find("\tPassive\t"), std::string::npos) << "modes in the language in force: " << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 64), archive::ToHex(archive::Sha256(frames[0])));

    std::ostringstream csv;
    options.csv = true;
    options.instruments = {"AL000001"};
    ASSERT_EQ(RunArchiveList(options, csv, err), kExitSuccess);
    const std::string csvText = csv.str();
    EXPECT_EQ(csvText.substr(0, 3), kUtf8Bom);
    EXPECT_EQ(std::count(csvText.begin(), csvText.end(), '\n'), 3);
}

TEST_F(ArchiveCliTest, VerifyAndMissingOrDamagedArchivesExitWithFive) {
    std::ostringstream out, err;
    EXPECT_EQ(RunArchiveVerify(options, out, err), kExitSuccess);
    EXPECT_EQ(out.str(), "5 records intact\n");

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

TEST_F(ArchiveCliTest, ExportReplacesTheFileWholeAndAFailedOneLeavesNothingBehind) {
    const auto file = tmp.Path() / "out.csv";
    std::ofstream(file) << "the user's old file";
    options.command = Command::ArchiveExport;
    options.csvFile = file;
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
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(std::filesystem::is_empty(blocked));
}

}  // namespace
}  // namespace quillet::cli
