// heat_map_view.h - tests by hour of day and weekday, drawn as a grid whose
// cells darken with the count (the number written in each cell that has
// tests). Rows are the weekdays, Monday first; columns the hours 00 to 23.
#pragma once

#include "statistics/groups.h"


#include <QStringList>
#include <QWidget>

class QPainter;
class QRectF;

namespace quillet {

// The grid drawn into `area` of `painter` (the view's own painting, and the
// printed report's, which draws it as vector graphics): `weekdays` the rows'
// names, Monday first; texts in `font` and `ink`.
void PaintHeatMap(QPainter& painter, const QRectF& area, const statistics::HourByWeekday& counts,
                  const QStringList& weekdays, const QFont& font, const QColor& ink);

class HeatMapView : public QWidget {
    Q_OBJECT
public:
    explicit HeatMapView(QWidget* parent = nullptr);

    void SetCounts(const statistics::HourByWeekday& counts);
    const statistics::HourByWeekday& Counts() const { return m_counts; }
    // The weekdays' short names, Monday first (seven of them).
    void SetWeekdayNames(const QStringList& names);
    // What the cell of `weekday` (0 Monday) and `hour` shows: its count, or
    // empty for none.
    QString CellText(int weekday, int hour) const;
    const QStringList& WeekdayNames() const { return m_weekdays; }

    QSize sizeHint() const override { return {620, 220}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    statistics::HourByWeekday m_counts;
    QStringList m_weekdays;
};

}  // namespace quillet
