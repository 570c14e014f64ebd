// record_list_model.h - the record list as a virtual Qt table.
//
// The model stores no record: it holds the number of rows the list shows and
// asks the SerialPort for a cell's text only when the view paints that cell.
// The rows shown grow when record arrivals are handled (ShowRows) and drop to
// none on Read and on every column set-up; the records themselves live on in
// the SerialPort until the next Read.
//
// Painting: grid lines and full-row selection belong to the view; the model
// gives each row its stripe (even index light grey, odd white) and the
// reading column its dark blue.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include <cstddef>
#include <vector>

namespace quillet {

class SerialPort;

inline const QColor kEvenRowBackground(240, 240, 240);
inline const QColor kOddRowBackground(255, 255, 255);
inline const QColor kReadingText(0, 0, 192);
inline const QColor kCellText(0, 0, 0);

class RecordListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `port` must outlive the model.
    explicit RecordListModel(const SerialPort& port, QObject* parent = nullptr);

    // Replaces the columns (never adds to them) and shows no rows.
    void SetColumns(std::vector<QString> titles);

    // Shows `count` rows, inserting or removing the difference in one go.
    // Returns false when `count` was already shown (nothing changed).
    bool ShowRows(std::size_t count);
    std::size_t ShownRows() const { return m_shownRows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The text a cell shows; empty when the row has no record (yet or any
    // more). Export reads the list through this, so it writes what is shown.
    QString CellText(std::size_t row, int column) const;
    QString ColumnTitle(int column) const;

private:
    const SerialPort& m_port;
    std::vector<QString> m_titles;
    std::size_t m_shownRows = 0;
};

}  // namespace quillet
