// statistics_panels.h - the Statistics window's panels drawn from the counts:
// each panel's chart and the table beside it, in the language in force.
// The window owns the widgets and hands over what each panel shows; these
// calls only draw (the charts are made anew, the tables filled anew).
//
//   FillPeriods    tests per period stacked by mode; the table adds each
//                  threshold's count and the tests not covered
//   FillGroups     the largest groups (instruments, officers, departments)
//                  and "others", refusals apart; the table gives each
//                  group's shares and the whole selection's
//   FillReadings   the tests per value of one unit (or per range of values,
//                  when there are many), the unit's thresholds as lines
//   FillHours      the heat map of hour by weekday and its table
#pragma once

#include "statistics/statistics.h"

#include <QString>

#include <cstddef>
#include <vector>

class QChartView;
class QTableWidget;

namespace quillet {

class HeatMapView;

// A panel's chart and table.
struct PanelWidgets {
    QChartView* view = nullptr;
    QTableWidget* table = nullptr;
};

inline constexpr std::size_t kTopGroups = 20;  // a group panel's bars before "others"
inline constexpr std::size_t kMostBars = 30;   // readings: a bar per value up to this many, else ranges

void FillPeriods(const statistics::StatisticsPage& page, const PanelWidgets& panel);

// `groups` one of the page's lists of groups, `groupTitle` its column's
// title; the whole selection's row once the page has it.
void FillGroups(const std::vector<statistics::GroupCounts>& groups, const statistics::StatisticsPage& page,
                const QString& groupTitle, const PanelWidgets& panel);

// The readings of `readings.units[unit]` (none: the readings that are not
// numbers alone) with the thresholds of that unit or of none.
void FillReadings(const statistics::ReadingCounts& readings, std::size_t unit,
                  const std::vector<statistics::Threshold>& thresholds, const PanelWidgets& panel);

void FillHours(const statistics::HourByWeekday& hours, HeatMapView* map, QTableWidget* table);

}  // namespace quillet
