// man_page.h - quillet-cli(1), made from the same tables as the help
// (help_text.h), so that the manual cannot say what the program does not do.
//
// The build runs `quillet-cli --man` and installs what it
// prints as share/man/man1/quillet-cli.1.gz (packaging/CMakeLists.txt). The
// page, in the man macros: NAME, SYNOPSIS, DESCRIPTION, COMMANDS (a
// subsection per command: its usage line, then its description), OPTIONS
// (every listed option, then the FILTER and GROUPING shorthand), PORTS,
// EXIT STATUS (every status of ExitStatusTable()), FILES, ENVIRONMENT and
// SEE ALSO. It carries the project's version and no date, so that two builds
// of one version make the same page.
#pragma once

#include <string>
#include <string_view>

namespace quillet::cli {

// The manual page as roff.
std::string ManualPage();

// `text` as roff text: hyphens, backslashes and a leading dot or quote
// escaped; a blank line ("\n\n") becomes a paragraph break (.PP).
std::string RoffText(std::string_view text);

}  // namespace quillet::cli
