#include "app/statistics_window/statistics_panels.h"

#include "app/common/ui_text.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/statistics_window/panel_parts.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHorizontalStackedBarSeries>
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
    QCategoryAxis* categories = nullptr;
    QValueAxis* counts = nullptr;
};

// `series` on `chart` over its categories and the counts up to `most`: the
// categories below upright bars, or beside lying ones (`lying`), the
// largest first at the top. Each set then takes the colour of its category
// (`colours`, in the order of the series' sets), which the chart's theme
// would otherwise choose afresh for each chart.
BarAxes AddBars(QChart* chart, QAbstractBarSeries* series, const QStringList& categories, std::int64_t most,
                const std::vector<statistics::ChartCategory>& colours, bool lying = false) {
    chart->addSeries(series);
    // Lying bars as thick as in a chart of ten, so that a handful of groups
    // does not fill the tall chart with slabs.
    const double few = std::min(1.0, static_cast<double>(std::max<qsizetype>(categories.size(), 1)) / 10.0);
    series->setBarWidth(lying ? 0.7 * few : 0.7);
    const BarAxes axes{CategoryAxis(chart, categories, lying ? Qt::Vertical : Qt::Horizontal), CountAxis(most)};
    if (lying) axes.categories->setReverse(true);
    chart->addAxis(axes.categories, lying ? Qt::AlignLeft : Qt::AlignBottom);
    series->attachAxis(axes.categories);
    chart->addAxis(axes.counts, lying ? Qt::AlignBottom : Qt::AlignLeft);
    series->attachAxis(axes.counts);
    const QList<QBarSet*> sets = series->barSets();
    for (qsizetype k = 0; k < sets.size() && k < static_cast<qsizetype>(colours.size()); ++k)
        PaintBars(sets[k], colours[static_cast<std::size_t>(k)]);
    ExplainBars(series, categories);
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

// The thresholds of `unit` (or of no unit) as upright lines over the bars,
// each in the colour and dash of its place among the thresholds.
void AddThresholdLines(QChart* chart, const BarAxes& axes, const ReadingBars& bars,
                       const std::vector<statistics::Threshold>& thresholds, const std::u16string& unit) {
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
        const statistics::Threshold& t = thresholds[k];
        if (!t.unit.empty() && !SameUnit(t.unit, unit)) continue;
        const double position = ThresholdPosition(bars, t.value);
        auto* line = new QLineSeries;
        line->setName(UiText(u"ST_ABOVE").arg(ToQString(t.text)));
        line->append(position, 0);
        line->append(position, axes.counts->max());
        line->setPen(ThresholdPen(k));
        chart->addSeries(line);
        line->attachAxis(axes.categories);
        line->attachAxis(axes.counts);
    }
}

}  // namespace

// The QA columns' titles: the tests with problems, then those of each
// reason; none when the source counts no QA statuses (the central archive).
void AddQaTitles(QStringList& titles, const StatisticsPage& page) {
    if (!page.all.qa.counted) return;
    titles << UiText(u"ST_QA_PROBLEMS");
    for (const ledger::QaReasonName& n : ledger::QaReasonNames()) titles << UiText(QString::fromLatin1(n.key).toStdU16String());
}

// The QA cells of a group from `column` on, as counts or as shares of its tests.
template <typename Item>
void AddQaCells(QTableWidget* table, int row, int column, const GroupCounts& g, const StatisticsPage& page, Item item) {
    if (!page.all.qa.counted) return;
    table->setItem(row, column++, item(g.qa.problems, g.tests));
    for (const std::int64_t n : g.qa.reasons) table->setItem(row, column++, item(n, g.tests));
}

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
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    AddQaTitles(titles, page);
    QTableWidget* table = panel.table;
    SetTable(table, titles);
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
        AddQaCells(table, row, uncoveredColumn + 1, g, page, [](std::int64_t n, std::int64_t) { return CountItem(n); });
    }
    auto* series = new QStackedBarSeries;
    for (QBarSet* set : sets) series->append(set);
    using statistics::ChartCategory;
    AddBars(chart, series, categories, most, {ChartCategory::Active, ChartCategory::Passive, ChartCategory::Refusals});
    table->resizeColumnsToContents();
}

void FillGroups(const std::vector<GroupCounts>& groups, const StatisticsPage& page, const QString& groupTitle,
                const PanelWidgets& panel) {
    const std::vector<GroupCounts> rows =
        statistics::LargestGroups(groups, kTopGroups, UiText(u"ST_OTHERS").toStdU16String());
    // The bars are the largest groups alone: "others" would dwarf them (a
    // force's thousands of officers against twenty), so the chart names it
    // and the table holds its row.
    const std::size_t drawn = std::min(rows.size(), kTopGroups);
    QChart* chart = NewChart(panel.view);
    auto* refusals = new QBarSet(UiText(u"ST_REFUSALS"));
    auto* others = new QBarSet(UiText(u"ST_OTHER_TESTS"));
    QStringList categories;
    std::int64_t most = 0;
    for (std::size_t k = 0; k < drawn; ++k) {  // the largest first
        const GroupCounts& g = rows[k];
        categories << (g.group.empty() ? UiText(u"ST_NONE") : ToQString(g.group));
        *refusals << static_cast<qreal>(g.modes[2]);
        *others << static_cast<qreal>(g.tests - g.modes[2]);
        most = std::max(most, g.tests);
    }
    if (rows.size() > kTopGroups) {
        const GroupCounts& rest = rows.back();
        chart->setTitle(UiText(u"ST_OTHERS_NOTE").arg(groups.size() - kTopGroups).arg(rest.tests));
    }
    auto* series = new QHorizontalStackedBarSeries;
    series->append(others);
    series->append(refusals);
    using statistics::ChartCategory;
    AddBars(chart, series, categories, most, {ChartCategory::OtherTests, ChartCategory::Refusals}, true);

    QStringList titles = {groupTitle, UiText(u"ST_TESTS"), UiText(u"ST_REFUSALS")};
    AddThresholdTitles(titles, page.thresholds);
    // The share of tests no valid calibration covered, beside the others.
    titles << UiText(u"ST_NOT_COVERED");
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    AddQaTitles(titles, page);  // and of those with QA problems, and with each reason
    QTableWidget* table = panel.table;
    SetTable(table, titles);
    auto addRow = [&](const QString& name, const GroupCounts& g) {
        const int row = AddRow(table);
        table->setItem(row, 0, TextItem(name));
        table->setItem(row, 1, CountItem(g.tests));
        table->setItem(row, 2, ShareItem(g.modes[2], g.tests));
        for (std::size_t t = 0; t < g.above.size(); ++t)
            table->setItem(row, 3 + static_cast<int>(t), ShareItem(g.above[t], g.tests));
        table->setItem(row, uncoveredColumn, ShareItem(g.uncovered, g.tests));
        AddQaCells(table, row, uncoveredColumn + 1, g, page,
                   [](std::int64_t n, std::int64_t tests) { return ShareItem(n, tests); });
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
    const BarAxes axes = AddBars(chart, series, bars.categories, most, {statistics::ChartCategory::Readings});
    axes.categories->setTitleText(shown.unit.empty() ? UiText(u"ST_VALUE")
                                                     : UiText(u"ST_VALUE") + QStringLiteral(" (") +
                                                           ToQString(shown.unit) + QStringLiteral(")"));
    AddThresholdLines(chart, axes, bars, thresholds, shown.unit);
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
