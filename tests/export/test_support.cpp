/*
 * Splits a byte stream into BIFF records, using each header's length to find the next header and
 * ending at a record that would overrun the stream.
 */
#include "test_support.h"

namespace quillet::testing {

std::vector<BiffRecord> WalkRecords(const std::vector<std::uint8_t>& s, std::size_t at, bool stopAtEof) {
    std::vector<BiffRecord> records;
    while (at + 4 <= s.size()) {
        const std::uint16_t id = Le16(s, at);
        const std::uint16_t length = Le16(s, at + 2);
        if (at + 4 + length > s.size()) break;
        records.push_back({at, id, {s.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    s.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)}});
        at += 4 + length;
        // Tested after the push, so the closing record is part of the result.
        if (stopAtEof && id == 0x000A) break;
    }
    return records;
}

}  // namespace quillet::testing
