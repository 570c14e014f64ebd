#include "export/biff_records.h"

#include <cassert>
#include <cstring>

namespace quillet {
namespace {

void Header(ByteWriter& w, std::uint16_t id, std::size_t length) {
    assert(length <= kMaxRecordData);
    w.U16(id);
    w.U16(static_cast<std::uint16_t>(length));
}

// A string with a 1-byte length and an option byte: 8-bit characters when
// they all fit, 16-bit otherwise.
std::size_t ShortStringSize(std::u16string_view s) { return 2 + s.size() * (IsLatin1(s) ? 1 : 2); }
void ShortString(ByteWriter& w, std::u16string_view s) {
    w.U8(static_cast<std::uint8_t>(s.size()));
    if (IsLatin1(s)) {
        w.U8(0x00);
        w.Latin1(s);
    } else {
        w.U8(0x01);
        w.Utf16(s);
    }
}

}  // namespace

bool IsLatin1(std::u16string_view text) {
    for (char16_t c : text)
        if (c > 0xFF) return false;
    return true;
}

void BofRecord(ByteWriter& w, SubstreamKind kind) {
    Header(w, biff::kBof, 16);
    w.U16(0x0600);  // BIFF8
    w.U16(static_cast<std::uint16_t>(kind));
    w.U16(0x0DBB);  // build
    w.U16(0x07CC);  // year 1996
    w.U32(0);       // file history
    w.U32(0x00000006);  // lowest BIFF version that can read the file: BIFF8
}

void EofRecord(ByteWriter& w) { Header(w, biff::kEof, 0); }

void CodepageRecord(ByteWriter& w, std::uint16_t codepage) {
    Header(w, biff::kCodepage, 2);
    w.U16(codepage);
}

void Window1Record(ByteWriter& w) {
    Header(w, biff::kWindow1, 18);
    w.U16(0x0168);  // left, twips
    w.U16(0x001E);  // top
    w.U16(0x3A5C);  // width
    w.U16(0x23BE);  // height
    w.U16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    w.U16(0);       // active sheet
    w.U16(0);       // first visible tab
    w.U16(1);       // selected sheets
    w.U16(0x0258);  // tab bar width: 600 per mille
}

void DateModeRecord(ByteWriter& w) {
    Header(w, biff::kDateMode, 2);
    w.U16(0);
}

void FontRecord(ByteWriter& w, std::u16string_view name, std::uint16_t heightTwips) {
    Header(w, biff::kFont, 14 + ShortStringSize(name));
    w.U16(heightTwips);
    w.U16(0);       // not italic, not struck out
    w.U16(0x7FFF);  // the window text colour
    w.U16(400);     // normal weight
    w.U16(0);       // no super- or subscript
    w.U8(0);        // no underline
    w.U8(0);        // family not given
    w.U8(0);        // ANSI character set
    w.U8(0);
    ShortString(w, name);
}

void XfRecord(ByteWriter& w, std::uint16_t font, bool styleXf, std::uint8_t usedAttributes, std::uint16_t format) {
    Header(w, biff::kXf, 20);
    w.U16(font);
    w.U16(format);  // 0: "General"
    // Locked; a style format has the style bit and no parent (0xFFF), a cell
    // format has the style format 0 as parent.
    w.U16(styleXf ? 0xFFF5 : 0x0001);
    w.U8(0x20);  // horizontal alignment general, vertical bottom
    w.U8(0);     // no rotation
    w.U8(0);     // no indent or shrink
    w.U8(static_cast<std::uint8_t>(usedAttributes << 2));
    w.U32(0);  // no borders
    w.U32(0);  // no border colours, no fill
    w.U16(0x20C0);  // fill colours: system foreground (64) and background (65)
}

void FormatRecord(ByteWriter& w, std::uint16_t index, std::string_view code) {
    Header(w, biff::kFormat, 5 + code.size());
    w.U16(index);
    w.U16(static_cast<std::uint16_t>(code.size()));
    w.U8(0);  // 8-bit characters
    for (const char c : code) w.U8(static_cast<std::uint8_t>(c));
}

void NormalStyleRecord(ByteWriter& w) {
    Header(w, biff::kStyle, 4);
    w.U16(0x8000);  // built-in style on style format 0
    w.U8(0);        // "Normal"
    w.U8(0xFF);     // no outline level
}

std::size_t BoundSheetRecord(ByteWriter& w, std::u16string_view name) {
    Header(w, biff::kBoundSheet, 6 + ShortStringSize(name));
    const std::size_t at = w.Size();
    w.U32(0);  // patched: stream position of the sheet's BOF
    w.U8(0);   // visible
    w.U8(0);   // worksheet
    ShortString(w, name);
    return at;
}

void CountryRecord(ByteWriter& w, std::uint16_t country) {
    Header(w, biff::kCountry, 4);
    w.U16(country);
    w.U16(country);
}

std::size_t IndexRecordSize(std::size_t blocks) { return kRecordHeaderSize + 16 + 4 * blocks; }

void IndexRecord(ByteWriter& w, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                 std::uint32_t defColWidthPosition, std::span<const std::uint32_t> dbCellPositions) {
    Header(w, biff::kIndex, 16 + 4 * dbCellPositions.size());
    w.U32(0);
    w.U32(firstRow);
    w.U32(lastRowPlus1);
    w.U32(defColWidthPosition);
    for (std::uint32_t p : dbCellPositions) w.U32(p);
}

void DefColWidthRecord(ByteWriter& w, std::uint16_t characters) {
    Header(w, biff::kDefColWidth, 2);
    w.U16(characters);
}

void DimensionsRecord(ByteWriter& w, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                      std::uint16_t firstColumn, std::uint16_t lastColumnPlus1) {
    Header(w, biff::kDimensions, 14);
    w.U32(firstRow);
    w.U32(lastRowPlus1);
    w.U16(firstColumn);
    w.U16(lastColumnPlus1);
    w.U16(0);
}

void RowRecord(ByteWriter& w, std::uint16_t row, std::uint16_t firstColumn, std::uint16_t lastColumnPlus1) {
    Header(w, biff::kRow, 16);
    w.U16(row);
    w.U16(firstColumn);
    w.U16(lastColumnPlus1);
    w.U16(0x00FF);  // default height, 255 twips
    w.U16(0);
    w.U16(0);
    // The always-set bit 8, and the default cell format in bits 16-27.
    w.U32(0x00000100 | (std::uint32_t{kDefaultCellXf} << 16));
}

void LabelSstRecord(ByteWriter& w, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                    std::uint32_t stringIndex) {
    Header(w, biff::kLabelSst, 10);
    w.U16(row);
    w.U16(column);
    w.U16(xf);
    w.U32(stringIndex);
}

void NumberRecord(ByteWriter& w, std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
    Header(w, biff::kNumber, 14);
    w.U16(row);
    w.U16(column);
    w.U16(xf);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);  // IEEE 754, little-endian as every field
    w.U64(bits);
}

void DbCellRecord(ByteWriter& w, std::uint32_t firstRowOffset, std::span<const std::uint16_t> cellOffsets) {
    Header(w, biff::kDbCell, 4 + 2 * cellOffsets.size());
    w.U32(firstRowOffset);
    for (std::uint16_t o : cellOffsets) w.U16(o);
}

void Window2Record(ByteWriter& w, bool selected) {
    Header(w, biff::kWindow2, 18);
    // Grid lines, row and column headings, zeros, default header colour,
    // outline symbols, page-break preview off; the active sheet is selected
    // and shown.
    w.U16(selected ? 0x06B6 : 0x00B6);
    w.U16(0);  // top row
    w.U16(0);  // left column
    w.U32(0x40);  // grid line colour: automatic
    w.U16(0);
    w.U16(0);
    w.U32(0);
}

}  // namespace quillet
