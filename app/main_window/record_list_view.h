// record_list_view.h - the view of the record list: a table with grid lines,
// full-row single selection and no row header, that can be scrolled by rows
// right after rows were inserted.
#pragma once

#include <QTableView>

namespace quillet {

class RecordListView : public QTableView {
    Q_OBJECT
public:
    explicit RecordListView(QWidget* parent = nullptr);

    // Scrolls down by `rows` (up when negative), stopping at the last row.
    // Works at once after an insertion: Qt would otherwise update the scroll
    // range only at the next layout pass and cut the scroll short.
    void ScrollRows(long rows);
};

}  // namespace quillet
