// panel_parts.h - what every panel of the Statistics window is made of: the
// cells of its table (each number kept beside its text, so that an export
// writes numbers as numbers), a fresh chart and its axes.
#pragma once

#include "archive/statistics_export.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class QBarCategoryAxis;
class QChart;
class QChartView;
class QTableWidget;
class QTableWidgetItem;
class QValueAxis;

namespace quillet {

// The item data roles that hold a cell's number and how a workbook shows it
// (export/cell_format.h; TableContents reads both).
inline constexpr int kNumberRole = Qt::UserRole + 1;
inline constexpr int kFormatRole = Qt::UserRole + 2;

// Cells that cannot be edited: a text; a count; a share of `whole` as a
// percentage with one decimal (an empty cell when there are no tests).
QTableWidgetItem* TextItem(const QString& text);
QTableWidgetItem* CountItem(std::int64_t n);
QTableWidgetItem* ShareItem(std::int64_t part, std::int64_t whole);
// A period's name: a day ("2025-01-05") or a month ("2025-01") is a date in
// a workbook; a week ("2025-W03") or "(no date)" a text.
QTableWidgetItem* PeriodItem(const QString& name);

// The table emptied, with `titles` as its columns; a new row at its end.
void SetTable(QTableWidget* table, const QStringList& titles);
int AddRow(QTableWidget* table);

// What the table shows, as the exports write it, named `name`.
archive::StatisticsTable TableContents(const QTableWidget& table, std::u16string name);

// A value with as few decimals as it needs, up to four.
QString ValueText(double value);

// A fresh chart for `view`; the one before is deleted with its series and axes.
QChart* NewChart(QChartView* view);
// The axis of counts from 0 to `most` (at least 1), in round steps.
QValueAxis* CountAxis(double most);
// The axis of `categories`, set upright when there are many, so that none
// is cut short.
QBarCategoryAxis* CategoryAxis(const QStringList& categories);

}  // namespace quillet
