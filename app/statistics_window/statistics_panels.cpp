#include "app/statistics_window/statistics_panels.h"

#include "app/common/ui_text.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/statistics_window/panel_parts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPen>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillet {
namespace {

using statistics::GroupCounts;
using statistics::StatisticsPage;

bool SameUnit(const std::u16string& a, const std::u16string& b) {
    return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

// A bar chart's two axes.
struct BarAxes {
    QBarCategoryAxis* x = nullptr;
    QValueAxis* y = nullptr;
};

// `series` on `chart` over the categories below it and the counts beside
// it, up to `most`.
BarAxes AddBars(QChart* chart, QAbstractBarSeries* series, const QStringList& categories, std::int64_t most) {
    chart->addSeries(series);
    const BarAxes axes{CategoryAxis(categories), CountAxis(static_cast<double>(most))};
    chart->addAxis(axes.x, Qt::AlignBottom);
    series->attachAxis(axes.x);
    chart->addAxis(axes.y, Qt::AlignLeft);
    series->attachAxis(axes.y);
    return axes;
}

// "Above T" for each threshold, after `titles`.
void AddThresholdTitles(QStringList& titles, const std::vector<statistics::Threshold>& thresholds) {
    for (const statistics::Threshold& t : thresholds) titles << UiText(u"ST_ABOVE").arg(ToQString(t.text));
}

// ------------------------------------------------------------- readings

// The bars of one unit's readings: one per value while they are few
// (kMostBars), else equal ranges of a round width.
struct ReadingBars {
    QStringList categories;             // each bar's name: its value, or where its range starts
    std::vector<std::int64_t> counts;
    std::vector<double> lows;           // each bar's first value
    double width = 0;                   // of a range; 0: a bar per value
};

ReadingBars BarsOf(const statistics::ReadingCounts::Unit& unit) {
    ReadingBars bars;
    if (unit.values.size() <= kMostBars) {
        for (const auto& [value, n] : unit.values) {
            bars.categories << ValueText(value);
            bars.counts.push_back(n);
            bars.lows.push_back(value);
        }
        return bars;
    }
    // Ranges of a round width (1, 2, 2.5 or 5 times a power of ten) from a
    // multiple of it, about 20 of them; each named by where it starts (the
    // table gives both ends).
    const double lo = unit.values.front().first, hi = unit.values.back().first;
    const double raw = std::max((hi - lo) / 20.0, 1e-9);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    bars.width = power * 10;
    for (double factor : {1.0, 2.0, 2.5, 5.0})
        if (power * factor >= raw) {
            bars.width = power * factor;
            break;
        }
    const double start = std::floor(lo / bars.width) * bars.width;
    const auto count = static_cast<std::size_t>(std::floor((hi - start) / bars.width)) + 1;
    bars.counts.assign(count, 0);
    for (const auto& [value, n] : unit.values)
        bars.counts[std::min(count - 1, static_cast<std::size_t>(std::floor((value - start) / bars.width + 1e-9)))] += n;
    for (std::size_t b = 0; b < count; ++b) {
        bars.lows.push_back(start + bars.width * static_cast<double>(b));
        bars.categories << ValueText(bars.lows.back());
    }
    return bars;
}

void AddNotNumbersRow(QTableWidget* table, std::int64_t notNumbers) {
    const int row = AddRow(table);
    table->setItem(row, 0, TextItem(UiText(u"ST_NOT_NUMBER")));
    table->setItem(row, 1, CountItem(notNumbers));
}

// A row per bar (a range with both its ends), then the readings that are
// not numbers.
void FillReadingsTable(QTableWidget* table, const ReadingBars& bars, const std::u16string& unit,
                       std::int64_t notNumbers) {
    const QString unitName = unit.empty() ? QString() : QStringLiteral(" ") + ToQString(unit);
    for (std::size_t k = 0; k < bars.counts.size(); ++k) {
        const int row = AddRow(table);
        const QString name = bars.width > 0 ? ValueText(bars.lows[k]) + QStringLiteral(" - ") +
                                                  ValueText(bars.lows[k] + bars.width)
                                            : bars.categories[static_cast<qsizetype>(k)];
        table->setItem(row, 0, TextItem(name + unitName));
        table->setItem(row, 1, CountItem(bars.counts[k]));
    }
    AddNotNumbersRow(table, notNumbers);
    table->resizeColumnsToContents();
}

// Where a threshold's upright line stands, a bar being one unit: among the
// ranges by its value; among values, between the last bar at or below it
// and the next.
double ThresholdPosition(const ReadingBars& bars, double value) {
    if (bars.width > 0) return (value - bars.lows.front()) / bars.width - 0.5;
    double position = -0.5;
    for (std::size_t k = 0; k < bars.lows.size() && bars.lows[k] <= value; ++k) position = static_cast<double>(k) + 0.5;
    return position;
}

// The thresholds of `unit` (or of no unit) as dashed upright lines, on an
// axis of their own.
void AddThresholdLines(QChart* chart, QValueAxis* y, const ReadingBars& bars,
                       const std::vector<statistics::Threshold>& thresholds, const std::u16string& unit) {
    auto* place = new QValueAxis;
    place->setRange(-0.5, static_cast<double>(bars.counts.size()) - 0.5);
    place->setVisible(false);
    chart->addAxis(place, Qt::AlignTop);
    for (const statistics::Threshold& t : thresholds) {
        if (!t.unit.empty() && !SameUnit(t.unit, unit)) continue;
        const double position = ThresholdPosition(bars, t.value);
        auto* line = new QLineSeries;
        line->setName(UiText(u"ST_ABOVE").arg(ToQString(t.text)));
        line->append(position, 0);
        line->append(position, y->max());
        QPen pen(QColor(200, 30, 30));
        pen.setWidthF(2);
        pen.setStyle(Qt::DashLine);
        line->setPen(pen);
        chart->addSeries(line);
        line->attachAxis(place);
        line->attachAxis(y);
    }
}

}  // namespace

void FillPeriods(const StatisticsPage& page, const PanelWidgets& panel) {
    QChart* chart = NewChart(panel.view);
    const TestModeTexts modes = LookupListingModeTexts();
    std::array<QBarSet*, 3> sets = {new QBarSet(ToQString(modes.mode0)), new QBarSet(ToQString(modes.mode1)),
                                    new QBarSet(ToQString(modes.other))};
    QStringList categories;
    std::int64_t most = 0;
    QStringList titles = {UiText(u"ST_PERIOD"), UiText(u"ST_TESTS"), ToQString(modes.mode0), ToQString(modes.mode1),
                          ToQString(modes.other)};
    AddThresholdTitles(titles, page.thresholds);
    titles << UiText(u"ST_NOT_COVERED");
    QTableWidget* table = panel.table;
    SetTable(table, titles);
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    for (const GroupCounts& g : page.periods) {
        const QString name = g.group.empty() ? UiText(u"ST_NO_DATE") : ToQString(g.group);
        categories << name;
        for (std::size_t m = 0; m < 3; ++m) *sets[m] << static_cast<qreal>(g.modes[m]);
        most = std::max(most, g.tests);
        const int row = AddRow(table);
        table->setItem(row, 0, PeriodItem(name));
        table->setItem(row, 1, CountItem(g.tests));
        for (int m = 0; m < 3; ++m) table->setItem(row, 2 + m, CountItem(g.modes[static_cast<std::size_t>(m)]));
        for (std::size_t t = 0; t < g.above.size(); ++t) table->setItem(row, 5 + static_cast<int>(t), CountItem(g.above[t]));
        table->setItem(row, uncoveredColumn, CountItem(g.uncovered));
    }
    auto* series = new QStackedBarSeries;
    for (QBarSet* set : sets) series->append(set);
    AddBars(chart, series, categories, most);
    table->resizeColumnsToContents();
}

void FillGroups(const std::vector<GroupCounts>& groups, const StatisticsPage& page, const QString& groupTitle,
                const PanelWidgets& panel) {
    const std::vector<GroupCounts> rows =
        statistics::LargestGroups(groups, kTopGroups, UiText(u"ST_OTHERS").toStdU16String());
    QChart* chart = NewChart(panel.view);
    auto* refusals = new QBarSet(UiText(u"ST_REFUSALS"));
    auto* others = new QBarSet(UiText(u"ST_OTHER_TESTS"));
    QStringList categories;
    std::int64_t most = 0;
    for (const GroupCounts& g : rows) {  // the largest first
        categories << (g.group.empty() ? UiText(u"ST_NONE") : ToQString(g.group));
        *refusals << static_cast<qreal>(g.modes[2]);
        *others << static_cast<qreal>(g.tests - g.modes[2]);
        most = std::max(most, g.tests);
    }
    auto* series = new QStackedBarSeries;
    series->append(others);
    series->append(refusals);
    AddBars(chart, series, categories, most);

    QStringList titles = {groupTitle, UiText(u"ST_TESTS"), UiText(u"ST_REFUSALS")};
    AddThresholdTitles(titles, page.thresholds);
    // The share of tests no valid calibration covered, beside the others.
    titles << UiText(u"ST_NOT_COVERED");
    QTableWidget* table = panel.table;
    SetTable(table, titles);
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    auto addRow = [&](const QString& name, const GroupCounts& g) {
        const int row = AddRow(table);
        table->setItem(row, 0, TextItem(name));
        table->setItem(row, 1, CountItem(g.tests));
        table->setItem(row, 2, ShareItem(g.modes[2], g.tests));
        for (std::size_t t = 0; t < g.above.size(); ++t)
            table->setItem(row, 3 + static_cast<int>(t), ShareItem(g.above[t], g.tests));
        table->setItem(row, uncoveredColumn, ShareItem(g.uncovered, g.tests));
    };
    for (const GroupCounts& g : rows) addRow(g.group.empty() ? UiText(u"ST_NONE") : ToQString(g.group), g);
    if (page.ready[StatisticsPage::All]) addRow(UiText(u"ST_ALL"), page.all);  // the whole selection's shares
    table->resizeColumnsToContents();
}

void FillReadings(const statistics::ReadingCounts& readings, std::size_t unit,
                  const std::vector<statistics::Threshold>& thresholds, const PanelWidgets& panel) {
    QChart* chart = NewChart(panel.view);
    SetTable(panel.table, {UiText(u"ST_VALUE"), UiText(u"ST_TESTS")});
    if (unit >= readings.units.size()) {
        AddNotNumbersRow(panel.table, readings.notNumbers);
        return;
    }
    const statistics::ReadingCounts::Unit& shown = readings.units[unit];
    const ReadingBars bars = BarsOf(shown);
    FillReadingsTable(panel.table, bars, shown.unit, readings.notNumbers);

    auto* set = new QBarSet(UiText(u"ST_TESTS"));
    for (std::int64_t n : bars.counts) *set << static_cast<qreal>(n);
    auto* series = new QBarSeries;
    series->append(set);
    const std::int64_t most = bars.counts.empty() ? 0 : *std::max_element(bars.counts.begin(), bars.counts.end());
    const BarAxes axes = AddBars(chart, series, bars.categories, most);
    axes.x->setTitleText(shown.unit.empty() ? UiText(u"ST_VALUE")
                                            : UiText(u"ST_VALUE") + QStringLiteral(" (") + ToQString(shown.unit) +
                                                  QStringLiteral(")"));
    AddThresholdLines(chart, axes.y, bars, thresholds, shown.unit);
}

void FillHours(const statistics::HourByWeekday& hours, HeatMapView* map, QTableWidget* table) {
    map->SetCounts(hours);
    QStringList titles = {UiText(u"ST_WEEKDAY")};
    for (int h = 0; h < 24; ++h) titles << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
    SetTable(table, titles);
    const QStringList names = UiText(u"ST_WEEKDAYS").split(QLatin1Char(','));
    for (int d = 0; d < 7; ++d) {
        const int row = AddRow(table);
        table->setItem(row, 0, TextItem(names.value(d, QString::number(d + 1))));
        for (int h = 0; h < 24; ++h)
            table->setItem(row, 1 + h, CountItem(hours.tests[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)]));
    }
    const int row = AddRow(table);
    table->setItem(row, 0, TextItem(UiText(u"ST_UNREAD")));
    table->setItem(row, 1, CountItem(hours.unread));
    table->resizeColumnsToContents();
}

}  // namespace quillet
