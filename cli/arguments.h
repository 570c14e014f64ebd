// arguments.h - the program's arguments as UTF-8, one implementation per platform.
#pragma once

#include <string>
#include <vector>

namespace quillet::cli {

// The arguments after the program name, in UTF-8. On POSIX systems they are
// argv as given; on Windows they are taken from the wide-character command
// line, since argv there is in the ANSI code page and may have lost letters.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace quillet::cli
