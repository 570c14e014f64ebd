#include "tests/support/process.h"

#include <array>
#include <cstdio>

namespace quillet::testing {

// cmd.exe: double quotes, with inner double quotes doubled.
std::string Quote(const std::string& arg) {
    std::string q = "\"";
    for (char c : arg) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

CommandOutput Run(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::_popen(command.c_str(), "rb");
    if (pipe == nullptr) return result;
    std::array<char, 1 << 16> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
    result.status = ::_pclose(pipe);
    return result;
}

// The read-only attribute holds for administrators too.
bool IgnoresPermissions() { return false; }

}  // namespace quillet::testing
