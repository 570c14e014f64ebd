#include "app/main_window/record_list_view.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace quillet {

RecordListView::RecordListView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);  // Tab goes on to the buttons; the arrows move between cells
    setShowGrid(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);  // uniform rows: cheap layout
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
}

void RecordListView::ScrollRows(long rows) {
    // Brings the scroll bar's range up to date with the rows; it has to run before setValue, which
    // clips to the current range.
    updateGeometries();
    QScrollBar* bar = verticalScrollBar();
    // Clamped first, because a 64-bit long could wrap in the cast to int.
    const long target = std::clamp<long>(bar->value() + rows, INT_MIN, INT_MAX);
    bar->setValue(static_cast<int>(target));  // the scroll bar stops at its ends
}

}  // namespace quillet
