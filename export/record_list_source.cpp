/*
 * Answers title and cell requests from the borrowed vectors; a column without a title or a row
 * past the end gives an empty text.
 */
#include "export/record_list_source.h"

#include "device/record_cells.h"

namespace quillet {

std::u16string RecordListSource::HeaderText(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < titles_.size() ? titles_[column] : std::u16string();
}

std::u16string RecordListSource::CellText(std::size_t row, int column) const {
    return row < records_.size() ? RecordCellText(records_[row], row, column) : std::u16string();
}

}  // namespace quillet
