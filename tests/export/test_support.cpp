#include "test_support.h"

#include <array>
#include <sys/wait.h>

namespace quillet::testing {

std::string Quote(const std::string& arg) {
    std::string q = "'";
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
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<BiffRecord> WalkRecords(const std::vector<std::uint8_t>& s, std::size_t at, bool stopAtEof) {
    std::vector<BiffRecord> records;
    while (at + 4 <= s.size()) {
        const std::uint16_t id = Le16(s, at);
        const std::uint16_t length = Le16(s, at + 2);
        if (at + 4 + length > s.size()) break;
        records.push_back({at, id, {s.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    s.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)}});
        at += 4 + length;
        if (stopAtEof && id == 0x000A) break;
    }
    return records;
}

}  // namespace quillet::testing
