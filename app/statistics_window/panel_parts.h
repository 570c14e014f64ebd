// panel_parts.h - what every panel of the Statistics window is made of: the
// cells of its table (each number kept beside its text, so that an export
// writes numbers as numbers), a fresh chart, its axes and its colours
// (statistics/chart_rules.h says how they are chosen).
#pragma once

#include "archive/statistics_export.h"
#include "statistics/chart_rules.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class QAbstractBarSeries;
class QBarSet;
class QCategoryAxis;
class QChart;
class QChartView;
class QPen;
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
// The axis of counts from 0 to `most` (at least 1), in whole steps
// (statistics::CountScaleFor), each label a whole number.
QValueAxis* CountAxis(std::int64_t most);

// The axis of `categories`, one slot each (bar k stands at k). Its labels are
// laid out again whenever the chart's plot area changes size
// (statistics::PlanLabels): lying when the widest fits its slot, else
// upright, and only every n-th when even upright they would touch, so that
// no label is ever cut short. A category wider than kMostLabelWidth
// characters' room is shown shortened with "..." (the whole name in the
// bars' tooltips). `orientation`: Qt::Horizontal for an axis below the bars,
// Qt::Vertical for one beside bars that lie.
QCategoryAxis* CategoryAxis(QChart* chart, const QStringList& categories, Qt::Orientation orientation);
inline constexpr int kMostLabelCharacters = 24;
// The categories of a chart's category axis, every one, whether its label
// is drawn or not; empty for a chart without one.
QStringList ChartCategories(const QChart* chart);
// The labels the category axis draws now, in order.
QStringList DrawnCategoryLabels(const QChart* chart);

// A category's colour, and a set of bars in it (fill and outline).
QColor ColourOf(statistics::Rgb rgb);
void PaintBars(QBarSet* set, statistics::ChartCategory category);
// The pen of threshold `index`'s line.
QPen ThresholdPen(std::size_t index);
// Each bar's tooltip: its category's whole name, the set's name and its
// count, shown while the mouse rests on it.
void ExplainBars(QAbstractBarSeries* series, const QStringList& categories);

}  // namespace quillet
