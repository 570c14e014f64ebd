#include "cli/cli_options.h"

#include "device/serial_discovery.h"
#include "fileio/utf8_path.h"

#include <array>
#include <charconv>
#include <string_view>

namespace quillet::cli {
namespace {

bool ApplyPort(CliOptions& options, const std::string& value, std::string& error) {
    if (value.empty()) {
        error = "--port needs a device path";
        return false;
    }
    options.ports.push_back(value);
    return true;
}

bool SetFileName(std::filesystem::path& target, const char* option, const std::string& value,
                 std::string& error) {
    if (value.empty()) {
        error = std::string(option) + " needs a file name";
        return false;
    }
    target = PathFromUtf8(value);
    return true;
}

bool ApplyXls(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.xlsFile, "--xls", value, error);
}

bool ApplyPdf(CliOptions& options, const std::string& value, std::string& error) {
    return SetFileName(options.pdfFile, "--pdf", value, error);
}

bool ApplyRecord(CliOptions& options, const std::string& value, std::string& error) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n == 0) {
        error = "--record needs a record number from 1 up, as the list numbers them: " + value;
        return false;
    }
    options.record = n;
    return true;
}

bool ApplyHelp(CliOptions& options, const std::string&, std::string&) {
    options.help = true;
    return true;
}

constexpr std::array<OptionSpec, 5> kCliOptions = {{
    {"--port", "DEVICE",
     "probe DEVICE instead of the discovered ports (repeatable; probed in the order given)", ApplyPort},
    {"--xls", "FILE", "download: also save the records as an Excel 97-2003 workbook", ApplyXls},
    {"--pdf", "FILE", "download: also print record --record N as a report to a PDF (A4)", ApplyPdf},
    {"--record", "N", "download: the record to print with --pdf, numbered as in the list", ApplyRecord},
    {"--help", nullptr, "show this text and exit", ApplyHelp},
}};

}  // namespace

std::span<const OptionSpec> CliOptionTable() { return kCliOptions; }

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            if (result.options.command != Command::None) {
                result.error = "unexpected argument: " + arg;
                return result;
            }
            if (arg == "ports") result.options.command = Command::Ports;
            else if (arg == "download") result.options.command = Command::Download;
            else {
                result.error = "unknown command: " + arg;
                return result;
            }
            continue;
        }
        // --name=value and --name value are both accepted.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : kCliOptions)
            if (name == s.name) option = &s;
        if (!option) {
            result.error = "unknown option: " + name;
            return result;
        }
        std::string value;
        if (option->valueName) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                result.error = name + " needs a value (" + option->valueName + ")";
                return result;
            }
        } else if (eq != std::string::npos) {
            result.error = name + " takes no value";
            return result;
        }
        if (!option->apply(result.options, value, result.error)) return result;
    }
    const CliOptions& o = result.options;
    if (o.command == Command::None && !o.help) {
        result.error = "no command given";
    } else if (o.command != Command::Download && !o.help &&
               (!o.xlsFile.empty() || !o.pdfFile.empty() || o.record != 0)) {
        result.error = "--xls, --pdf and --record go with the download command";
    } else if (!o.pdfFile.empty() && o.record == 0) {
        result.error = "--pdf needs --record N: the record to print";
    } else if (o.pdfFile.empty() && o.record != 0) {
        result.error = "--record goes with --pdf FILE";
    }
    return result;
}

std::string UsageText(bool pdfAvailable) {
    std::string text =
        "Usage: quillet-cli COMMAND [OPTION]...\n"
        "Finds the breath-alcohol test instrument on a serial port and downloads\n"
        "its stored test records, without a window.\n"
        "\n"
        "Commands:\n"
        "  ports      print the candidate ports in probe order, one 'COM<n> <device>' a line\n"
        "  download   find the instrument as \"Connect device\" does, ask for its records\n"
        "             and print them: a line of the 14 record-list column titles in the\n"
        "             language in force, then one line per record with the 14 cells as\n"
        "             the record list shows them; tab-separated, UTF-8. The download\n"
        "             ends 1 s after the last record (5 s when none comes).\n"
        "             --xls saves the same table as a workbook; --pdf prints one\n"
        "             record as the signed report.\n"
        "\n"
        "Options:\n";
    for (const OptionSpec& s : kCliOptions) {
        std::string left = std::string("  ") + s.name + (s.valueName ? std::string(" ") + s.valueName : "");
        if (left.size() < 18) left.resize(18, ' ');
        else left += "  ";
        text += left + s.help;
        if (!pdfAvailable && std::string_view(s.name) == "--pdf") text += " (not in this build)";
        text += "\n";
    }
    text += "\n" + DescribePortNaming();
    text +=
        "\n"
        "Exit status: 0 on success, 1 when no instrument answered (the reason for\n"
        "each port is printed on standard error), 2 on a usage error, 3 when the\n"
        "records came but a file could not be written or the record to print\n"
        "does not exist, 4 when the instrument went away during the download (the\n"
        "records that came are still printed and saved; 3 wins over 4).\n";
    return text;
}

}  // namespace quillet::cli
