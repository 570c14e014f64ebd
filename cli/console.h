// console.h - the program's arguments and standard streams, one implementation per platform.
#pragma once

#include <string>
#include <vector>

namespace quillet::cli {

// The arguments after the program name, in UTF-8. On POSIX systems they are
// argv as given; on Windows they are taken from the wide-character command
// line, since argv there is in the ANSI code page and may have lost letters.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard output and standard error carry the bytes written as they
// are: on Windows they would otherwise turn every "\n" into "\r\n", and the
// table is documented (and compared) byte for byte. Nothing to do elsewhere.
void UseBinaryStandardStreams();

}  // namespace quillet::cli
