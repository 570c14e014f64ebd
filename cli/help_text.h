// help_text.h - quillet-cli's help, made from its tables: the commands'
// (command_table.h), the options' (cli_options.h) and the exit statuses'
// (exit_status.h). The manual page (man_page.h) says the same from the same rows.
//
//   quillet-cli --help                every command with its summary, every
//                                     option, the exit statuses, the files
//   quillet-cli archive --help        the commands under "archive"
//   quillet-cli archive list --help   that command alone: its usage line, its
//                                     description and the options it takes
//
// Texts are wrapped for an 80-column terminal.
#pragma once

#include "cli/cli_options.h"
#include "cli/command_table.h"
#include "cli/exit_status.h"

#include <span>
#include <string>
#include <string_view>

namespace quillet::cli {

// The whole help; `pdfAvailable` false marks --pdf as missing from this build.
std::string UsageText(bool pdfAvailable = true);

// The help --help asks for on this command line: the command's alone, the
// commands under the words given (options.words), or the whole help.
std::string HelpText(const CliOptions& options, bool pdfAvailable = true);

// One command's help alone.
std::string CommandHelp(const CommandRow& command, bool pdfAvailable = true);

// "quillet-cli (Quillet) 1.0.0": the project's version, as CMake has it.
std::string VersionText();

// `text` wrapped at `width` columns, each line indented by `indent` spaces
// (the first by `firstIndent`); a blank line ("\n\n") starts a new paragraph.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t firstIndent, std::size_t width = 79);

}  // namespace quillet::cli
