#include "export/compound_file.h"

#include "export/byte_writer.h"
#include "export/whole_characters.h"

#include <algorithm>

namespace quillet {
namespace {

constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;       // 128 FAT entries
constexpr std::uint32_t kDifatEntriesPerSector = kEntriesPerSector - 1;  // last one chains
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::uint32_t CeilDiv(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

void DirectoryEntry(ByteWriter& w, std::u16string_view name, std::uint8_t type, std::uint32_t child,
                    std::uint32_t start, std::uint64_t size) {
    w.Utf16(name);
    w.Zeros(64 - 2 * name.size());
    // The name's length in bytes counts its terminating zero; an unused entry has 0.
    w.U16(name.empty() ? 0 : static_cast<std::uint16_t>(2 * (name.size() + 1)));
    w.U8(type);
    w.U8(type == 0 ? 0 : 1);  // colour: black (a one-node tree is trivially valid)
    w.U32(kNoStream);         // left sibling
    w.U32(kNoStream);         // right sibling
    w.U32(child);
    w.Zeros(16);  // CLSID
    w.U32(0);     // state bits
    w.U64(0);     // creation time
    w.U64(0);     // modification time
    w.U32(start);
    w.U64(size);
}

}  // namespace

CompoundLayout LayoutFor(std::uint64_t streamSize) {
    CompoundLayout l;
    l.streamSectors = CeilDiv(streamSize, kSectorSize);
    l.directorySector = l.streamSectors;
    // The FAT must also cover its own sectors and the DIFAT's: grow until stable.
    std::uint32_t fat = 1, difat = 0;
    for (;;) {
        const std::uint64_t total = std::uint64_t{l.streamSectors} + 1 + fat + difat;
        const std::uint32_t needFat = CeilDiv(total, kEntriesPerSector);
        const std::uint32_t needDifat =
            needFat > kHeaderFatEntries ? CeilDiv(needFat - kHeaderFatEntries, kDifatEntriesPerSector) : 0;
        if (needFat == fat && needDifat == difat) break;
        fat = std::max(fat, needFat);
        difat = std::max(difat, needDifat);
    }
    l.fatSectors = fat;
    l.difatSectors = difat;
    l.fileSize = kSectorSize * (1 + std::uint64_t{l.streamSectors} + 1 + fat + difat);
    return l;
}

CompoundFileWriter::CompoundFileWriter(ByteSink& out, std::u16string_view streamName,
                                       std::uint64_t streamSize)
    : out_(out), name_(CutOnWholeCharacters(streamName, 31)), size_(streamSize), layout_(LayoutFor(streamSize)) {}

bool CompoundFileWriter::Begin() {
    if (size_ < kMinStreamSize || size_ >= (std::uint64_t{1} << 32)) return false;
    ByteWriter h;
    h.Reserve(kSectorSize);
    for (std::uint8_t b : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) h.U8(b);
    h.Zeros(16);      // CLSID
    h.U16(0x003E);    // minor version
    h.U16(0x0003);    // major version 3: 512-byte sectors
    h.U16(0xFFFE);    // byte order mark: little-endian
    h.U16(9);         // sector size 2^9
    h.U16(6);         // mini sector size 2^6
    h.Zeros(6);
    h.U32(0);         // directory sectors: always 0 in version 3
    h.U32(layout_.fatSectors);
    h.U32(layout_.directorySector);
    h.U32(0);         // transaction signature
    h.U32(static_cast<std::uint32_t>(kMinStreamSize));  // mini stream cut-off
    h.U32(kEndOfChain);  // no mini FAT
    h.U32(0);
    const std::uint32_t firstFat = layout_.directorySector + 1;
    const std::uint32_t firstDifat = firstFat + layout_.fatSectors;
    h.U32(layout_.difatSectors ? firstDifat : kEndOfChain);
    h.U32(layout_.difatSectors);
    for (std::uint32_t i = 0; i < kHeaderFatEntries; ++i)
        h.U32(i < layout_.fatSectors ? firstFat + i : kFreeSector);
    return out_.Write(h.Data());
}

bool CompoundFileWriter::Write(std::span<const std::uint8_t> data) {
    if (written_ + data.size() > size_) return false;
    written_ += data.size();
    return out_.Write(data);
}

bool CompoundFileWriter::Finish() {
    if (written_ != size_) return false;
    ByteWriter w;
    w.Zeros(std::uint64_t{layout_.streamSectors} * kSectorSize - size_);

    // Directory: the root, the stream as its only child, two unused entries.
    DirectoryEntry(w, u"Root Entry", 5, 1, kEndOfChain, 0);
    DirectoryEntry(w, name_, 2, kNoStream, 0, size_);
    DirectoryEntry(w, u"", 0, kNoStream, 0, 0);
    DirectoryEntry(w, u"", 0, kNoStream, 0, 0);
    if (!out_.Write(w.Data())) return false;

    // FAT: the stream's chain, the directory's end, the FAT's and DIFAT's own
    // marks, then free entries to fill the last sector. Written a sector at a time.
    const std::uint32_t firstFat = layout_.directorySector + 1;
    const std::uint32_t firstDifat = firstFat + layout_.fatSectors;
    const std::uint32_t used = firstDifat + layout_.difatSectors;
    auto entry = [&](std::uint32_t s) -> std::uint32_t {
        if (s < layout_.streamSectors) return s + 1 == layout_.streamSectors ? kEndOfChain : s + 1;
        if (s == layout_.directorySector) return kEndOfChain;
        if (s < firstDifat) return kFatSector;
        if (s < used) return kDifatSector;
        return kFreeSector;
    };
    for (std::uint32_t f = 0; f < layout_.fatSectors; ++f) {
        w.Clear();
        for (std::uint32_t i = 0; i < kEntriesPerSector; ++i) w.U32(entry(f * kEntriesPerSector + i));
        if (!out_.Write(w.Data())) return false;
    }

    // DIFAT sectors: the FAT sectors after the header's 109, then the next DIFAT sector.
    for (std::uint32_t d = 0; d < layout_.difatSectors; ++d) {
        w.Clear();
        for (std::uint32_t i = 0; i < kDifatEntriesPerSector; ++i) {
            const std::uint64_t k = kHeaderFatEntries + std::uint64_t{d} * kDifatEntriesPerSector + i;
            w.U32(k < layout_.fatSectors ? firstFat + static_cast<std::uint32_t>(k) : kFreeSector);
        }
        w.U32(d + 1 < layout_.difatSectors ? firstDifat + d + 1 : kEndOfChain);
        if (!out_.Write(w.Data())) return false;
    }
    return true;
}

}  // namespace quillet
