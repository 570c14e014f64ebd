// xlsx_table.h - records.csv's table as a workbook (records.xlsx), through
// export/xlsx_table.h where the build has libxlsxwriter (kXlsxAvailable).
//
// Every cell is a text, as in the CSV file: record numbers keep their
// leading zeros and nothing is read as a date. The workbook's creation time
// is fixed (2000-01-01 00:00 UTC), so that the same table gives the same
// bytes. A worksheet holds 1,048,575 rows under the title row; more go to
// "Records 2" and on.
#pragma once

#include "disclose/package.h"
#include "export/xlsx_table.h"

#include <string>
#include <vector>

namespace quillet::disclose {

// The workbook of `table` (its first row the titles) in `out`. In a build
// without libxlsxwriter it fails saying so.
DiscloseStatus XlsxOf(const std::vector<std::vector<std::string>>& table, std::vector<std::uint8_t>& out);

}  // namespace quillet::disclose
