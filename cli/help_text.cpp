/*
 * Builds the strings that --help and --version print; nothing is printed or kept between calls
 * here. HelpText picks one of three answers: a single command's help, the list of commands under a
 * group of words, or the whole usage text. Paragraphs go through Wrapped, which ends each line
 * with a newline, so a "\n" put before the next one makes a blank line. Rows of commands and
 * options go through TwoColumns, which uses Wrapped to set the explanation beside the name.
 */
#include "cli/help_text.h"

#include "device/serial_discovery.h"

#include <algorithm>
#include <sstream>

namespace quillet::cli {
namespace {

constexpr char kIntroduction[] =
    "Finds the breath-alcohol test instrument on a serial port and downloads its stored test records, "
    "without a window; keeps them in an archive with each instrument's ledger, counts them, makes disclosure "
    "packages of them and shares them with a central archive.";
constexpr char kArchiveFile[] =
    "Archive: one file, by default $XDG_DATA_HOME/quillet/archive.sqlite (~/.local/share/quillet/archive.sqlite "
    "when XDG_DATA_HOME is unset).";
constexpr char kCentralArchive[] =
    "Central archive: --central, or connection= under [central] in $XDG_CONFIG_HOME/quillet/quillet.ini. "
    "Passwords never go on the command line: libpq reads them from ~/.pgpass (or PGPASSFILE) or PGPASSWORD.";

constexpr std::size_t kCommandColumn = 30;
constexpr std::size_t kOptionColumn = 22;

// `left`, then `right` wrapped from `column` on: beside it when it leaves
// room, else from the next line.
std::string TwoColumns(const std::string& left, std::string_view right, std::size_t column) {
    // Wrapped indents the first line by the full column too, so a `left` that fits takes the place
    // of its first spaces. Two spaces must remain between them: at column 22 a `left` of 20
    // characters shares the line, one of 21 stands on a line of its own.
    std::string text = Wrapped(right, column, column);
    if (left.size() + 2 <= column) return left + text.substr(left.size());
    return left + "\n" + text;
}

std::string OptionText(const OptionRow& row) {
    // A null valueName marks an option that takes no value and is shown by its name alone.
    return std::string(row.name) + (row.valueName ? std::string(" ") + row.valueName : "");
}

std::string OptionLine(const OptionRow& row, bool pdfAvailable) {
    std::string help = row.help;
    if (!pdfAvailable && std::string_view(row.name) == "--pdf") help = "(not in this build) " + help;
    return TwoColumns("  " + OptionText(row), help, kOptionColumn);
}

std::string ExitStatusSentence() {
    std::string text;
    // An empty `text` marks the first row, which gets the heading in place of a comma: "Exit
    // status: 0 on success, 1 when no instrument answered ...".
    for (const ExitStatusRow& status : ExitStatusTable())
        text += (text.empty() ? "Exit status: " : ", ") + std::to_string(status.code) + " " + status.when;
    return text + ". " + kExitStatusPrecedence;
}

bool Takes(const CommandRow& command, std::string_view option) {
    const std::vector<const OptionRow*> taken = OptionsOf(command);
    return std::any_of(taken.begin(), taken.end(), [&](const OptionRow* s) { return option == s->name; });
}

// The commands under `prefix`, a line each with its summary.
std::string CommandList(std::string_view prefix) {
    std::string text;
    for (const CommandRow* row : CommandsUnder(prefix))
        text += TwoColumns(std::string("  ") + row->words, row->summary, kCommandColumn);
    return text;
}

const OptionRow& HelpOption() {
    for (const OptionRow& row : CliOptionTable())
        if (std::string_view(row.name) == "--help") return row;
    return CliOptionTable().front();  // the table has --help: cli_options_test checks it
}

}  // namespace

std::string Wrapped(std::string_view text, std::size_t indent, std::size_t firstIndent, std::size_t width) {
    std::string out;
    std::size_t at = 0;
    bool firstLine = true;
    // One pass per paragraph. An empty text still gets its pass and gives one line of indentation;
    // the break below ends the loop after the last paragraph.
    while (at <= text.size()) {
        std::size_t end = text.find("\n\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::istringstream words(std::string(text.substr(at, end - at)));
        std::string line(firstLine ? firstIndent : indent, ' ');
        std::size_t lineIndent = line.size();
        std::string word;
        while (words >> word) {
            // A line holding no word yet takes the next one whatever its length, so an overlong
            // word is kept whole instead of leaving an empty line before it. With width 79, a line
            // of 70 characters still takes a word of 8 (70 + 1 + 8 = 79), but one of 9 starts a
            // new line.
            if (line.size() > lineIndent && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.assign(indent, ' ');
                lineIndent = indent;
            }
            if (line.size() > lineIndent) line += ' ';
            line += word;
        }
        out += line + "\n";
        firstLine = false;
        if (end == text.size()) break;
        out += "\n";
        at = end + 2;
    }
    return out;
}

std::string UsageText(bool pdfAvailable) {
    std::string text =
        "Usage: quillet-cli COMMAND [OPTION]...\n"
        "       quillet-cli COMMAND --help\n"
        "       quillet-cli --version\n";
    text += Wrapped(kIntroduction, 0, 0);
    text += "\nCommands ('quillet-cli COMMAND --help' gives a command's own help):\n" + CommandList("");
    text += "\nOptions:\n";
    // A row with a null help text stays out of the list; OptionLine builds a std::string from it
    // and so needs a real one.
    for (const OptionRow& row : CliOptionTable())
        if (row.help) text += OptionLine(row, pdfAvailable);
    text += "\n" + Wrapped(kFilterLegend, 8, 0) + Wrapped(kEntryLegend, 2, 0) + Wrapped(kGroupingLegend, 2, 0);
    text += "\n" + DescribePortNaming();
    text += "\n" + Wrapped(ExitStatusSentence(), 0, 0);
    text += "\n" + Wrapped(kArchiveFile, 0, 0);
    text += "\n" + Wrapped(kCentralArchive, 0, 0);
    return text;
}

std::string CommandHelp(const CommandRow& command, bool pdfAvailable) {
    const std::string usage = command.usage;
    std::string text = Wrapped(std::string("Usage: quillet-cli ") + command.words + " " + usage, 4, 0);
    // The usage line itself decides which legends follow: a placeholder must be spelled exactly as
    // searched for here, or its explanation is missing from the command's help.
    if (usage.find("[FILTER]") != std::string::npos) text += Wrapped(kFilterLegend, 8, 0);
    if (usage.find("[ENTRY]") != std::string::npos) text += Wrapped(kEntryLegend, 2, 0);
    if (usage.find("GROUPING") != std::string::npos) text += Wrapped(kGroupingLegend, 2, 0);
    text += "\n" + Wrapped(command.description, 0, 0);
    text += "\nOptions:\n";
    for (const OptionRow* row : OptionsOf(command)) text += OptionLine(*row, pdfAvailable);
    // Added by hand after the command's own options, so a command that also listed --help would
    // show it twice.
    text += OptionLine(HelpOption(), pdfAvailable);
    if (Takes(command, "--port")) text += "\n" + DescribePortNaming();
    return text;
}

std::string HelpText(const CliOptions& options, bool pdfAvailable) {
    // A complete command wins over a group of the same words. Words that lead to no command fall
    // back to the whole help rather than to an empty list.
    if (const CommandRow* command = FindCommand(options.command)) return CommandHelp(*command, pdfAvailable);
    if (options.words.empty() || CommandsUnder(options.words).empty()) return UsageText(pdfAvailable);
    return "Usage: quillet-cli " + options.words + " COMMAND [OPTION]...\n\n" +
           Wrapped("Commands ('quillet-cli " + options.words + " COMMAND --help' gives a command's own help):", 0, 0) +
           CommandList(options.words);
}

std::string VersionText() { return std::string("quillet-cli (Quillet) ") + QUILLET_VERSION + "\n"; }

}  // namespace quillet::cli
