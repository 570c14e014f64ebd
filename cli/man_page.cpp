/*
 * Builds the manual page as one roff string, appended section by section from the command, option
 * and exit status tables and some fixed texts. Plain text goes through RoffText, which escapes it;
 * usage lines go through RoffUsage, which picks a font for each word and escapes it by way of Bold
 * or Italic. The fixed blocks for files and environment are already roff and are appended as they
 * are.
 */
#include "cli/man_page.h"

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "device/serial_discovery.h"

#include <cctype>

namespace quillet::cli {
namespace {

// One word of a usage line or an option: bold names, italic values.
std::string Bold(std::string_view text) { return "\\fB" + RoffText(text) + "\\fR"; }
std::string Italic(std::string_view text) { return "\\fI" + RoffText(text) + "\\fR"; }

std::string OptionTag(const OptionRow& row) {
    std::string tag = Bold(row.name);
    if (row.valueName) tag += " " + Italic(row.valueName);
    return tag;
}

// A usage line as roff: options bold, their values, the operands and the
// shorthand (FILTER) italic, brackets, bars and repeat marks as they are.
std::string RoffUsage(std::string_view usage) {
    // Characters collect in word until a bracket, bar or space ends it. In "[--kind KIND]" the "["
    // finds no word to flush, the space sends out --kind in bold and the "]" sends out KIND in
    // italic, each separator being copied after the word it ended.
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        std::string_view w = word;
        std::string tail;
        // The repeat mark comes off before the font is chosen, so FILE... gives an italic FILE and
        // upright dots. A bare "..." is no longer than the mark and stays a word of its own.
        if (w.size() > 3 && w.ends_with("...")) {
            w.remove_suffix(3);
            tail = "...";
        }
        out += w.starts_with("--") ? Bold(w) : Italic(w);
        out += tail;
        word.clear();
    };
    for (char c : usage) {
        if (c == '[' || c == ']' || c == '(' || c == ')' || c == '|' || c == ' ') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    // A usage line that ends in a word has no separator to flush it.
    flush();
    return out;
}

std::string Capitalised(std::string_view text) {
    std::string s(text);
    // std::toupper is undefined for negative values other than EOF, hence the cast for bytes above
    // 127 where char is signed.
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// DescribePortNaming() without its "Ports: " and its line breaks.
std::string PortNaming() {
    std::string text = DescribePortNaming();
    if (text.starts_with("Ports: ")) text.erase(0, 7);
    // Line breaks become spaces before the trim, so that a final one is trimmed too and RoffText
    // finds no blank line to turn into a paragraph.
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Already roff with its own escapes: RoffText would turn each backslash into \e and print the font
// changes as text. The closing newline is needed, since the .SH appended next must start a line.
constexpr char kFiles[] =
    ".TP\n.I $XDG_DATA_HOME/quillet/archive.sqlite\n"
    "The archive, unless \\fB\\-\\-archive\\fR names another file "
    "(\\fI~/.local/share/quillet/archive.sqlite\\fR when XDG_DATA_HOME is unset).\n"
    ".TP\n.I $XDG_CONFIG_HOME/quillet/quillet.ini\n"
    "The user's settings (in \\fI~/.config/quillet/\\fR when XDG_CONFIG_HOME is unset): the order in which the "
    "instrument's dates are read (DateOrder= under [Archive]), the days before a calibration is due "
    "(CalibrationDueDays=), the statistics' thresholds (Threshold1= to Threshold3= under [Statistics]) and the "
    "central archive (connection= and station= under [central]).\n"
    ".TP\n.I /usr/share/quillet/Lang/\n"
    "The language files (English.lang, Polish.lang, German.lang) and the installed default \\fISetting.lang\\fR.\n"
    ".TP\n.I $XDG_CONFIG_HOME/quillet/Setting.lang\n"
    "The user's own language choice, written by the window when the language files' folder cannot be "
    "written; it takes precedence.\n";

constexpr char kEnvironment[] =
    ".TP\n.B XDG_DATA_HOME\nWhere the default archive is.\n"
    ".TP\n.B XDG_CONFIG_HOME\nWhere the settings and the user's language choice are.\n"
    ".TP\n.BR PGPASSFILE \", \" PGPASSWORD\n"
    "Read by libpq for the central archive's password, which never goes on the command line (else\n"
    ".IR ~/.pgpass ).\n";

}  // namespace

std::string RoffText(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\n.PP\n";
            // Skips the second newline of the pair, so "a\n\nb" gives "a\n.PP\nb" with no empty
            // line.
            ++i;
            lineStart = true;
            continue;
        }
        // roff takes a line that starts with a dot or quote as a request and would not print it;
        // the zero-width \& in front makes it text. lineStart begins true because the text may
        // open an output line.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        lineStart = c == '\n';
        if (c == '-') out += "\\-";
        else if (c == '\\') out += "\\e";
        else out += c;
    }
    return out;
}

std::string ManualPage() {
    std::string page = std::string(".TH QUILLET-CLI 1 \"\" \"Quillet ") + QUILLET_VERSION + "\" \"User Commands\"\n";
    // Option names and file names read whole: no hyphenation, no stretched spaces.
    page += ".nh\n.ad l\n";
    page += ".SH NAME\nquillet\\-cli \\- the records of a breath\\-alcohol test instrument, without a window\n";
    page += ".SH SYNOPSIS\n.B quillet\\-cli\n.I COMMAND\n.RI [ OPTION ]...\n.br\n.B quillet\\-cli\n.I COMMAND\n"
            ".B \\-\\-help\n.br\n.B quillet\\-cli \\-\\-help\n.br\n.B quillet\\-cli \\-\\-version\n";
    page += ".SH DESCRIPTION\n" + RoffText(
        "quillet-cli finds the breath-alcohol test instrument on a serial port as the Quillet window's Connect "
        "device button does and downloads its stored test records; it keeps them in an archive with each "
        "instrument's ledger, counts them, makes disclosure packages of them and shares them with a central "
        "archive. Each command below is also described by quillet-cli COMMAND --help.") + "\n";
    page += ".SH COMMANDS\n";
    for (const CommandRow& command : CommandTable()) {
        page += ".SS " + RoffText(command.words) + "\n";
        page += Bold(std::string("quillet-cli ") + command.words) + " " + RoffUsage(command.usage) + "\n.PP\n";
        page += RoffText(command.description) + "\n";
    }
    page += ".SH OPTIONS\n";
    // An option whose help is null is left out of the page. .TP takes the line after it as the
    // tag, so the tag must stay on one line of its own.
    for (const OptionRow& row : CliOptionTable())
        if (row.help) page += ".TP\n" + OptionTag(row) + "\n" + RoffText(Capitalised(row.help)) + ".\n";
    page += ".PP\n" + RoffText(kFilterLegend) + ".\n.PP\n" + RoffText(kEntryLegend) + ".\n.PP\n" +
            RoffText(kGroupingLegend) + ".\n";
    page += ".SH PORTS\n" + RoffText(PortNaming()) + "\n" +
            RoffText("Opening a port needs membership of the dialout group: sudo usermod -aG dialout USER, and "
                     "a new login.") + "\n";
    page += ".SH EXIT STATUS\n";
    for (const ExitStatusRow& status : ExitStatusTable())
        page += ".TP\n.B " + std::to_string(status.code) + "\n" + RoffText(Capitalised(status.when)) + ".\n";
    page += ".PP\n" + RoffText(kExitStatusPrecedence) + "\n";
    page += std::string(".SH FILES\n") + kFiles + ".SH ENVIRONMENT\n" + kEnvironment;
    page += ".SH SEE ALSO\n.BR quillet (1),\n.BR quillet\\-sim (1)\n";
    return page;
}

}  // namespace quillet::cli
