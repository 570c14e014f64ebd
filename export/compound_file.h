// compound_file.h - a Compound File Binary container (version 3) holding one
// stream beside its root entry, written front to back.
//
// Layout, in 512-byte sectors after the 512-byte header:
//   the stream's sectors | one directory sector | FAT sectors | DIFAT sectors
// Because the stream's size is given up front, every sector's place is known
// before the first byte is written, so the header goes first and nothing is
// patched afterwards. The header lists the first 109 FAT sectors; beyond that
// (a stream of about 6.8 MB or more) the rest are listed in DIFAT sectors, 127
// to a sector, chained.
//
// Streams below 4096 bytes belong in a mini stream, which this writer does
// not make: the caller pads its stream to kMinStreamSize instead.
#pragma once

#include "fileio/byte_sink.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint64_t kMinStreamSize = 4096;
inline constexpr std::uint32_t kHeaderFatEntries = 109;

inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;

struct CompoundLayout {
    std::uint32_t streamSectors = 0;
    std::uint32_t directorySector = 0;  // the one directory sector's number
    std::uint32_t fatSectors = 0;       // first FAT sector is directorySector + 1
    std::uint32_t difatSectors = 0;     // after the FAT sectors
    std::uint64_t fileSize = 0;         // header included
};

// Where everything goes for a stream of `streamSize` bytes.
CompoundLayout LayoutFor(std::uint64_t streamSize);

class CompoundFileWriter {
public:
    // `streamName` at most 31 UTF-16 units; `streamSize` at least kMinStreamSize
    // and below 4 GiB.
    CompoundFileWriter(ByteSink& out, std::u16string_view streamName, std::uint64_t streamSize);

    // Writes the header. False when the sink fails or the size is out of range.
    bool Begin();
    // Appends stream bytes; false when the sink fails or more than the
    // announced size is given.
    bool Write(std::span<const std::uint8_t> data);
    // After exactly the announced bytes: sector padding, directory, FAT, DIFAT.
    bool Finish();

    const CompoundLayout& Layout() const { return layout_; }

private:
    ByteSink& out_;
    std::u16string name_;
    std::uint64_t size_;
    std::uint64_t written_ = 0;
    CompoundLayout layout_;
};

}  // namespace quillet
