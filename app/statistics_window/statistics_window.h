// statistics_window.h - the Statistics window: the tests of a selection at a
// glance, the glance panel first, then six panels, each a chart with its
// table beside it.
//
//   At a glance        tests, refusals, above each threshold, not covered,
//                      instruments due or expired and record numbers missing,
//                      against the period before (glance_panel.h); the quick
//                      periods (this month, last month, this year, last year)
//   Tests per period   per day, week or month (by the span of the dates),
//                      stacked by test mode
//   Instruments        the 20 with the most tests as lying bars (refusals
//                      apart in each bar; the rest named above the chart and
//   Officers           in the table's "others" row), with each one's share
//   Departments        of refusals and of results above each threshold,
//                      beside the whole selection's share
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
// Every chart colours a category alike (a test mode, the refusals, the
// other tests, each threshold's line: statistics/chart_rules.h), counts on
// whole steps, and lays its category labels out for the room it has: lying,
// upright, or every n-th, never cut short. The mouse wheel scrolls the page
// wherever it is over it (a tab bar or a list under it does not take it).
//
// app/statistics_window/ holds this window and its parts:
//   statistics_window   the window: its controls, the count, its parts shown
//                       as they come, saving and printing (this file)
//   glance_panel        the glance's panel and its quick periods
//   statistics_panels   each panel's chart and table drawn from the counts;
//                       panel_parts what every panel is made of
//   statistics_report   the printed report's pages
//   statistics_dialogs  the thresholds, and the file a chart or table goes to
//   station_choice      the Central view's station
//   statistics_counter  the counting thread
//   heat_map_view, chart_output   the heat map; pictures saved and printed
//
// Every chart saves as PNG, SVG or PDF and prints; every table exports as
// CSV or .xlsx; "Print report" prints the report: a title, the period, the
// filter, the print date, the glance, then every chart (as vector graphics)
// with its table (statistics_report.h).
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
#include "fileio/save_status.h"
#include "statistics/glance.h"
#include "statistics/readings.h"

#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace quillet {

class GlancePanel;
class JobProgress;
class HeatMapView;
struct ReportContents;

struct StatisticsWindowOptions {
    std::filesystem::path archiveFile;   // empty: archive::DefaultArchivePath()
    std::filesystem::path settingsFile;  // empty: UserSettingsFile()
    // Count over this source instead of the local archive (the central
    // archive); `central` then names the view so (station filter shown).
    archive::TallySourceFactory factory;
    bool central = false;
    std::vector<std::u16string> stations;  // offered in the Central view's station box (any may be typed)
    std::optional<archive::RecordFilter> filter;  // the selection to start with
    std::optional<std::int32_t> today;  // yyyymmdd for the quick periods and the glance; none: the clock's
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
    // The print dialog, then the report printed a piece at a time between
    // the window's events (a progress box with Cancel once it takes a
    // while, app/common/job_progress.h); its outcome said once in a
    // message that closes with OK or Escape, a cancel on the status line.
    void OnPrintReport();
    bool PrintingReport() const { return m_printing != nullptr; }
    // The filter's dates set to a quick period of today (the options' or
    // the clock's), and counted.
    void SetQuickPeriod(statistics::QuickPeriod quick);
    // The report as the print dialog prints it, saved as a PDF file (by the
    // program's rules for saving); the status names the file on failure.
    SaveStatus SaveReport(const std::filesystem::path& file);
    void Relabel();

    // --- state, for the tests -------------------------------------------
    archive::RecordFilter CurrentFilter() const;
    const StatisticsPage& Page() const { return m_counter->Page(); }
    const statistics::Glance& GlanceFigures() const { return m_counter->Glance(); }
    GlancePanel* Glance() const { return m_glance; }
    QScrollArea* PageArea() const { return m_scroll; }
    QTabWidget* Tabs(Panel panel) const { return m_tabs[panel]; }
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
    QComboBox* QaBox() const { return m_filters->QaBox(); }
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
    void counted();
    void reportPrinted();  // a report's printing has ended: printed, failed or cancelled  // every part of the latest selection is in and shown (or it failed)

private:
    void BuildControls();
    QWidget* BuildPanel(Panel panel, QWidget* picture);
    // A part counted: shown in an event-loop turn of its own (ShowNextPart),
    // so that the parts of a count that come together never stall the
    // window all at once.
    void OnPart(int part);
    void ShowNextPart();
    void ShowPart(int part);  // at once
    void DescribeChart(Panel panel);  // its name and its figures, for a screen reader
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
    // What the report shows of the page counted now; the charts drawn anew
    // at the report's size into widgets `keep` holds while it is painted.
    ReportContents Report(std::vector<std::unique_ptr<QWidget>>& keep) const;
    std::int32_t Today() const;
    // The report being printed: its next piece drawn, or its end.
    struct ReportPrint;
    void PrintNextPiece();
    void FinishPrint();
    // Every wheel turned over the page scrolls it, also over a tab bar or a
    // list box (which would flip its tab or choice instead).
    bool eventFilter(QObject* watched, QEvent* event) override;

    StatisticsWindowOptions m_options;
    std::filesystem::path m_file;
    calendar::DateOrder m_order = calendar::DateOrder::DayMonth;
    ledger::QualitySettings m_quality;  // [Quality] of the settings
    std::vector<statistics::Threshold> m_thresholds;
    StatisticsCounter* m_counter = nullptr;
    QString m_message;
    std::array<bool, kCountedParts> m_pending{};  // counted, not shown yet
    QTimer* m_showTimer = nullptr;  // the next turn's ShowNextPart
    bool m_countFinished = false;   // `counted` is said once nothing is pending

    ArchiveFilterBar* m_filters = nullptr;
    GlancePanel* m_glance = nullptr;
    QScrollArea* m_scroll = nullptr;
    QStringList m_instruments;  // offered in the filter bar, in the order they were counted
    StationChoice* m_station = nullptr;  // shown in the Central view only
    QPushButton* m_thresholdsButton = nullptr;
    QPushButton* m_report = nullptr;
    JobProgress* m_printProgress = nullptr;
    std::unique_ptr<ReportPrint> m_printing;  // while a report is printed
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
