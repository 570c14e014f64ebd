// quillet-cli: its command line, and a whole download printed as the record
// list would show it, against the simulated instrument.
#include "cli/cli_options.h"
#include "cli/download_command.h"
#include "lang/language.h"
#include "tests/device/device_test_support.h"

#include <gtest/gtest.h>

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
    // getline reports no empty part after a final separator, so it is added here: "a\t" gives
    // {"a", ""}. Empty text gives no parts at all. The cell and line counts in the tests below
    // rely on this.
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

TEST(CliOptionsTest, CommandsOptionsAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Command command;
        std::vector<std::string> ports;
    };
    // The rows pin these rules: --port may repeat, keeps its order and may stand before the
    // command; a value may follow as the next argument or after "=", but may not be empty; --pdf
    // and --record need each other; a record number is a whole number from 1, so "0", "2x" and
    // "-1" fail; --xls does not go with ports.
    const std::vector<Case> cases = {
        {{"ports"}, true, Command::Ports, {}},
        {{"download", "--port", "/dev/pts/3", "--port=/dev/ttyUSB1"}, true, Command::Download,
         {"/dev/pts/3", "/dev/ttyUSB1"}},
        {{"--port", "/dev/a", "download"}, true, Command::Download, {"/dev/a"}},
        {{}, false, Command::None, {}},
        {{"upload"}, false, Command::None, {}},
        {{"download", "--port"}, false, Command::Download, {}},
        {{"download", "--port="}, false, Command::Download, {}},
        {{"download", "--verbose"}, false, Command::Download, {}},
        {{"download", "ports"}, false, Command::Download, {}},
        {{"download", "--help=yes"}, false, Command::Download, {}},
        {{"download", "--xls", "a.xls"}, true, Command::Download, {}},
        {{"download", "--pdf", "r.pdf", "--record", "2"}, true, Command::Download, {}},
        {{"download", "--record=7", "--pdf=r.pdf"}, true, Command::Download, {}},
        {{"download", "--pdf", "r.pdf"}, false, Command::Download, {}},
        {{"download", "--record", "2"}, false, Command::Download, {}},
        {{"download", "--pdf", "r.pdf", "--record", "0"}, false, Command::Download, {}},
        {{"download", "--pdf", "r.pdf", "--record", "2x"}, false, Command::Download, {}},
        {{"download", "--pdf", "r.pdf", "--record", "-1"}, false, Command::Download, {}},
        {{"ports", "--xls", "a.xls"}, false, Command::Ports, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ParseResult r = ParseCommandLine(c.args);
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        // Command and ports are compared only for lines that parse; for a refused line the refusal
        // itself is the whole check.
        if (c.ok) {
            EXPECT_EQ(r.options.command, c.command);
            EXPECT_EQ(r.options.ports, c.ports);
        }
    }
    const ParseResult help = ParseCommandLine({"--help"});
    EXPECT_TRUE(help.ok());
    EXPECT_TRUE(help.options.help);
    // Walking the option table instead of a fixed list means that an option added there without a
    // word in the usage text fails here.
    for (const OptionSpec& option : CliOptionTable())
        EXPECT_NE(UsageText().find(option.name), std::string::npos) << option.name << " missing from --help";
}

TEST(CliOptionsTest, PortsListsTheGivenDevicesAsComPorts) {
    std::ostringstream out;
    CliOptions options;
    options.command = Command::Ports;
    // The COM number is the position in this list, counted from 1, and owes nothing to the
    // device's name: /dev/pts/9 becomes COM2.
    options.ports = {"/dev/serial/by-id/usb-x", "/dev/pts/9"};
    EXPECT_EQ(RunPortsCommand(options, out), kExitSuccess);
    EXPECT_EQ(out.str(), "COM1 /dev/serial/by-id/usb-x\nCOM2 /dev/pts/9\n");
}

// The program folder and XDG_DATA_HOME are state of the whole process, so each test sets them up
// before its body and clears them afterwards.
class CliDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolderOverride(QUILLET_SOURCE_DIR);  // its Lang/ chooses English
        InitLanguagePaths();
        // Downloads archive by default: into a folder of the test's own.
        char data[] = "/tmp/quillet-cli-data-XXXXXX";
        // mkdtemp writes the folder's real name over the X's, which is why data is a writable
        // array and is read only after this call. A failure here is fatal, so the test body does
        // not run without its folder.
        ASSERT_NE(::mkdtemp(data), nullptr);
        m_data = data;
        ::setenv("XDG_DATA_HOME", data, 1);
    }
    void TearDown() override {
        SetProgramFolderOverride({});
        ::unsetenv("XDG_DATA_HOME");
        // With an error code remove_all does not throw for a file system error, so a folder that
        // cannot be removed does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }
    std::filesystem::path m_data;
};

TEST_F(CliDownloadTest, PrintsTheTitlesAndEveryRecordAsTheListShowsIt) {
    SimOptions sim;
    sim.identifier = "CAF\xC9";  // 0xC9 is É in the instrument's code page
    // The frames carry the identifier too, so it has to be set before they are made.
    sim.frames = MakeSampleFrames(12, sim.identifier);
    sim.delivery = Delivery::Chunked;
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;
    testing::SilentPty silent;

    CliOptions options;
    options.command = Command::Download;
    // The silent port comes first, so the download succeeds only if a port that never replies does
    // not keep it from finding the instrument on the second.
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
    // The one byte 0xC9 has become the two UTF-8 bytes C3 89. Seven filled cells and seven empty
    // ones make the 14 columns; the empty ones must still have their tabs, or the row would come
    // out shorter than the header.
    EXPECT_EQ(first, (std::vector<std::string>{"1", "CAF\xC3\x89", "000001", "02/01/2025", "01:07", "Passive",
                                               "0.037 mg/L", "", "", "", "", "", "", ""}));
    // lines[0] is the header, so the record in lines[row] carries the number row in its first
    // cell.
    for (std::size_t row = 1; row <= 12; ++row) {
        const std::vector<std::string> cells = SplitBy(lines[row], '\t');
        ASSERT_EQ(cells.size(), 14u) << lines[row];
        EXPECT_EQ(cells[0], std::to_string(row));
    }
    // The message about the instrument goes to err, which keeps out a pure table that another
    // program can read.
    EXPECT_NE(err.str().find("CAF\xC3\x89"), std::string::npos) << "the instrument found is named";
}

TEST_F(CliDownloadTest, WritesTheWorkbookAndHandsTheChosenRecordToThePrinter) {
    SimOptions sim;
    sim.frames = MakeSampleFrames(5, sim.identifier);
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;

    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillet-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    CliOptions options;
    options.command = Command::Download;
    options.ports = {instrument.DevicePath()};
    options.xlsFile = dir / "records.xls";
    options.pdfFile = dir / "report.pdf";
    options.record = 4;
    std::vector<Record> printed;
    // Takes the place of the real report printing: it notes the record it is handed and reports
    // success without writing a PDF. It refers to options and printed, so it serves the second run
    // below as well.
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
    // Zeroed first, so that a missing or short file leaves bytes that do not match the signature
    // instead of undefined ones.
    char magic[8] = {};
    xls.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        << "not a compound file";

    // A record that did not come, and a workbook that cannot be written: the
    // table is still printed, the failure is named, and the status says so.
    options.record = 6;
    // This folder is never created, so the workbook cannot be opened for writing. Both outputs
    // fail in the same run, which shows that one failure does not hide the other.
    options.xlsFile = dir / "missing-folder" / "records.xls";
    std::ostringstream out2, err2;
    EXPECT_EQ(RunDownloadCommand(options, out2, err2, {2000ms, 300ms}, writer), kExitOutputFailed);
    // Still the one record from the first run: the writer is not called when the chosen record
    // does not exist.
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(out2.str(), out.str());
    EXPECT_NE(err2.str().find("no record 6"), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("missing-folder"), std::string::npos) << err2.str();
    std::filesystem::remove_all(dir);
}

TEST_F(CliDownloadTest, NoInstrumentExitsWithOneAndSaysWhyForEachPort) {
    testing::SilentPty silent;
    CliOptions options;
    options.command = Command::Download;
    // Two different failures: the first path does not exist, while the second opens but never
    // answers.
    options.ports = {"/nonexistent/ttyUSB0", silent.Path()};
    std::ostringstream out, err;
    EXPECT_EQ(RunDownloadCommand(options, out, err, {200ms, 100ms}), kExitNoInstrument);
    // Without an instrument not even the header row is printed.
    EXPECT_TRUE(out.str().empty());
    const std::vector<std::string> lines = SplitBy(err.str(), '\n');
    // An introductory line and one line for each port; this must hold before lines[1] and lines[2]
    // are read.
    ASSERT_GE(lines.size(), 3u);
    // rfind with position 0 can match only at the start, so this tests a prefix and lets the line
    // go on after the description. The silent port's line below must match in full.
    EXPECT_EQ(lines[1].rfind("COM1 /nonexistent/ttyUSB0: " + DescribePortFailure(PortFailure::Absent), 0), 0u)
        << lines[1];
    EXPECT_EQ(lines[2], "COM2 " + silent.Path() + ": " + DescribePortFailure(PortFailure::NoReply));
}

}  // namespace
}  // namespace quillet::cli
