// quillet-cli's command line and the commands that need no instrument, on
// every platform.
#include "cli/cli_options.h"
#include "cli/command_line.h"
#include "cli/help_text.h"
#include "cli/download_command.h"
#include "fileio/utf8_path.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillet::cli {
namespace {

// Feeds argument lists to ParseCommandLine and checks the verdict, the options it fills in and the
// error text, then calls two commands directly with options built by hand. Parsing and running are
// thus tested apart: a parse result is never passed on to a command here. The commands write to
// string streams, so their output and exit codes can be compared without a terminal. Each test
// builds its own input and shares no state with the others, so they can run in any order.
TEST(CliOptionsTest, CommandsOptionsAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Command command;
        std::vector<std::string> ports;
    };
    // Rows come in near pairs that differ in one point, so a failure shows which rule moved. For
    // example, --pdf with --record 2 is accepted, while either one alone is refused, as are the
    // record values 0, 2x and -1. Options may stand before or after the words of the command, and
    // both "--port X" and "--port=X" are taken.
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
        {{"central", "station", "add", "desk-7", "--login", "desk_7"}, true, Command::CentralStationAdd, {}},
        {{"central", "station", "add", "--login=desk_7", "desk-7"}, true, Command::CentralStationAdd, {}},
        {{"central", "station", "add", "desk-7"}, false, Command::CentralStationAdd, {}},
        {{"central", "station", "add", "--login", "desk_7"}, false, Command::CentralStationAdd, {}},
        {{"central", "station", "add", "a", "b", "--login", "desk_7"}, false, Command::CentralStationAdd, {}},
        {{"central", "station", "drop", "a"}, false, Command::None, {}},
        {{"central", "station"}, false, Command::None, {}},
        {{"central", "list", "--login", "desk_7"}, false, Command::CentralList, {}},
        {{"central", "instruments", "--csv", "--central", "quillet"}, true, Command::CentralInstruments, {}},
        {{"archive", "disclose", "--record", "5", "--central", "quillet", "--out", "p.zip"}, true,
         Command::ArchiveDisclose, {}},
        {{"archive", "list", "--central", "quillet"}, false, Command::ArchiveList, {}},
        {{"central", "instruments", "--instrument", "AL000001"}, false, Command::CentralInstruments, {}},
        {{"central", "instruments", "--archive", "a.sqlite"}, false, Command::CentralInstruments, {}},
        {{"archive", "verify", "--central", "quillet"}, true, Command::ArchiveVerify, {}},
        {{"archive", "verify", "--central", "quillet", "--head", "#7:0123456789abcdef"}, false,
         Command::ArchiveVerify, {}},
        {{"archive", "list", "--central", "quillet"}, false, Command::ArchiveList, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Names the arguments of the row in any failure message; without it the failures of all
        // rows would look alike.
        SCOPED_TRACE(joined);
        const ParseResult r = ParseCommandLine(c.args);
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        // For a refused row the command and ports columns are not compared, so the values written
        // there prove nothing about what the parser leaves behind on an error.
        if (c.ok) {
            EXPECT_EQ(r.options.command, c.command);
            // Compares order as well as content: a repeated --port adds to the list in the order
            // typed.
            EXPECT_EQ(r.options.ports, c.ports);
        }
    }
    // --help is accepted with no command, although an empty command line is refused in the table
    // above.
    const ParseResult help = ParseCommandLine({"--help"});
    EXPECT_TRUE(help.ok());
    EXPECT_TRUE(help.options.help);
    // Ties the help text to the option table: an option added to the table must also be named by
    // UsageText.
    for (const OptionRow& option : CliOptionTable())
        EXPECT_NE(UsageText().find(option.name), std::string::npos) << option.name << " missing from --help";
}

TEST(CliOptionsTest, PortsListsTheGivenDevicesAsComPorts) {
    std::ostringstream out;
    CliOptions options;
    options.command = Command::Ports;
    options.ports = {"/dev/serial/by-id/usb-x", "/dev/pts/9"};
    EXPECT_EQ(RunPortsCommand(options, out), kExitSuccess);
    // The COM number is the position in the given list, counted from 1, so swapping the two ports
    // would swap their numbers.
    EXPECT_EQ(out.str(), "COM1 /dev/serial/by-id/usb-x\nCOM2 /dev/pts/9\n");
}

TEST(CliOptionsTest, FileNamesAreTakenAsUtf8) {
    // "Zażółć/Größe.xls": the bytes must reach the file calls as these letters,
    // not through the ANSI code page.
    const std::string name = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87/Gr\xC3\xB6\xC3\x9F" "e.xls";
    const ParseResult r = ParseCommandLine({"download", "--xls", name});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(PathToUtf8(r.options.xlsFile), name);
    // The literal is split before "e.xls" because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one escape.
    EXPECT_EQ(PathToUtf8(r.options.xlsFile.filename()), "Gr\xC3\xB6\xC3\x9F" "e.xls");
}

// A build without Qt has no report writer: --pdf is refused as a usage error
// before any port is opened, and --help says it is missing.
// A text that is not UTF-8 is refused as typed, naming where: never stored
// with U+FFFD in its place. Every kind of bad sequence, in every place an
// argument can stand; good text in any script goes through unchanged.
TEST(CliOptionsTest, ArgumentsThatAreNotUtf8AreRefusedNamingTheOptionAndTheByte) {
    // A valid command but for --certificate, which the cases supply, so a refusal comes from the
    // text under test.
    const std::vector<std::string> add = {"archive", "calibration", "add", "--instrument", "AL1", "--calibrated",
                                          "2026-09-01"};
    // Works on a copy of the base arguments, so no case sees what another appended.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = add;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
    };
    // Byte positions count from 0 within the value, not the whole argument: in
    // "--certificate=C-1\xC3" the bytes C, - and 1 are 0 to 2, so the bad one is 3. The byte named
    // is the first of the first bad sequence. Where no known option owns the text, the argument is
    // named by its place, counted from 1: "--sea\xFFrch=x" is argument 3.
    const Case cases[] = {
        {with({"--certificate", "C\xFF\xC3"}), "--certificate: the value is not UTF-8 text (byte 1 of it is 0xFF)"},
        {with({"--certificate=C-1\xC3"}), "--certificate: the value is not UTF-8 text (byte 3 of it is 0xC3)"},
        {with({"--certificate", "\xC0\xAF"}), "(byte 0 of it is 0xC0)"},          // overlong '/'
        {with({"--certificate", "x\xED\xA0\x80"}), "(byte 1 of it is 0xED)"},     // a surrogate
        {with({"--certificate", "\xF4\x90\x80\x80"}), "(byte 0 of it is 0xF4)"},  // past U+10FFFF
        {with({"--certificate", "C", "--by", "Lab \xE9"}), "--by: the value is not UTF-8 text (byte 4 of it is 0xE9)"},
        {with({"--certificate", "C", "--file", "scan\xFF.pdf"}), "--file: the value is not UTF-8 text (byte 4"},
        {{"arch\xFFive", "list"}, "argument 1: the value is not UTF-8 text (byte 4 of it is 0xFF)"},
        {{"archive", "list", "--sea\xFFrch=x"}, "argument 3: the value is not UTF-8 text (byte 5 of it is 0xFF)"},
        {{"central", "station", "add", "Desk\x80", "--login", "x"}, "argument 4: the value is not UTF-8 text (byte 4"},
        {with({"--certificate", "Zażółć gęślą jaźń 証明書 \xF0\x9F\x93\x9C"}), ""},
        {{"archive", "list", "--search", "Müller"}, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const ParseResult parsed = ParseCommandLine(c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.ok()) << parsed.error;
            continue;
        }
        EXPECT_FALSE(parsed.ok());
        // A substring search, so a row may give just the fragment that matters to it.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find("refused rather than changed"), std::string::npos) << parsed.error;
    }
    // The accepted rows above check only that parsing succeeds; this one checks that the stored
    // text is the same as the text given.
    const ParseResult kept = ParseCommandLine(with({"--certificate", "Zażółć 証明書"}));
    ASSERT_TRUE(kept.ok()) << kept.error;
    EXPECT_EQ(kept.options.certificate, "Zażółć 証明書");
}

TEST(CliOptionsTest, PdfWithoutAReportWriterIsAUsageError) {
    CliOptions options;
    options.command = Command::Download;
    options.ports = {"/nonexistent/ttyUSB0"};
    // Set together with a record number, since the parser demands the pair; what is left to refuse
    // is the empty ReportWriter.
    options.pdfFile = "report.pdf";
    options.record = 1;
    std::ostringstream out, err;
    EXPECT_EQ(RunDownloadCommand(options, out, err, {}, ReportWriter{}), kExitUsage);
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(err.str().find("--pdf is not available in this build"), std::string::npos) << err.str();
    // A port that was tried and failed would be reported under its COM number, so the absence of
    // COM1 shows the refusal came first.
    EXPECT_EQ(err.str().find("COM1"), std::string::npos) << "no port may be tried: " << err.str();

    const std::string withPdf = UsageText(true), withoutPdf = UsageText(false);
    EXPECT_EQ(withPdf.find("not in this build"), std::string::npos);
    // The two leading spaces find the option's own row rather than a mention of --pdf within a
    // sentence.
    const std::size_t pdfLine = withoutPdf.find("  --pdf");
    ASSERT_NE(pdfLine, std::string::npos);
    // Cuts the text at the end of that row, so the note must stand beside --pdf itself. If the row
    // were the last and had no newline, substr would stop at the end of the text.
    EXPECT_NE(withoutPdf.substr(pdfLine, withoutPdf.find('\n', pdfLine) - pdfLine).find("not in this build"),
              std::string::npos);
}

}  // namespace
}  // namespace quillet::cli
