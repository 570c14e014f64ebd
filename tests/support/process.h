// process.h - running a helper program from a test, one implementation per platform.
#pragma once

#include <string>

namespace quillet::testing {

struct CommandOutput {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // what it wrote on standard output
};

// Runs `command` through the system's shell (arguments quoted with Quote)
// and collects its standard output.
CommandOutput Run(const std::string& command);

// `arg` quoted for the system's shell.
std::string Quote(const std::string& arg);

// True when the tests run with the rights to ignore file permissions (root).
bool IgnoresPermissions();

}  // namespace quillet::testing
