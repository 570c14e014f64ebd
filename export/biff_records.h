// biff_records.h - single BIFF8 records of an Excel 97-2003 workbook stream.
//
// Each call appends one complete record (2-byte id, 2-byte length, data) to a
// ByteWriter. The values not named in a call's arguments are the ones Excel
// writes for a plain sheet, so that every reader takes the file as its own.
// Record data is at most kMaxRecordData bytes; longer contents (the shared
// strings) are continued in CONTINUE records by their own writer.
#pragma once

#include "export/byte_writer.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace quillet {

namespace biff {
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kCodepage = 0x0042;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kStyle = 0x0293;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kCountry = 0x008C;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kExtSst = 0x00FF;
inline constexpr std::uint16_t kIndex = 0x020B;
inline constexpr std::uint16_t kDefColWidth = 0x0055;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kRow = 0x0208;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kDbCell = 0x00D7;
inline constexpr std::uint16_t kWindow2 = 0x023E;
}  // namespace biff

inline constexpr std::size_t kMaxRecordData = 8224;
inline constexpr std::size_t kRecordHeaderSize = 4;

// The cell format every text cell uses: the first one after the 15 style formats.
inline constexpr std::uint16_t kDefaultCellXf = 15;

enum class SubstreamKind : std::uint16_t { Globals = 0x0005, Worksheet = 0x0010 };

void BofRecord(ByteWriter& w, SubstreamKind kind);
void EofRecord(ByteWriter& w);
void CodepageRecord(ByteWriter& w, std::uint16_t codepage);  // 1200: texts are UTF-16
void Window1Record(ByteWriter& w);
void DateModeRecord(ByteWriter& w);                 // dates count from 1900
void FontRecord(ByteWriter& w, std::u16string_view name, std::uint16_t heightTwips);
// A style format (parent of cell formats) or a cell format with `ifnt` font
// and number format `format` (0: General; a cell format with another one
// says so in `usedAttributes`, bit 0).
void XfRecord(ByteWriter& w, std::uint16_t font, bool styleXf, std::uint8_t usedAttributes,
              std::uint16_t format = 0);
// A number format of the workbook's own: index `index` (164 and up) shows
// numbers as `code` (ASCII, "yyyy-mm-dd").
void FormatRecord(ByteWriter& w, std::uint16_t index, std::string_view code);
void NormalStyleRecord(ByteWriter& w);              // the built-in "Normal" on format 0
// A sheet's entry in the globals. The 4-byte stream position of its BOF is
// written as 0; the call returns where it sits so the caller can patch it.
std::size_t BoundSheetRecord(ByteWriter& w, std::u16string_view name);
void CountryRecord(ByteWriter& w, std::uint16_t country);
// `dbCellPositions`: stream positions of the sheet's DBCELL records, one per row block.
void IndexRecord(ByteWriter& w, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                 std::uint32_t defColWidthPosition, std::span<const std::uint32_t> dbCellPositions);
std::size_t IndexRecordSize(std::size_t blocks);
void DefColWidthRecord(ByteWriter& w, std::uint16_t characters);
void DimensionsRecord(ByteWriter& w, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                      std::uint16_t firstColumn, std::uint16_t lastColumnPlus1);
void RowRecord(ByteWriter& w, std::uint16_t row, std::uint16_t firstColumn, std::uint16_t lastColumnPlus1);
void LabelSstRecord(ByteWriter& w, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                    std::uint32_t stringIndex);
void NumberRecord(ByteWriter& w, std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value);
// `firstRowOffset`: from this record back to the block's first ROW record.
// `cellOffsets`: per row, as the DBCELL record defines them.
void DbCellRecord(ByteWriter& w, std::uint32_t firstRowOffset, std::span<const std::uint16_t> cellOffsets);
void Window2Record(ByteWriter& w, bool selected);

inline constexpr std::size_t kRowRecordSize = 20;
inline constexpr std::size_t kLabelSstRecordSize = 14;
inline constexpr std::size_t kNumberRecordSize = 18;
// The first number format index a workbook may define for itself.
inline constexpr std::uint16_t kFirstOwnFormat = 164;
inline std::size_t DbCellRecordSize(std::size_t rows) { return kRecordHeaderSize + 4 + 2 * rows; }

// True when every unit of `text` fits one byte (Latin-1), so that it may be
// stored with 8-bit characters.
bool IsLatin1(std::u16string_view text);

}  // namespace quillet
