/*
 * Makes the parts that panels share: table cells, charts, axes, bar fills and pens. A cell carries
 * its text for display and, in item roles, its number and format, which TableContents reads back
 * for an export. A category axis keeps its full names in one property and its last label plan in
 * another; each change of the plot area goes through PlanFor and, if the plan differs,
 * LayOutLabels. ChartCategories returns the full names, DrawnCategoryLabels the labels now on the
 * axis.
 */
#include "app/statistics_window/panel_parts.h"

#include "calendar/calendar.h"

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QBrush>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QFontMetricsF>
#include <QLegend>
#include <QPen>
#include <QTableWidget>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace quillet {
namespace {

// The room Qt Charts keeps around an axis label beyond its text: a label
// given less is cut short ("...", upright a lone "⋮"). Measured on Qt 6.4:
// a lying label needs some 12 to 20 pixels beside its text, an upright one
// some 10 across it; these leave a few more.
constexpr double kLyingMargin = 24;
constexpr double kUprightMargin = 14;
// The property that keeps a category axis' categories, every one.
constexpr const char* kCategoriesProperty = "quilletCategories";
constexpr const char* kPlanProperty = "quilletLabelPlan";  // "upright/step" laid out last

// The axis' labels as `plan` says: every plan.step-th category from the first.
void LayOutLabels(QCategoryAxis* axis, const QStringList& shown, const statistics::LabelPlan& plan,
                  Qt::Orientation orientation) {
    // The loop runs over a copy of the labels, so removing them is no trouble. The axis must be
    // emptied first, because append refuses a label already there or a value not above the last
    // one.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    // With eight categories and a step of 3, categories 0, 3 and 6 get a label. The step must be
    // at least 1 for the loop to end.
    for (qsizetype k = 0; k < shown.size(); k += static_cast<qsizetype>(plan.step)) {
        // Labels must differ: a name that comes twice (two categories
        // shortened alike) gets an invisible mark of its own.
        QString label = shown[k];
        while (axis->categoriesLabels().contains(label)) label += QChar(0x200B);
        // The value is the category's own index, not a running number, so a label stays at its bar
        // when others are skipped.
        axis->append(label, static_cast<qreal>(k));
    }
    axis->setLabelsAngle(orientation == Qt::Horizontal && plan.upright ? -90 : 0);
    axis->setProperty(kPlanProperty, QStringLiteral("%1/%2").arg(plan.upright).arg(plan.step));
}

// The plan for the axis at the plot area's size now.
statistics::LabelPlan PlanFor(const QCategoryAxis* axis, const QStringList& shown, const QRectF& plot,
                              Qt::Orientation orientation) {
    const QFontMetricsF metrics(axis->labelsFont());
    double widest = 0;
    for (const QString& label : shown) widest = std::max(widest, metrics.horizontalAdvance(label));
    const auto count = static_cast<std::size_t>(shown.size());
    if (orientation == Qt::Vertical) {
        // Lying labels beside bars that lie: one a row while a row is as
        // high as a label.
        const double slot = count ? plot.height() / static_cast<double>(count) : 0;
        // The same room is given for lying and upright labels, so only the step can depend on the
        // row height. The upright flag is then cleared, as labels beside lying bars never turn.
        statistics::LabelPlan plan = statistics::PlanLabels(count, slot, metrics.height() + kUprightMargin,
                                                            metrics.height() + kUprightMargin);
        plan.upright = false;
        return plan;
    }
    // Twelve categories on 600 pixels have 50 each. If the widest label is 40 and the font 16
    // high, lying labels need 40 + 24 = 64 and upright ones 16 + 14 = 30, so they stand upright.
    // No categories give a slot of 0 instead of a division by zero.
    const double slot = count ? plot.width() / static_cast<double>(count) : 0;
    return statistics::PlanLabels(count, slot, widest + kLyingMargin, metrics.height() + kUprightMargin);
}

QTableWidgetItem* NumberItem(double value, const QString& text) {
    QTableWidgetItem* item = TextItem(text);
    item->setData(kNumberRole, value);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

QTableWidgetItem* PeriodItem(const QString& name) {
    QTableWidgetItem* item = TextItem(name);
    const std::string text = name.toStdString();
    std::optional<std::int32_t> day = calendar::ParseIsoDay(text);
    CellFormat format = CellFormat::Date;
    // "2025-01" is no full day but has seven characters, so it is tried as "2025-01-01" and marked
    // as a month. "2025-W03" has eight and stays text.
    if (!day && text.size() == 7) {
        day = calendar::ParseIsoDay(text + "-01");
        format = CellFormat::Month;
    }
    if (day) {
        item->setData(kNumberRole, static_cast<double>(calendar::SpreadsheetDay(*day)));
        item->setData(kFormatRole, static_cast<int>(format));
    }
    return item;
}

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidgetItem* CountItem(std::int64_t n) { return NumberItem(static_cast<double>(n), QString::number(n)); }

QTableWidgetItem* ShareItem(std::int64_t part, std::int64_t whole) {
    // Without a whole there is no percentage; the cell gets no number either, so an export does
    // not see a 0.
    if (whole <= 0) return TextItem(QString());
    // Rounded before it is stored, so that number and text agree: 1 of 3 gives round(333.3) / 10 =
    // 33.3 and "33.3 %".
    const double percent = std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10.0;
    return NumberItem(percent, QString::number(percent, 'f', 1) + QStringLiteral(" %"));
}

void SetTable(QTableWidget* table, const QStringList& titles) {
    table->clear();
    // The columns must exist before the labels are set, because Qt labels only the columns the
    // table has. The titles are set anew each time, since clear() removes them with the cells.
    table->setColumnCount(static_cast<int>(titles.size()));
    table->setHorizontalHeaderLabels(titles);
    table->setRowCount(0);
}

int AddRow(QTableWidget* table) {
    const int row = table->rowCount();
    table->insertRow(row);
    return row;
}

// Each row gets one cell per column: where the table has no item, an empty cell holds the place,
// so later cells stay under their titles.
archive::StatisticsTable TableContents(const QTableWidget& table, std::u16string name) {
    archive::StatisticsTable out;
    out.name = std::move(name);
    for (int c = 0; c < table.columnCount(); ++c) {
        const QTableWidgetItem* head = table.horizontalHeaderItem(c);
        out.titles.push_back(head ? head->text().toStdU16String() : std::u16string());
    }
    for (int r = 0; r < table.rowCount(); ++r) {
        std::vector<archive::TableCell> row;
        for (int c = 0; c < table.columnCount(); ++c) {
            const QTableWidgetItem* item = table.item(r, c);
            archive::TableCell cell;
            if (item) {
                cell.text = item->text().toStdU16String();
                const QVariant number = item->data(kNumberRole);
                // Set only if the role holds something, so a text cell that looks like a number is
                // still exported as text.
                if (number.isValid()) cell.number = number.toDouble();
                const QVariant format = item->data(kFormatRole);
                if (format.isValid()) cell.format = static_cast<CellFormat>(format.toInt());
            }
            row.push_back(std::move(cell));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

QString ValueText(double value) {
    QString text = QString::number(value, 'f', 4);
    // Zeros go only while a point is left: "2.5000" becomes "2.5" and "3.0000" first "3." and then
    // "3", while 100 keeps its zeros.
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text;
}

QChart* NewChart(QChartView* view) {
    auto* chart = new QChart;
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setAnimationOptions(QChart::NoAnimation);
    // setChart gives the old chart back to the caller, so it is deleted here, and only once the
    // view has let go of it. Pointers to its series and axes are invalid from then on.
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
    return chart;
}

QValueAxis* CountAxis(std::int64_t most) {
    const statistics::CountScale scale = statistics::CountScaleFor(most);
    auto* axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(0, static_cast<qreal>(scale.top));
    // Ticks count from the anchor 0 in steps of scale.step, so each is a whole number and "%d"
    // cuts nothing off.
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(static_cast<qreal>(scale.step));
    axis->setMinorTickCount(0);
    return axis;
}

// The chart is used only for its signal; the caller still has to add the axis to it and attach the
// series.
QCategoryAxis* CategoryAxis(QChart* chart, const QStringList& categories, Qt::Orientation orientation) {
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Three categories span -0.5 to 2.5, so the bars at 0, 1 and 2 each stand in the middle of a
    // slot. An empty list spans -0.5 to 0.5, so the range never collapses.
    axis->setRange(-0.5, std::max<qreal>(0.5, static_cast<qreal>(categories.size()) - 0.5));
    axis->setGridLineVisible(false);
    axis->setProperty(kCategoriesProperty, categories);
    // Long names shortened, so that the axis does not take the chart's room.
    const QFontMetricsF metrics(axis->labelsFont());
    // A width in pixels, not a count of letters: a name in narrow letters may show more than 24 of
    // them.
    const double most = metrics.averageCharWidth() * kMostLabelCharacters;
    QStringList shown;
    for (const QString& c : categories) shown << metrics.elidedText(c, Qt::ElideRight, most);
    // A first guess while the plot area is unknown: upright for more than six categories, every
    // one labelled.
    LayOutLabels(axis, shown, {orientation == Qt::Horizontal && categories.size() > 6, 1}, orientation);
    // Laid out again for the room the chart gives them, once it has laid
    // itself out, and whenever that room changes.
    QObject::connect(chart, &QChart::plotAreaChanged, axis, [axis, shown, orientation](const QRectF& plot) {
        const statistics::LabelPlan plan = PlanFor(axis, shown, plot, orientation);
        const QString key = QStringLiteral("%1/%2").arg(plan.upright).arg(plan.step);
        // New labels can change the plot area and so bring this signal again; an unchanged plan
        // ends the round here.
        if (axis->property(kPlanProperty).toString() != key) LayOutLabels(axis, shown, plan, orientation);
    });
    return axis;
}

QStringList ChartCategories(const QChart* chart) {
    for (QAbstractAxis* a : chart->axes())
        if (auto* c = qobject_cast<QCategoryAxis*>(a)) return c->property(kCategoriesProperty).toStringList();
    return {};
}

QStringList DrawnCategoryLabels(const QChart* chart) {
    for (QAbstractAxis* a : chart->axes())
        if (auto* c = qobject_cast<QCategoryAxis*>(a)) {
            QStringList labels = c->categoriesLabels();
            // Takes off the marks LayOutLabels added to tell equal labels apart, so the result may
            // hold the same text twice.
            for (QString& label : labels) label.remove(QChar(0x200B));
            return labels;
        }
    return {};
}

QColor ColourOf(statistics::Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

void PaintBars(QBarSet* set, statistics::ChartCategory category) {
    const QColor colour = ColourOf(statistics::CategoryColour(category));
    const statistics::Fill fill = statistics::CategoryFill(category);
    set->setBrush(QBrush(colour, fill == statistics::Fill::Hatched  ? Qt::BDiagPattern
                                 : fill == statistics::Fill::Dotted ? Qt::Dense2Pattern
                                                                    : Qt::SolidPattern));
    // The outline is a darker shade of the fill, which gives hatched and dotted bars a clear edge.
    set->setBorderColor(colour.darker(130));
}

QPen ThresholdPen(std::size_t index) {
    const statistics::ThresholdStyle style = statistics::ThresholdLineStyle(index);
    QPen pen(ColourOf(style.colour));
    pen.setWidthF(2);
    // Any dash other than Dashed and DashDotted is drawn dotted.
    pen.setStyle(style.dash == statistics::Dash::Dashed       ? Qt::DashLine
                 : style.dash == statistics::Dash::DashDotted ? Qt::DashDotLine
                                                              : Qt::DotLine);
    return pen;
}

// The lambda keeps its own copy of the names, so the caller's list may go. The series is the
// connection's context, which ends with it when NewChart deletes the chart.
void ExplainBars(QAbstractBarSeries* series, const QStringList& categories) {
    QObject::connect(series, &QAbstractBarSeries::hovered, series,
                     [categories](bool status, int index, QBarSet* set) {
                         // The status is false when the mouse leaves a bar. The range check covers
                         // a set with more bars than there are categories.
                         if (!status || index < 0 || index >= categories.size()) {
                             QToolTip::hideText();
                             return;
                         }
                         // A bar set stores its values as floating point; the cast prints the
                         // count as a whole number.
                         QToolTip::showText(QCursor::pos(), categories[index] + QStringLiteral("\n") + set->label() +
                                                                QStringLiteral(": ") +
                                                                QString::number(static_cast<qint64>(set->at(index))));
                     });
}

}  // namespace quillet
