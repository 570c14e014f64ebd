// archive_export.h - the archive's records written to a file a spreadsheet opens.
//
//   ExportTexts texts = ...;                    // column titles, mode texts
//   ExportOutcome out = ExportRecords(source, query, ExportFormat::Xlsx, "/home/a/march.xlsx", texts,
//                                     [&](std::int64_t done, std::int64_t total) { return !cancelled; });
//
// Rows are read from the source one at a time in the query's order (its
// offset and limit ignored), so a million rows need no more memory than the
// format itself does. CSV and .xlsx take the rows as UTF-8 texts
// (RecordPageSource::ForEachText): from the local archive no text is widened
// to UTF-16 and narrowed again. The formats:
//   - Csv: as export/csv_writer.h writes every CSV file (UTF-8 with a
//     byte-order mark, CRLF line ends); dates as ISO 8601 (yyyy-mm-dd, read
//     in the given date order; a date that does not read is written as the
//     instrument sent it), archive times as stored (UTC, ISO 8601). Streams.
//   - Xlsx: export/xlsx_table.h in its constant-memory mode, the workbook
//     made beside the target; a worksheet holds 1,048,575 rows under its
//     title row, further rows go to "Records 2"...
//   - Xls: the project's BIFF8 workbook, built in memory (8 bytes a cell plus
//     each distinct text once); 65,535 rows a worksheet, "Records",
//     "Records 2", ...
// Each worksheet starts with the title row. The workbooks' cells are typed,
// so that a spreadsheet sorts, sums and filters them (CSV stays text):
//   - the date, when it reads in the given date order, a date cell
//     (yyyy-mm-dd); the time "hh:mm" a time cell; the archive time (UTC) a
//     date-and-time cell to the millisecond;
//   - the alcohol reading a number, its unit in the column's title
//     ("Alcohol reading (mg/L)"): the unit most of the first rows' readings
//     have (ReadingUnitOf); a reading of another unit, or one that is no
//     number ("n/a"), stays the text the instrument sent;
//   - every other cell a text, the record number too, its zeros kept.
// Every export writes a temporary
// file beside the target and renames it over the target only when complete:
// a failure or a cancel leaves no new file and the old one, if any, as it was.
#pragma once

#include "archive/record_page_source.h"
#include "calendar/calendar.h"
#include "device/record.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillet::archive {

enum class ExportFormat { Csv, Xls, Xlsx };

inline constexpr std::size_t kExportColumns = 17;

// The columns, in order: instrument, record number, date, time, test mode,
// alcohol, licence, officer, name, address, place of test, vehicle plate,
// department, archived at, SHA-256 (hex of the frame), calibration (the
// certificate of the calibration covering the test, empty when none does:
// ArchivedRecord::calibration), QA (the test's QA status in the texts of
// `qa`: ArchivedRecord::qa).
struct ExportTexts {
    std::array<std::u16string, kExportColumns> titles;
    TestModeTexts modes;
    ledger::QaTexts qa;
    calendar::DateOrder dateOrder = calendar::DateOrder::DayMonth;
};

// Called every few thousand rows; return false to cancel.
using ExportProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

struct ExportOutcome {
    bool ok = false;
    bool cancelled = false;
    std::int64_t rows = 0;    // records written
    int worksheets = 0;       // 0 for CSV
    std::string message;      // UTF-8; what went wrong, naming the file
};

ExportOutcome ExportRecords(RecordPageSource& source, const ListQuery& query, ExportFormat format,
                            const std::filesystem::path& target, const ExportTexts& texts,
                            const ExportProgress& progress = {});

// The cells of one record as the export writes them (CSV's ISO date when
// `isoDate`), for the window and the tests.
std::array<std::u16string, kExportColumns> ExportCells(const ArchivedRecord& record, const ExportTexts& texts,
                                                       bool isoDate);

// The unit of the readings a workbook export puts as numbers: the one most
// common among the readings of the first kUnitRows rows in the query's
// order that read as numbers (statistics/readings.h; the first met among
// equals); none when none of them reads.
inline constexpr std::int64_t kUnitRows = 256;
std::optional<std::u16string> ReadingUnitOf(RecordPageSource& source, const ListQuery& query);

// Rows one .xls worksheet holds under its title row (an .xlsx worksheet:
// kXlsxRowsPerSheet, export/xlsx_table.h).
inline constexpr std::int64_t kXlsRowsPerSheet = 65535;

}  // namespace quillet::archive
