// cell_format.h - how a workbook shows a number cell: the few number formats
// the exports use, alike in the Excel 97-2003 writer (workbook.h) and the
// .xlsx one (xlsx_table.h).
//
// A date or time cell holds a number as spreadsheets keep them: the day's
// number in the 1900 date system (calendar::SpreadsheetDay) with the time
// of day as its fraction (0.5 is noon); the format only says how it is
// shown, so a spreadsheet sorts, filters and counts it as a date. The codes
// are ISO's order, which reads the same in every language.
#pragma once

#include <string_view>

namespace quillet {

enum class CellFormat {
    General,   // a plain number
    Date,      // yyyy-mm-dd
    Month,     // yyyy-mm (a month's first day)
    Time,      // hh:mm (a fraction of a day)
    DateTime,  // yyyy-mm-dd hh:mm:ss.000
};
inline constexpr int kCellFormats = 5;

// The number-format code a workbook stores for `format` (empty for General).
constexpr std::string_view CellFormatCode(CellFormat format) {
    switch (format) {
        case CellFormat::General: return {};
        case CellFormat::Date: return "yyyy-mm-dd";
        case CellFormat::Month: return "yyyy-mm";
        case CellFormat::Time: return "hh:mm";
        case CellFormat::DateTime: return "yyyy-mm-dd hh:mm:ss.000";
    }
    return {};
}

}  // namespace quillet
