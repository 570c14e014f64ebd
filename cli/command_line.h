// command_line.h - reading quillet-cli's command line with its two tables:
// the commands' (command_table.h) and the options' (cli_options.h).
//
// The words come first as far as a command needs them ("archive calibration
// add"), options anywhere, as --name VALUE or --name=VALUE. An option is
// looked up as the command's usage line names it, so "--csv" prints with
// archive list and takes a file with archive export. Then the usage line
// decides: an option it does not name "goes with" the commands that take
// it; what it requires, excludes or takes once is checked as usage_line.h
// says; and the days given must come in order (--from before --to,
// --calibrated before --valid-until). --help, --version and --man win over
// those checks, not over an option that does not read.
//
// A word or an option that is not there is answered with the nearest one
// there is, when it is near enough to be a slip of the keyboard.
#pragma once

#include "cli/cli_options.h"

#include <string>
#include <vector>

namespace quillet::cli {

struct ParseResult {
    CliOptions options;
    std::string error;  // empty when the command line is good
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

}  // namespace quillet::cli
