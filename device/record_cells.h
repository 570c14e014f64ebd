// record_cells.h - what the record list shows for a record, cell by cell.
//
// The list, the workbook export and quillet-cli all show the same fourteen
// columns with the same texts, so the rule lives here once:
//   column 0      the running number, row index + 1
//   columns 1-6   identifier, record number, date, time, test mode, reading
//   columns 7-13  always empty, whatever the record holds (they have titles)
#pragma once

#include "device/record.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

struct ListColumn {
    std::u16string_view titleKey;  // language-file key of the title
    int width;                     // pixels
};

inline constexpr std::size_t kListColumnCount = 14;
inline constexpr int kAlcoholColumn = 6;

inline constexpr std::array<ListColumn, kListColumnCount> kListColumns = {{
    {u"GD_NO", 80},        {u"GD_DEVICEID", 170},  {u"GD_RECORDID", 120},
    {u"GD_DATE", 90},      {u"GD_TIME", 60},       {u"GD_TESTMODE", 120},
    {u"GD_ALC", 180},      {u"GD_POSTION", 170},   {u"GD_PLATE", 170},
    {u"GD_LISENCE", 190},  {u"GD_POLICEID", 180},  {u"GD_DEPARMENT", 170},
    {u"GD_NAME", 170},     {u"GD_ADDRESS", 170},
}};

// The text of `column` for the record at list row `row`. Columns out of range
// give the empty text.
std::u16string RecordCellText(const Record& record, std::size_t row, int column);

}  // namespace quillet
