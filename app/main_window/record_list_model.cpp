/*
 * Answers a view's questions about size, cells and headers from a shown row count and the column
 * titles, asking the port for a cell's text at each request. The count and titles change only in
 * ShowRows and SetColumns, between Qt's begin and end calls, so attached views stay in step.
 */
#include "app/main_window/record_list_model.h"

#include "device/record_cells.h"
#include "device/serial_port.h"

#include <limits>
#include <string>

namespace quillet {

namespace {
// Qt addresses rows with int; the list never shows more.
constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max());
}  // namespace

RecordListModel::RecordListModel(const SerialPort& port, QObject* parent)
    : QAbstractTableModel(parent), m_port(port) {}

void RecordListModel::SetColumns(std::vector<QString> titles) {
    beginResetModel();
    m_titles = std::move(titles);
    m_shownRows = 0;
    endResetModel();
}

bool RecordListModel::ShowRows(std::size_t count) {
    // Clamped before the comparison, so repeating a count above the limit reports no change.
    if (count > kMaxRows) count = kMaxRows;
    if (count == m_shownRows) return false;
    if (count > m_shownRows) {
        // Qt takes the first and last new row, both inclusive: growing from 3 rows to 5 inserts
        // rows 3 to 4. The count must change between the begin and end calls, because views may
        // ask for it as soon as the end call signals them.
        beginInsertRows({}, static_cast<int>(m_shownRows), static_cast<int>(count - 1));
        m_shownRows = count;
        endInsertRows();
    } else {
        // Shrinking from 5 rows to 2 removes rows 2 to 4. Here count is below m_shownRows, so the
        // subtraction cannot wrap.
        beginRemoveRows({}, static_cast<int>(count), static_cast<int>(m_shownRows - 1));
        m_shownRows = count;
        endRemoveRows();
    }
    return true;
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_shownRows);
}

int RecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QString RecordListModel::CellText(std::size_t row, int column) const {
    std::u16string text;
    if (!m_port.CellText(row, column, text)) return {};
    return QString::fromStdU16String(text);
}

QString RecordListModel::ColumnTitle(int column) const {
    if (column < 0 || static_cast<std::size_t>(column) >= m_titles.size()) return {};
    return m_titles[static_cast<std::size_t>(column)];
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return CellText(row, index.column());
        case Qt::BackgroundRole:
            return row % 2 == 0 ? kEvenRowBackground : kOddRowBackground;
        case Qt::ForegroundRole:
            return index.column() == kAlcoholColumn ? kReadingText : kCellText;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
    }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return ColumnTitle(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

}  // namespace quillet
