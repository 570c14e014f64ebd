// csv_reader.h - CSV as a spreadsheet saves it, read back into rows of
// fields: what archive ledger import reads. The rules of csv_writer.h read
// the other way, and what spreadsheets add to them:
//
//   - A field in double quotes may hold the separator, a quote (doubled)
//     and line ends; one without quotes ends at the separator or the line.
//   - Rows end with CR LF, LF or CR alone; the last may end without one. A
//     line with nothing on it is no row.
//   - The separator is the comma, or the semicolon where the first row has
//     a semicolon and no comma outside quotes (what spreadsheets write where
//     the comma is the decimal point).
//   - A UTF-8 byte-order mark at the start is dropped; the text must be
//     UTF-8 (a file in an 8-bit code page is refused, not guessed at).
//
// Nothing throws: a file that does not read says why (the line where a
// quote is left open, or bytes that are not UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct CsvRow {
    std::size_t line = 0;             // the line of the file it starts on, from 1
    std::vector<std::string> fields;  // UTF-8
};

struct CsvReadResult {
    std::vector<CsvRow> rows;
    std::string error;  // empty when the text read; else why, as a clause ("line 7 opens a quote ...")
    bool Ok() const { return error.empty(); }
};

CsvReadResult ReadCsv(std::string_view text);

}  // namespace quillet
