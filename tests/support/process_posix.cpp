/*
 * Runs a command line through the shell with popen, draining its output before taking its exit
 * status, and quotes single arguments for that shell.
 */
#include "tests/support/process.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet::testing {

std::string Quote(const std::string& arg) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

CommandOutput Run(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 1 << 16> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool IgnoresPermissions() { return ::geteuid() == 0; }

}  // namespace quillet::testing
