// statistics_export.h - a table of statistics saved as CSV or as an Excel
// workbook (.xlsx), for a person to take further in a spreadsheet.
//
// A table is its titles and rows of cells; a cell that holds a count or a
// share carries its number as well, so the workbook has numbers a
// spreadsheet can add up, and a period's day or month its date, shown as
// one (CSV writes the text). Both formats are saved
// through fileio's SaveFile: a file is replaced only when the whole of it
// is there, a read-only target is refused, a 0600 file keeps its mode, a
// link stays a link to the new file, and a pipe or device is written into.
//   - CSV: as export/csv_writer.h writes every CSV file (UTF-8 with a
//     byte-order mark, CRLF line ends).
//   - .xlsx (export/xlsx_table.h): one worksheet named after the table, the
//     titles in bold.
#pragma once

#include "export/cell_format.h"
#include "fileio/save_status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::archive {

struct TableCell {
    std::u16string text;
    std::optional<double> number;  // the cell's value in a workbook; none: a text cell
    CellFormat format = CellFormat::General;  // how a workbook shows the number (a day: Date)
};

struct StatisticsTable {
    std::u16string name;  // the worksheet's name (up to 31 characters are kept)
    std::vector<std::u16string> titles;
    std::vector<std::vector<TableCell>> rows;
};

enum class TableFormat { Csv, Xlsx };

// The table as CSV bytes.
std::string TableCsv(const StatisticsTable& table);

// Saves the table to `target`; the status names the file and the reason on
// failure.
SaveStatus SaveTable(const StatisticsTable& table, TableFormat format, const std::filesystem::path& target);

}  // namespace quillet::archive
