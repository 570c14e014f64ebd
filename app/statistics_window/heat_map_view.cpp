/*
 * Draws the tests of each weekday and hour as a grid of 7 by 24 cells, coloured by their share of
 * the busiest cell. HeatMapView only keeps the counts and the row names; its setters ask for a
 * repaint, and paintEvent hands both to PaintHeatMap. That function gets all it draws through its
 * parameters, so it works on any painter, and it leaves the painter's state as it found it.
 */
#include "app/statistics_window/heat_map_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace quillet {

HeatMapView::HeatMapView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(360, 160);
    // Numbers label the rows until SetWeekdayNames brings names.
    m_weekdays = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                  QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")};
}

void HeatMapView::SetCounts(const statistics::HourByWeekday& counts) {
    m_counts = counts;
    update();
}

void HeatMapView::SetWeekdayNames(const QStringList& names) {
    // A list of another length is ignored, so m_weekdays keeps exactly seven entries.
    if (names.size() == 7) m_weekdays = names;
    update();
}

// Both arguments index the counts directly: weekday must be 0 to 6 and hour 0 to 23.
QString HeatMapView::CellText(int weekday, int hour) const {
    const std::int64_t n = m_counts.tests[static_cast<std::size_t>(weekday)][static_cast<std::size_t>(hour)];
    return n > 0 ? QString::number(n) : QString();
}

void HeatMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintHeatMap(painter, QRectF(rect()), m_counts, m_weekdays, font(), palette().color(QPalette::WindowText));
    // Drawn after the grid, whose white background would cover it.
    if (hasFocus()) {  // where the keys go, as the style draws it on its own controls
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void PaintHeatMap(QPainter& painter, const QRectF& area, const statistics::HourByWeekday& counts,
                  const QStringList& weekdays, const QFont& font, const QColor& ink) {
    painter.save();
    painter.setFont(font);
    painter.fillRect(area, Qt::white);
    // Measured for the painter's device, so that widths fit a printer's resolution as well as the
    // screen's.
    const QFontMetricsF metrics(font, painter.device());
    double labelWidth = 0;
    for (const QString& name : weekdays) labelWidth = std::max(labelWidth, metrics.horizontalAdvance(name));
    labelWidth += metrics.averageCharWidth() * 1.5;
    const double top = metrics.height() * 1.3;
    // With an area of 620 by 220, labels 40 wide and a top line of 20, a cell is (620 - 40 - 4) /
    // 24 = 24 wide and (220 - 20 - 4) / 7 = 28 high.
    const double cellWidth = (area.width() - labelWidth - 4) / 24.0;
    const double cellHeight = (area.height() - top - 4) / 7.0;
    std::int64_t most = 0;
    for (const auto& day : counts.tests)
        for (std::int64_t n : day) most = std::max(most, n);

    QFont small = font;
    // A 10 point font gives 8; the floor of 5 also covers a font sized in pixels, whose point size
    // is -1.
    small.setPointSizeF(std::max(5.0, font.pointSizeF() * 0.8));
    painter.setPen(ink);
    for (int h = 0; h < 24; ++h) {
        const QRectF cell(area.left() + labelWidth + h * cellWidth, area.top(), cellWidth, top);
        painter.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));
    }
    for (int d = 0; d < 7; ++d) {
        const QRectF label(area.left(), area.top() + top + d * cellHeight, labelWidth - 4, cellHeight);
        // Set anew for each row, because the counts of the row before changed pen and font.
        painter.setPen(ink);
        painter.setFont(font);
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, weekdays.value(d));
        for (int h = 0; h < 24; ++h) {
            const std::int64_t n = counts.tests[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)];
            const QRectF cell(area.left() + labelWidth + h * cellWidth, area.top() + top + d * cellHeight, cellWidth,
                              cellHeight);
            // White for none, through to a deep blue for the busiest hour.
            const double share = most > 0 ? static_cast<double>(n) / static_cast<double>(most) : 0.0;
            // Half the busiest count gives red 0.575, green 0.675 and blue 0.875; with no tests at
            // all, every share is 0 and every cell white.
            const QColor colour = QColor::fromRgbF(1.0 - 0.85 * share, 1.0 - 0.65 * share, 1.0 - 0.25 * share);
            const double gap = std::min(cellWidth, cellHeight) * 0.03;
            painter.fillRect(cell.adjusted(gap, gap, -gap, -gap), colour);
            if (n > 0) {
                painter.setFont(small);
                // Dark cells take white digits; a share of exactly 0.55 still has black ones.
                painter.setPen(share > 0.55 ? Qt::white : Qt::black);
                painter.drawText(cell, Qt::AlignCenter, QString::number(n));
            }
        }
    }
    painter.restore();
}

}  // namespace quillet
