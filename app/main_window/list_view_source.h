// list_view_source.h - the record list as the workbook export reads it.
//
// The export must write what the list shows, title for title and cell for
// cell, so it reads the list's model rather than the records: the rows shown
// (not the records held), the titles of the last column set-up, and each
// cell's text by the same rule the list paints with.
#pragma once

#include "export/list_export.h"

namespace quillet {

class RecordListModel;

class ListViewSource final : public ListSource {
public:
    explicit ListViewSource(const RecordListModel& model) : m_model(model) {}

    int ColumnCount() const override;
    std::u16string HeaderText(int column) const override;
    std::size_t RowCount() const override;
    std::u16string CellText(std::size_t row, int column) const override;

private:
    const RecordListModel& m_model;
};

}  // namespace quillet
