// command_table.h - quillet-cli's commands, one row each: its words, the
// usage line that says which options it takes (usage_line.h), a summary and
// a description for its help, the function that runs it, and where its
// operand goes. The parser (command_line.h), the "goes with" and "needs"
// rules, the help (help_text.h) and the manual page (man_page.h) all come
// from these rows; a new command is a new row.
//
//   quillet-cli ports [--port DEVICE]...
//   quillet-cli download [--port DEVICE]... [--xls FILE] [--pdf FILE --record N] [--archive FILE | --no-archive]
//   quillet-cli archive list|instruments|gaps|calibration add|calibration list|check add|check list|
//                       custody add|custody list|standard add|standard list|operator add|
//                       operator suspend|operator reinstate|operator list|instrument set|
//                       instrument list|ledger import|verify|export|stats|disclose|push ...
//   quillet-cli central init|station add|list|export|stats|instruments ...
//   quillet-cli COMMAND --help, quillet-cli --help, quillet-cli --version
#pragma once

#include "cli/cli_options.h"
#include "cli/download_command.h"
#include "cli/pdf_writer.h"
#include "cli/usage_line.h"

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// What a command runs with: its options, its streams, and the parts that
// differ from one build of the program to another, which main() hands in.
struct Invocation {
    const CliOptions& options;
    std::ostream& out;
    std::ostream& err;
    ReportWriter pdf;                 // --pdf's report; empty in a build without one
    ArchiveReportWriter archivePdf;   // archive disclose's reports; empty likewise
    // Runs the command in the central archive's program (central_dispatch.h);
    // empty where there is none to hand it to.
    std::function<int()> central;
};

struct CommandRow {
    Command command;
    const char* words;        // "archive calibration add"
    const char* usage;        // what follows the words: the options it takes (usage_line.h)
    const char* summary;      // one line for the list of commands
    const char* description;  // its help, plain sentences; a blank line ("\n\n") between paragraphs
    int (*run)(const Invocation& invocation);
    // Where the usage line's operand (e.g. NAME) is kept; null for a command without one.
    std::string CliOptions::*operand = nullptr;
};

// Every command, in the order the help lists them.
std::span<const CommandRow> CommandTable();

// The row of `command`; null for Command::None.
const CommandRow* FindCommand(Command command);

// The legends of the usage lines' shorthand, for the help and the manual page.
inline constexpr char kFilterLegend[] =
    "FILTER: --instrument ID (repeatable), --from YYYY-MM-DD, --to YYYY-MM-DD, --search TEXT, "
    "--mode active|passive|refusal, --above VALUE";
inline constexpr char kEntryLegend[] =
    "ENTRY: --notes TEXT, --file PATH (a scan kept with the entry), --supersedes N (the entry it corrects)";
inline constexpr char kGroupingLegend[] =
    "GROUPING: month, week, day, instrument, officer, department, mode, hour or weekday";

// The questions asked of the table by the parser, the help and the manual page.

// The usage line of `command`, read (usage_line.h). A line that does not
// read is an empty one; TableProblem() says which.
const UsageTerm& CommandUsage(const CommandRow& command);
// What is wrong with the table itself (a usage line that does not read, an
// operand without a place to go or the other way round); empty when nothing.
std::string TableProblem();
// The options `command` takes, in the order its usage line names them, once each.
std::vector<const OptionRow*> OptionsOf(const CommandRow& command);
// The commands whose words begin with the words `prefix` (every command for
// an empty one), in the table's order.
std::vector<const CommandRow*> CommandsUnder(std::string_view prefix);
// The words that may follow `prefix` ("" gives ports, download, archive,
// central), in the table's order, once each.
std::vector<std::string> NextWords(std::string_view prefix);
// The commands that take `option`, for a sentence: "download, archive export
// and central export"; a whole group is "the archive commands".
std::string CommandsTaking(const OptionRow& option);

// Whether the command of `options` runs in the central archive's program
// (central_dispatch.h): the central commands, archive push, and archive
// verify and disclose with --central.
bool IsCentralCommand(const CliOptions& options);

// Runs the command of `invocation.options`; its exit status (kExitUsage for
// Command::None).
int RunCommand(const Invocation& invocation);

}  // namespace quillet::cli
