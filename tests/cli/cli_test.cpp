// quillet-cli: its command line, and a whole download printed as the record
// list would show it, against the simulated instrument.
#include "cli/cli_options.h"
#include "cli/download_command.h"
#include "lang/language.h"
#include "tests/device/device_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace quillet::cli {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> SplitBy(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

class CliDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        // Downloads archive by default: into a folder of the test's own.
        ASSERT_FALSE(m_data.path().empty());
        ::setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
    }
    void TearDown() override {
        SetProgramFolderOverride({});
        ::unsetenv("XDG_DATA_HOME");
    }
    testing::TempFolder m_data{"quillet-cli-data-"};
};

TEST_F(CliDownloadTest, PrintsTheTitlesAndEveryRecordAsTheListShowsIt) {
    SimOptions sim;
    sim.identifier = "CAF\xC9";  // 0xC9 is É in the instrument's code page
    sim.frames = MakeSampleFrames(12, sim.identifier);
    sim.delivery = Delivery::Chunked;
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;
    testing::SilentPty silent;

    CliOptions options;
    options.command = Command::Download;
    options.ports = {silent.Path(), instrument.DevicePath()};
    std::ostringstream out, err;
    ASSERT_EQ(RunDownloadCommand(options, out, err, {2000ms, 300ms}), kExitSuccess) << err.str();

    const std::vector<std::string> lines = SplitBy(out.str(), '\n');
    ASSERT_EQ(lines.size(), 1 + 12 + 1u);  // header, records, and the final newline
    EXPECT_EQ(lines.back(), "");
    EXPECT_EQ(SplitBy(lines[0], '\t'),
              (std::vector<std::string>{"No.", "Instrument No.", "Record No.", "Date", "Time", "Test mode",
                                        "Alcohol reading", "Place of test", "Vehicle plate",
                                        "Driving licence No.", "Officer No.", "Department", "Name", "Address"}));
    const std::vector<std::string> first = SplitBy(lines[1], '\t');
    EXPECT_EQ(first, (std::vector<std::string>{"1", "CAF\xC3\x89", "000001", "02/01/2025", "01:07", "Passive",
                                               "0.037 mg/L", "", "", "", "", "", "", ""}));
    for (std::size_t row = 1; row <= 12; ++row) {
        const std::vector<std::string> cells = SplitBy(lines[row], '\t');
        ASSERT_EQ(cells.size(), 14u) << lines[row];
        EXPECT_EQ(cells[0], std::to_string(row));
    }
    EXPECT_NE(err.str().find("CAF\xC3\x89"), std::string::npos) << "the instrument found is named";
}

TEST_F(CliDownloadTest, WritesTheWorkbookAndHandsTheChosenRecordToThePrinter) {
    SimOptions sim;
    sim.frames = MakeSampleFrames(5, sim.identifier);
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;

    const testing::TempFolder folder("quillet-cli-");
    const std::filesystem::path& dir = folder.path();
    CliOptions options;
    options.command = Command::Download;
    options.ports = {instrument.DevicePath()};
    options.xlsFile = dir / "records.xls";
    options.pdfFile = dir / "report.pdf";
    options.record = 4;
    std::vector<Record> printed;
    const ReportWriter writer = [&](const Record& record, const std::filesystem::path& file, std::string*) {
        EXPECT_EQ(file, options.pdfFile);
        printed.push_back(record);
        return true;
    };
    std::ostringstream out, err;
    ASSERT_EQ(RunDownloadCommand(options, out, err, {2000ms, 300ms}, writer), kExitSuccess) << err.str();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].strRecordID, u"000004");

    std::ifstream xls(options.xlsFile, std::ios::binary);
    char magic[8] = {};
    xls.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        << "not a compound file";

    // A record that did not come, and a workbook that cannot be written: the
    // table is still printed, the failure is named, and the status says so.
    options.record = 6;
    options.xlsFile = dir / "missing-folder" / "records.xls";
    std::ostringstream out2, err2;
    EXPECT_EQ(RunDownloadCommand(options, out2, err2, {2000ms, 300ms}, writer), kExitOutputFailed);
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(out2.str(), out.str());
    EXPECT_NE(err2.str().find("no record 6"), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("missing-folder"), std::string::npos) << err2.str();
}

// The line left as a new terminal has it, frames made of XON/XOFF, CR, LF,
// 0x00, 0xFF and the other control characters: every record, exactly. The
// expected lines are made here from the record number in the frame's bytes:
// the texts are those of the sample frame of that number
// (tools/sample_frames.h), and the list leaves its last seven columns empty.
std::string ExpectedControlByteTable(const std::vector<FrameBytes>& frames) {
    std::string table =
        "No.\tInstrument No.\tRecord No.\tDate\tTime\tTest mode\tAlcohol reading\tPlace of test\t"
        "Vehicle plate\tDriving licence No.\tOfficer No.\tDepartment\tName\tAddress\n";
    const char* const modes[] = {"Active", "Passive", "Resufe"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameBytes& f = frames[i];
        const unsigned n = f[13] | f[14] << 8 | f[15] << 16;
        char line[256];
        std::snprintf(line, sizeof line,
                      "%zu\tAL000123\t%06u\t%02u/%02u/2025\t%02u:%02u\t%s\t0.%03u mg/L\t\t\t\t\t\t\t\n", i + 1, n,
                      1 + n % 28, 1 + n / 28 % 12, n % 24, n * 7 % 60, modes[n % 3], n * 37 % 1000);
        table += line;
    }
    return table;
}

TEST_F(CliDownloadTest, EveryDeliveryBringsControlByteFramesThroughExactly) {
    for (const Delivery delivery : {Delivery::Whole, Delivery::Chunked, Delivery::Noisy, Delivery::Burst}) {
        SCOPED_TRACE(static_cast<int>(delivery));
        SimOptions sim;
        sim.frames = MakeControlByteFrames(60, sim.identifier);
        sim.delivery = delivery;
        sim.seed = 11;
        InstrumentSimulator instrument(sim);
        std::string error;
        ASSERT_TRUE(instrument.Start(error)) << error;

        CliOptions options;
        options.command = Command::Download;
        options.ports = {instrument.DevicePath()};
        std::ostringstream out, err;
        ASSERT_EQ(RunDownloadCommand(options, out, err, {2000ms, 300ms}), kExitSuccess) << err.str();
        EXPECT_EQ(out.str(), ExpectedControlByteTable(sim.frames));
    }
}

TEST_F(CliDownloadTest, AnInstrumentThatGoesAwayMidDownloadExitsWithFour) {
    SimOptions sim;
    sim.frames = MakeSampleFrames(200, sim.identifier);
    sim.hangUpAfter = 73;  // the cable is pulled after the 73rd record
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;

    CliOptions options;
    options.command = Command::Download;
    options.ports = {instrument.DevicePath()};
    std::ostringstream out, err;
    const int status = RunDownloadCommand(options, out, err, {2000ms, 1000ms});
    EXPECT_EQ(status, kExitCutOff) << err.str();
    EXPECT_NE(err.str().find("went away"), std::string::npos) << err.str();
    // The records that came are still printed, every one of them.
    const std::vector<std::string> lines = SplitBy(out.str(), '\n');
    ASSERT_EQ(lines.size(), 1 + 73 + 1u);  // the titles, the records and the final newline
    EXPECT_EQ(lines[73].rfind("73\tAL000123\t000073\t", 0), 0u) << lines[73];
}

TEST_F(CliDownloadTest, NoInstrumentExitsWithOneAndSaysWhyForEachPort) {
    testing::SilentPty silent;
    CliOptions options;
    options.command = Command::Download;
    options.ports = {"/nonexistent/ttyUSB0", silent.Path()};
    std::ostringstream out, err;
    EXPECT_EQ(RunDownloadCommand(options, out, err, {200ms, 100ms}), kExitNoInstrument);
    EXPECT_TRUE(out.str().empty());
    const std::vector<std::string> lines = SplitBy(err.str(), '\n');
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("COM1 /nonexistent/ttyUSB0: " + DescribePortFailure(PortFailure::Absent), 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2], "COM2 " + silent.Path() + ": " + DescribePortFailure(PortFailure::NoReply));
}

}  // namespace
}  // namespace quillet::cli
