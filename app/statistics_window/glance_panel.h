// glance_panel.h - the Statistics window's first panel: the month at a
// glance (statistics/glance.h). One row per figure - tests, refusals, above
// each threshold, not covered, instruments due or expired, record numbers
// missing - with the selection's period, the period before and the change;
// above them the quick periods (this month, last month, this year, last
// year), which set the filter's dates.
//
// The panel only draws what the window hands it (Show); the figures are
// counted with the rest of the page (statistics_counter.h). A figure the
// source cannot say (the central archive keeps no record numbers per desk)
// reads as a dash.
#pragma once

#include "statistics/glance.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace quillet {

// The glance as text lines, in the language in force: the titles of the
// columns, then one row per figure (its name, this period's, the period
// before's, the change). What the panel, the report and their tests read.
struct GlanceTable {
    QStringList titles;
    std::vector<QStringList> rows;
};
GlanceTable GlanceTableOf(const statistics::Glance& glance);
// "2025-03-01 to 2025-03-31" (ST_GLANCE_PERIOD), or "All dates".
QString PeriodText(const std::optional<statistics::Period>& period);

class GlancePanel : public QWidget {
    Q_OBJECT
public:
    explicit GlancePanel(QWidget* parent = nullptr);

    void Show(const statistics::Glance& glance);
    // A new selection is being counted: its rows named (one for each of
    // `thresholds`), their figures empty.
    void Clear(const std::vector<statistics::Threshold>& thresholds);
    void Relabel();

    QTableWidget* Table() const { return m_table; }
    QPushButton* QuickButton(statistics::QuickPeriod quick) const {
        return m_quick[static_cast<std::size_t>(quick)];
    }

signals:
    void quickPeriodChosen(statistics::QuickPeriod quick);

private:
    void Fill();

    QLabel* m_title = nullptr;
    std::array<QPushButton*, 4> m_quick{};
    QTableWidget* m_table = nullptr;
    statistics::Glance m_glance;
    bool m_shown = false;
};

}  // namespace quillet
