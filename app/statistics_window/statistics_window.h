// statistics_window.h - the Statistics window: the tests of a selection at a
// glance, in six panels, each a chart with its table beside it.
//
//   Tests per period   per day, week or month (by the span of the dates),
//                      stacked by test mode
//   Instruments        the 20 with the most tests and "others" (refusals
//                      apart in each bar), with each
//   Officers           one's share of refusals and of results above each
//   Departments        threshold, beside the whole selection's share
//   Readings           how many tests read each value, per unit (the unit
//                      chosen above the chart), with the thresholds as lines;
//                      the readings that are not numbers counted apart
//   Hour and weekday   a heat map of the tests by hour of day and weekday
//
// The selection is the archive window's, in the same filter bar
// (app/common/filter_bar.h): instrument, dates, test mode, "not covered"
// (this desk's archive only: the central one keeps no ledgers to filter
// by), search and the order the instrument's dates are read in (kept in the
// user's settings, as the archive window keeps it); in the Central view also
// the station. The counting (statistics/statistics.h: SQL aggregates where
// the records are) runs on a thread of its own (StatisticsCounter); a new
// filter stops it and starts over, and the panels fill in as their parts
// are counted.
//
// app/statistics_window/ holds this window and its parts:
//   statistics_window   the window: its controls, the count, its parts shown
//                       as they come, saving and printing (this file)
//   statistics_panels   each panel's chart and table drawn from the counts;
//                       panel_parts what every panel is made of
//   statistics_dialogs  the thresholds, and the file a chart or table goes to
//   station_choice      the Central view's station
//   statistics_counter  the counting thread
//   heat_map_view, chart_output   the heat map; pictures saved and printed
//
// Every chart saves as PNG, SVG or PDF and prints; every table exports as
// CSV or .xlsx; "Print report" prints the whole page, a panel a page.
// Thresholds (up to three, in the instrument's unit) are kept in the user's
// settings file; with none set there are no threshold lines or shares.
// Texts come from the language in force (Relabel()).
#pragma once

#include "app/common/filter_bar.h"
#include "app/statistics_window/station_choice.h"
#include "app/statistics_window/statistics_counter.h"
#include "archive/statistics_export.h"
#include "archive/statistics_source.h"
#include "calendar/calendar.h"
#include "statistics/readings.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <optional>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace quillet {

class HeatMapView;

struct StatisticsWindowOptions {
    std::filesystem::path archiveFile;   // empty: archive::DefaultArchivePath()
    std::filesystem::path settingsFile;  // empty: UserSettingsFile()
    // Count over this source instead of the local archive (the central
    // archive); `central` then names the view so (station filter shown).
    archive::TallySourceFactory factory;
    bool central = false;
    std::vector<std::u16string> stations;  // offered in the Central view's station box (any may be typed)
    std::optional<archive::RecordFilter> filter;  // the selection to start with
};

class StatisticsWindow : public QWidget {
    Q_OBJECT
public:
    enum Panel { Periods, Instruments, Officers, Departments, Readings, Hours, PanelCount };

    explicit StatisticsWindow(StatisticsWindowOptions options = {}, QWidget* parent = nullptr);
    ~StatisticsWindow() override;

    // --- commands (the controls call these; tests call them too) ---------
    void ApplyFilterNow();
    void SetFilter(const archive::RecordFilter& filter);  // the filter bar set to `filter`, and counted
    void SetDateOrder(calendar::DateOrder order);  // kept in the settings, recounted
    void SetThresholds(const std::vector<statistics::Threshold>& thresholds);  // kept in the settings, recounted
    void OnThresholds();                         // the thresholds dialog
    // The panel's chart as a picture; the status names the file on failure.
    SaveStatus SaveChart(Panel panel, const std::filesystem::path& file);
    SaveStatus SaveTable(Panel panel, archive::TableFormat format, const std::filesystem::path& file);
    void OnSaveChart(Panel panel);               // ask for a file, then SaveChart
    void OnExportTable(Panel panel);             // ask for a file, then SaveTable
    void OnPrintChart(Panel panel);
    void OnPrintReport();
    void Relabel();

    // --- state, for the tests -------------------------------------------
    archive::RecordFilter CurrentFilter() const;
    const StatisticsPage& Page() const { return m_counter->Page(); }
    const std::string& Error() const { return m_counter->Error(); }  // what stopped the count, if anything
    // True until every part of the latest selection is counted and shown.
    bool Counting() const { return m_counter->Counting() || m_countFinished; }
    QChart* Chart(Panel panel) const;             // null for the heat map
    QWidget* Picture(Panel panel) const;          // what SaveChart draws
    HeatMapView* HeatMap() const { return m_heatMap; }
    QTableWidget* Table(Panel panel) const { return m_tables[panel]; }
    archive::StatisticsTable TableOf(Panel panel) const;
    QLabel* StatusLine() const { return m_status; }
    ArchiveFilterBar* Filters() const { return m_filters; }
    QComboBox* InstrumentBox() const { return m_filters->InstrumentBox(); }
    QComboBox* ModeBox() const { return m_filters->ModeBox(); }
    QCheckBox* NotCoveredBox() const { return m_filters->NotCoveredBox(); }
    QComboBox* DateOrderBox() const { return m_filters->DateOrderBox(); }
    QLineEdit* SearchBox() const { return m_filters->SearchBox(); }
    QCheckBox* FromBox() const { return m_filters->FromBox(); }
    QCheckBox* ToBox() const { return m_filters->ToBox(); }
    DateBox* FromDate() const { return m_filters->FromDate(); }
    DateBox* ToDate() const { return m_filters->ToDate(); }
    QComboBox* UnitBox() const { return m_unit; }
    QComboBox* StationBox() const { return m_station->Box(); }
    const std::vector<statistics::Threshold>& Thresholds() const { return m_thresholds; }

signals:
    void counted();  // every part of the latest selection is in and shown (or it failed)

private:
    void BuildControls();
    QWidget* BuildPanel(Panel panel, QWidget* picture);
    // A part counted: shown in an event-loop turn of its own (ShowNextPart),
    // so that the parts of a count that come together never stall the
    // window all at once.
    void OnPart(int part);
    void ShowNextPart();
    void ShowPart(int part);  // at once
    void ShowPeriods();
    void ShowGroups(Panel panel);
    void ShowReadings();
    void ShowHours();
    void UpdateStatus();
    // The instruments of a count offered in the filter bar, beside those
    // offered before.
    void OfferInstruments(const std::vector<statistics::GroupCounts>& counted);
    QString PanelTitle(Panel panel) const;
    // The filter counted again after a setting was saved, and the saving's
    // failure, if any, on the status line.
    void CountAgainAfterSaving(const std::string& error);
    // A save's outcome: a failure in a message box titled `title` (a text
    // key), success on the status line.
    void ShowSaved(const SaveStatus& s, const std::filesystem::path& file, std::u16string_view title);
    // The panels' pictures printed, a panel a page; a failure in a message
    // box titled `title`.
    void Print(const std::vector<Panel>& panels, std::u16string_view title);

    StatisticsWindowOptions m_options;
    std::filesystem::path m_file;
    calendar::DateOrder m_order = calendar::DateOrder::DayMonth;
    std::vector<statistics::Threshold> m_thresholds;
    StatisticsCounter* m_counter = nullptr;
    QString m_message;
    std::array<bool, StatisticsPage::PartCount> m_pending{};  // counted, not shown yet
    QTimer* m_showTimer = nullptr;  // the next turn's ShowNextPart
    bool m_countFinished = false;   // `counted` is said once nothing is pending

    ArchiveFilterBar* m_filters = nullptr;
    QStringList m_instruments;  // offered in the filter bar, in the order they were counted
    StationChoice* m_station = nullptr;  // shown in the Central view only
    QPushButton* m_thresholdsButton = nullptr;
    QPushButton* m_report = nullptr;
    QLabel* m_status = nullptr;
    QComboBox* m_unit = nullptr;
    QLabel* m_notNumbers = nullptr;

    std::array<QLabel*, PanelCount> m_titles{};
    std::array<QTabWidget*, PanelCount> m_tabs{};
    std::array<QChartView*, PanelCount> m_views{};  // null for the heat map
    std::array<QTableWidget*, PanelCount> m_tables{};
    std::array<std::array<QPushButton*, 3>, PanelCount> m_buttons{};  // save, print, export
    HeatMapView* m_heatMap = nullptr;
};

// Opens a Statistics window (deleted when closed) and shows it.
StatisticsWindow* OpenStatisticsWindow(StatisticsWindowOptions options, QWidget* parent = nullptr);

}  // namespace quillet
