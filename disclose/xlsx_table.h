// xlsx_table.h - records.csv's table as a workbook (records.xlsx), through
// libxlsxwriter where the build has it (Debian libxlsxwriter-dev).
//
// Every cell is a text, as in the CSV file: record numbers keep their
// leading zeros and nothing is read as a date. The workbook's creation time
// is fixed (2000-01-01 00:00 UTC), so that the same table gives the same
// bytes. A worksheet holds 1,048,575 rows under the title row; more go to
// "Records 2" and on.
#pragma once

#include "disclose/package.h"

#include <string>
#include <vector>

namespace quillet::disclose {

// Whether this build writes records.xlsx.
extern const bool kXlsxAvailable;

// The workbook of `table` (its first row the titles) in `out`.
DiscloseStatus XlsxOf(const std::vector<std::vector<std::string>>& table, std::vector<std::uint8_t>& out);

}  // namespace quillet::disclose
