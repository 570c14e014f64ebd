// shared_strings.h - the workbook's table of distinct cell texts.
//
// Every text cell refers to its text by index; each distinct text is kept
// once. The texts live end to end in one UTF-16 buffer with an offset table
// and an open-addressing hash of indices, so a sheet of 65,535 record rows
// costs a few bytes per distinct text rather than a heap node each.
#pragma once

#include "export/byte_writer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class SharedStrings {
public:
    // The index of `text`, adding it if it is new.
    std::uint32_t Intern(std::u16string_view text);
    std::size_t Count() const { return offsets_.size() - 1; }
    std::u16string_view At(std::uint32_t index) const {
        return {chars_.data() + offsets_[index], offsets_[index + 1] - offsets_[index]};
    }

private:
    void Grow();
    static std::uint64_t Hash(std::u16string_view text);

    std::u16string chars_;
    std::vector<std::uint32_t> offsets_{0};
    std::vector<std::uint32_t> slots_;  // index + 1; 0 is empty
};

// Appends the SST record, continued in CONTINUE records as needed, then the
// EXTSST record that indexes it. `streamOffset` is the stream position of
// `w`'s first byte (the SST's absolute positions go into EXTSST).
// `totalReferences` is the number of text cells in the workbook.
//
// Texts are stored with 16-bit characters. A text's 3-byte header is never
// split; where a text's characters go on in a CONTINUE record, that record
// starts with the option byte again; a surrogate pair is never split.
void WriteSharedStringRecords(ByteWriter& w, std::uint32_t streamOffset, const SharedStrings& strings,
                              std::uint32_t totalReferences);

}  // namespace quillet
