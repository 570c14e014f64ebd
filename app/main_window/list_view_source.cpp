/*
 * Answers the export's questions straight from the list's model, converting texts to UTF-16.
 * Nothing is copied beforehand, so the model must outlive this source.
 */
#include "app/main_window/list_view_source.h"

#include "app/main_window/record_list_model.h"

namespace quillet {

int ListViewSource::ColumnCount() const { return m_model.columnCount(); }

std::u16string ListViewSource::HeaderText(int column) const {
    return m_model.ColumnTitle(column).toStdU16String();
}

std::size_t ListViewSource::RowCount() const { return m_model.ShownRows(); }

std::u16string ListViewSource::CellText(std::size_t row, int column) const {
    return m_model.CellText(row, column).toStdU16String();
}

}  // namespace quillet
