// The Compound File container: where the sectors go, and a round trip through
// a reader written from the container's rules (header, DIFAT, FAT chains,
// directory), including files whose FAT outgrows the header's 109 entries.
#include "export/compound_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using testing::Le16;
using testing::Le32;

// Checks the container from two sides: the sector arithmetic alone, then whole files written to
// memory and parsed again. LayoutFor is compared with a table of sizes at which the FAT or DIFAT
// gains a sector. For the round trip, CompoundFileWriter is told the stream size up front, then
// takes Begin, Write calls adding up to that size, and Finish. ReadCompound rebuilds the stream
// using only offsets and chains found in the file, and hands back the faults it met for the test
// to report.
struct LayoutCase {
    std::uint64_t streamSize;
    std::uint32_t fat, difat;
};

class CompoundLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CompoundLayoutTable, FatCoversEverySectorIncludingItsOwn) {
    const auto& c = GetParam();
    CompoundLayout l = LayoutFor(c.streamSize);
    EXPECT_EQ(l.fatSectors, c.fat);
    EXPECT_EQ(l.difatSectors, c.difat);
    const std::uint64_t sectors = l.streamSectors + 1ull + l.fatSectors + l.difatSectors;
    // Each FAT sector maps 128 sectors, and the FAT, DIFAT and directory sectors need entries too.
    // For 126 stream sectors the sum is 126 + 1 + 1 = 128, which exactly fills one FAT sector.
    EXPECT_LE(sectors, l.fatSectors * 128ull);
    // The extra 1 is the header, which takes 512 bytes but has no FAT entry. A 4096-byte stream
    // needs 8 + 1 + 1 = 10 sectors, hence 11 * 512 = 5632 bytes.
    EXPECT_EQ(l.fileSize, 512 * (sectors + 1));
}

// 109 FAT sectors map 13,952 sectors; 13,842 stream sectors + directory + FAT
// fill them exactly. One byte more needs a 110th FAT sector, listed in a DIFAT
// sector. 236 FAT sectors are the most one DIFAT sector can complete.
INSTANTIATE_TEST_SUITE_P(Sizes, CompoundLayoutTable,
                         ::testing::Values(LayoutCase{4096, 1, 0}, LayoutCase{126 * 512, 1, 0},
                                           LayoutCase{126 * 512 + 1, 2, 0}, LayoutCase{13842ull * 512, 109, 0},
                                           LayoutCase{13842ull * 512 + 1, 110, 1},
                                           LayoutCase{29970ull * 512, 236, 1},
                                           LayoutCase{29971ull * 512, 237, 2}));

// Reads the one stream back through the container's own tables.
struct ReadBack {
    std::vector<std::string> faults;
    std::u16string rootName, streamName;
    std::vector<std::uint8_t> stream;
};

// Works through the tables in the order they depend on each other: header, list of FAT sectors,
// FAT, directory, stream. A fault that leaves the next step possible is only recorded; the early
// returns are for a table that the following steps cannot do without.
ReadBack ReadCompound(const std::vector<std::uint8_t>& f) {
    ReadBack rb;
    auto fault = [&](std::string s) { rb.faults.push_back(std::move(s)); };
    const std::vector<std::uint8_t> magic{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // The header reads below go up to byte 511 (0x4C + 4 * 108 + 4 = 512), so the size has to be
    // checked first.
    if (f.size() < 512 || !std::equal(magic.begin(), magic.end(), f.begin())) {
        fault("no signature");
        return rb;
    }
    if (f.size() % 512 != 0) fault("file is not whole sectors");
    if (Le16(f, 0x1A) != 3 || Le16(f, 0x1C) != 0xFFFE || Le16(f, 0x1E) != 9) fault("not a version 3 header");
    // Sector 0 starts right after the 512-byte header. Widening to size_t comes before the
    // multiplication, so the product is not cut to 32 bits where size_t is wider.
    auto sector = [&](std::uint32_t s) { return 512 + std::size_t{s} * 512; };
    const std::uint32_t fatCount = Le32(f, 0x2C);
    std::vector<std::uint32_t> fatSectors;
    for (std::uint32_t i = 0; i < 109 && i < fatCount; ++i) fatSectors.push_back(Le32(f, 0x4C + 4 * i));
    for (std::uint32_t i = fatCount; i < 109; ++i)
        if (Le32(f, 0x4C + 4 * i) != kFreeSector) fault("unused header DIFAT entry not free");
    std::uint32_t difat = Le32(f, 0x44);
    const std::uint32_t difatCount = Le32(f, 0x48);
    for (std::uint32_t d = 0; d < difatCount; ++d) {
        if (difat == kEndOfChain || sector(difat) + 512 > f.size()) {
            fault("DIFAT chain too short");
            return rb;
        }
        // A DIFAT sector holds 127 FAT sector numbers; its last four bytes, at 508, link to the
        // next DIFAT sector. The loop stops at fatCount because the rest of the last sector is
        // unused.
        for (int i = 0; i < 127 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(Le32(f, sector(difat) + 4 * i));
        difat = Le32(f, sector(difat) + 508);
    }
    // This also covers a file without DIFAT sectors: the loop above does not run, and the header
    // field itself must hold the end marker.
    if (difat != kEndOfChain) fault("DIFAT chain not ended");
    if (fatSectors.size() != fatCount) fault("FAT sectors not all listed");
    // Entry s describes sector s, so the FAT sectors must be joined in the order in which they
    // were listed.
    std::vector<std::uint32_t> fat;
    for (std::uint32_t s : fatSectors) {
        if (sector(s) + 512 > f.size()) {
            fault("FAT sector outside the file");
            return rb;
        }
        for (int i = 0; i < 128; ++i) fat.push_back(Le32(f, sector(s) + 4 * i));
    }
    for (std::uint32_t s : fatSectors)
        if (fat[s] != kFatSector) fault("FAT sector not marked as such");
    auto chain = [&](std::uint32_t start) {
        std::vector<std::uint32_t> c;
        for (std::uint32_t s = start; s != kEndOfChain; s = fat[s]) {
            // This runs before the loop step reads fat[s], so an out-of-range link ends the walk.
            // A chain without repeats cannot be longer than the FAT, so a longer one must be going
            // in circles.
            if (s >= fat.size() || c.size() > fat.size()) {
                fault("broken chain");
                break;
            }
            c.push_back(s);
        }
        return c;
    };
    auto dir = chain(Le32(f, 0x30));
    // An empty chain leaves both names empty, and the caller's name comparisons then fail.
    if (dir.empty()) return rb;
    auto name = [&](std::size_t at) {
        std::u16string n;
        const std::uint16_t bytes = Le16(f, at + 64);
        // The length at offset 64 counts bytes including the closing zero, which the bound drops:
        // "Workbook" has length 18 and gives 8 characters.
        for (std::size_t i = 0; i + 2 < bytes; i += 2) n.push_back(static_cast<char16_t>(Le16(f, at + i)));
        return n;
    };
    const std::size_t root = sector(dir[0]);
    rb.rootName = name(root);
    if (f[root + 66] != 5) fault("first entry is not the root");
    const std::uint32_t child = Le32(f, root + 76);
    if (child != 1) {
        fault("root has no child entry 1");
        return rb;
    }
    const std::size_t entry = root + 128;
    rb.streamName = name(entry);
    if (f[entry + 66] != 2) fault("child is not a stream");
    const std::uint64_t size = Le32(f, entry + 120) | std::uint64_t{Le32(f, entry + 124)} << 32;
    auto data = chain(Le32(f, entry + 116));
    if (data.size() != (size + 511) / 512) fault("chain length does not match the stream size");
    for (std::uint32_t s : data) {
        const std::size_t from = sector(s);
        // The last sector is padded, so only the remaining bytes are taken: a 4097-byte stream is
        // read as eight full sectors and then 1 byte.
        const std::size_t n = std::min<std::size_t>(512, size - rb.stream.size());
        rb.stream.insert(rb.stream.end(), f.begin() + static_cast<std::ptrdiff_t>(from),
                         f.begin() + static_cast<std::ptrdiff_t>(from + n));
    }
    return rb;
}

class CompoundRoundTrip : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(CompoundRoundTrip, StreamReadsBackThroughTheTables) {
    const std::uint64_t size = GetParam();
    std::vector<std::uint8_t> payload(size);
    // i * 131 alone repeats every 256 bytes and would make all sectors identical. Adding i / 509
    // makes neighbouring sectors differ, so swapped ones show up in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + i / 509);
    MemorySink out;
    CompoundFileWriter cfb(out, u"Workbook", size);
    ASSERT_TRUE(cfb.Begin());
    // In uneven pieces, as the workbook hands them on.
    for (std::size_t at = 0; at < payload.size();) {
        // Pieces run from 1000 to 8776 bytes, so writes start and end inside sectors. For 4096
        // bytes they are 1000, 2000 and 1096.
        const std::size_t n = std::min<std::size_t>(payload.size() - at, 1000 + at % 7777);
        ASSERT_TRUE(cfb.Write({payload.data() + at, n}));
        at += n;
    }
    ASSERT_TRUE(cfb.Finish());
    EXPECT_EQ(out.bytes.size(), cfb.Layout().fileSize);

    ReadBack rb = ReadCompound(out.bytes);
    for (const auto& f : rb.faults) ADD_FAILURE() << f;
    EXPECT_EQ(rb.rootName, u"Root Entry");
    EXPECT_EQ(rb.streamName, u"Workbook");
    EXPECT_TRUE(rb.stream == payload);
}

// In order: the smallest size accepted, a last sector holding one byte, a FAT that needs one DIFAT
// sector, and one that needs two.
INSTANTIATE_TEST_SUITE_P(Sizes, CompoundRoundTrip,
                         ::testing::Values(4096, 4097, 13842ull * 512 + 1, 29971ull * 512 + 100));

TEST(CompoundFileWriter, RefusesWhatItCannotLayOut) {
    MemorySink out;
    CompoundFileWriter small(out, u"Workbook", 4095);  // would need a mini stream
    EXPECT_FALSE(small.Begin());

    CompoundFileWriter cfb(out, u"Workbook", 4096);
    ASSERT_TRUE(cfb.Begin());
    // 4000 of the announced 4096 bytes leave 96 open, so Finish must refuse. A second block of the
    // same size would reach 8000, so Write must refuse it too.
    std::vector<std::uint8_t> bytes(4000);
    ASSERT_TRUE(cfb.Write(bytes));
    EXPECT_FALSE(cfb.Finish()) << "finished with 96 bytes missing";
    EXPECT_FALSE(cfb.Write(bytes)) << "took more than the announced size";
}

}  // namespace
}  // namespace quillet
