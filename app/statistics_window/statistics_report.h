// statistics_report.h - the Statistics window's printed report: on A4 pages,
// a title, the period (and the period before it), the filter, the print
// date and the glance (glance_panel.h) first, then each panel's chart and
// its table. Everything is drawn as vector graphics and text - the charts'
// scenes and the heat map are painted onto the printer, never made into
// pictures first - so that a month of a force's tests stays well under a
// megabyte and its text can be searched and copied.
//
// The window puts the contents together (statistics_window.cpp); this file
// only lays them out. A printer or a PDF file takes the same pages.
#pragma once

#include "app/statistics_window/glance_panel.h"
#include "archive/statistics_export.h"
#include "fileio/save_status.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;
class QPainter;
class QRectF;

namespace quillet {

struct ReportChart {
    QString title;
    std::function<void(QPainter& painter, const QRectF& area)> draw;  // the chart, into `area`
    double aspect = 2.0;  // its width over its height
    archive::StatisticsTable table;
};

struct ReportContents {
    QString title;
    QStringList lines;  // under the title: the period, the filter, the print date
    QString glanceTitle;
    GlanceTable glance;
    std::vector<ReportChart> charts;
};

// Draws a report a piece at a time - its head and glance, then a chart with
// its table each Step() - so that a window can print it between its own
// events, show how far it is and stop it. `contents` must outlive the
// painter.
class StatisticsReportPainter {
public:
    explicit StatisticsReportPainter(const ReportContents& contents);
    ~StatisticsReportPainter();  // End()
    StatisticsReportPainter(const StatisticsReportPainter&) = delete;
    StatisticsReportPainter& operator=(const StatisticsReportPainter&) = delete;

    // Starts drawing onto `device` (a QPrinter or a QPdfWriter, portrait A4
    // as it is set); false when the device would not take it.
    bool Begin(QPagedPaintDevice& device);
    // Draws the next piece; false once the last one is drawn, or a page was
    // refused (End() then says so).
    bool Step();
    int Done() const { return m_done; }  // pieces drawn, of Steps()
    int Steps() const;
    int Pages() const;  // pages begun so far (all of them after End())
    // Ends the drawing (a device ended early keeps what was drawn); true
    // when every piece was drawn and every page taken.
    bool End();

private:
    struct Flow;
    const ReportContents& m_contents;
    std::unique_ptr<Flow> m_flow;  // while drawing
    int m_done = 0;
    int m_pages = 0;
    bool m_failed = false;
};

// Draws the report onto `device` (a QPrinter or a QPdfWriter), the pages
// portrait A4 as the device is set; false when the device would not take it.
bool PaintStatisticsReport(QPagedPaintDevice& device, const ReportContents& contents);

// The report as the bytes of a PDF file (title and creator set).
QByteArray StatisticsReportPdf(const ReportContents& contents);

// The report saved as a PDF file by the program's rules for saving
// (fileio's SaveFile: replaced only when complete, a read-only file refused).
SaveStatus SaveStatisticsReport(const ReportContents& contents, const std::filesystem::path& file);

}  // namespace quillet
