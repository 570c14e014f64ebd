// Single records against bytes worked out by hand from the BIFF8 record
// layouts: id, length, then each field little-endian.
#include "export/biff_records.h"
#include "export/byte_writer.h"
#include "export/shared_strings.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds known values to the record functions and compares the whole output with literal byte
// lists, so one wrong id, length or field order fails a case. ByteWriter is checked directly
// first, since each later case reads its result through the same Data() buffer. After that a table
// drives one parameterised test: a RecordCase carries a callable that writes into a fresh
// ByteWriter and the bytes it must leave there. The cases share no state, so they can run in any
// order or alone.
TEST(ByteWriter, WritesFieldsLowByteFirstAndPatchesInPlace) {
    ByteWriter w;
    w.U8(0xAB);
    w.U16(0x1234);
    w.U32(0x11223344);
    w.U64(0x0102030405060708ull);
    w.Utf16(u"\u0105");  // ą
    // Offset 1 is the low byte of the 0x1234 written after the single U8. The patch turns those
    // two bytes into EF BE and appends nothing, so the buffer stays at 1 + 2 + 4 + 8 + 2 = 17
    // bytes.
    w.PatchU16(1, 0xBEEF);
    EXPECT_EQ(w.Data(), (Bytes{0xAB, 0xEF, 0xBE, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                               0x02, 0x01, 0x05, 0x01}));
}

// The name becomes the gtest suffix of the case, so it must be unique within the table and hold
// only characters gtest accepts there, with no spaces or dashes.
struct RecordCase {
    const char* name;
    std::function<void(ByteWriter&)> write;
    Bytes expected;
};

class SingleRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SingleRecord, MatchesHandDerivedBytes) {
    ByteWriter w;
    GetParam().write(w);
    EXPECT_EQ(w.Data(), GetParam().expected);
}

// The length in bytes 2 and 3 leaves out the four header bytes: Eof has length 0 and still writes
// four bytes. Lists add to it, so two INDEX blocks give 16 + 2 * 4 = 24 (0x18). A sheet name takes
// one byte per character while all of them fit; the ł in "Zł" (U+0142) sets the flag byte to 1 and
// widens the Z as well. In StyleXf, 0x3D lands two bits higher, as 0xF4.
INSTANTIATE_TEST_SUITE_P(
    Biff8, SingleRecord,
    ::testing::Values(
        RecordCase{"GlobalsBof", [](ByteWriter& w) { BofRecord(w, SubstreamKind::Globals); },
                   {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00, 0xBB, 0x0D, 0xCC, 0x07, 0, 0, 0, 0, 0x06, 0, 0, 0}},
        RecordCase{"SheetBofKind", [](ByteWriter& w) { BofRecord(w, SubstreamKind::Worksheet); },
                   {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x10, 0x00, 0xBB, 0x0D, 0xCC, 0x07, 0, 0, 0, 0, 0x06, 0, 0, 0}},
        RecordCase{"Eof", [](ByteWriter& w) { EofRecord(w); }, {0x0A, 0x00, 0x00, 0x00}},
        RecordCase{"CodepageUtf16", [](ByteWriter& w) { CodepageRecord(w, 1200); }, {0x42, 0x00, 0x02, 0x00, 0xB0, 0x04}},
        RecordCase{"LabelSst", [](ByteWriter& w) { LabelSstRecord(w, 3, 2, 15, 0x01020304); },
                   {0xFD, 0x00, 0x0A, 0x00, 0x03, 0x00, 0x02, 0x00, 0x0F, 0x00, 0x04, 0x03, 0x02, 0x01}},
        RecordCase{"Row", [](ByteWriter& w) { RowRecord(w, 5, 0, 14); },
                   {0x08, 0x02, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x0F, 0x00}},
        RecordCase{"Dimensions", [](ByteWriter& w) { DimensionsRecord(w, 0, 4, 0, 14); },
                   {0x00, 0x02, 0x0E, 0x00, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00}},
        RecordCase{"DbCell", [](ByteWriter& w) { DbCellRecord(w, 0x64, std::vector<std::uint16_t>{40, 28, 28}); },
                   {0xD7, 0x00, 0x0A, 0x00, 0x64, 0, 0, 0, 0x28, 0x00, 0x1C, 0x00, 0x1C, 0x00}},
        RecordCase{"IndexWithTwoBlocks",
                   [](ByteWriter& w) { IndexRecord(w, 0, 40, 0x230, std::vector<std::uint32_t>{0x1000, 0x2000}); },
                   {0x0B, 0x02, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x28, 0, 0, 0, 0x30, 0x02, 0, 0,
                    0x00, 0x10, 0, 0, 0x00, 0x20, 0, 0}},
        RecordCase{"BoundSheetEightBitName", [](ByteWriter& w) { BoundSheetRecord(w, u"Records"); },
                   {0x85, 0x00, 0x0F, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x07, 0x00, 'R', 'e', 'c', 'o', 'r', 'd', 's'}},
        RecordCase{"BoundSheetWideName", [](ByteWriter& w) { BoundSheetRecord(w, u"Zł"); },
                   {0x85, 0x00, 0x0C, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x02, 0x01, 'Z', 0x00, 0x42, 0x01}},
        RecordCase{"CellXf", [](ByteWriter& w) { XfRecord(w, 0, false, 0); },
                   {0xE0, 0x00, 0x14, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20}},
        RecordCase{"StyleXf", [](ByteWriter& w) { XfRecord(w, 1, true, 0x3D); },
                   {0xE0, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0xF5, 0xFF, 0x20, 0x00, 0x00, 0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20}},
        RecordCase{"NormalStyle", [](ByteWriter& w) { NormalStyleRecord(w); }, {0x93, 0x02, 0x04, 0x00, 0x00, 0x80, 0x00, 0xFF}},
        RecordCase{"ArialFont", [](ByteWriter& w) { FontRecord(w, u"Arial", 200); },
                   {0x31, 0x00, 0x15, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x05, 0x00, 'A', 'r', 'i', 'a', 'l'}},
        // One text "Ab" at stream position 0: the SST holds 1 reference and 1
        // text; EXTSST points at the text (12 bytes in, counting the header).
        RecordCase{"SharedStringsWithIndex",
                   [](ByteWriter& w) {
                       // The text must be interned before the records are written, because both
                       // are built from this table. The SST body is 4 + 4 + 2 + 1 + 4 = 15 bytes
                       // (0x0F): here even plain letters take two bytes each, unlike in the sheet
                       // name records.
                       SharedStrings s;
                       s.Intern(u"Ab");
                       WriteSharedStringRecords(w, 0, s, 1);
                   },
                   {0xFC, 0x00, 0x0F, 0x00, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0x00, 0x01, 'A', 0x00, 'b', 0x00,
                    0xFF, 0x00, 0x0A, 0x00, 0x08, 0x00, 0x0C, 0, 0, 0, 0x0C, 0x00, 0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
