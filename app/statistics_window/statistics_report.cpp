/*
 * Lays a report out as text, tables and pictures flowing down a device's pages. PageFlow holds the
 * position on the page and breaks pages; StatisticsReportPainter feeds it one piece per Step().
 * The order is Begin(), Step() until it returns false, then End(), and PaintStatisticsReport()
 * runs that loop in one go. The PDF path paints into memory first and hands the finished bytes to
 * the file. A refused page is carried as a flag from PageFlow up to End(), which gives the
 * verdict.
 */
#include "app/statistics_window/statistics_report.h"

#include "fileio/output_file.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <memory>

namespace quillet {
namespace {

constexpr double kTitlePoints = 16;
constexpr double kHeadingPoints = 12;
constexpr double kTextPoints = 9.5;
constexpr double kTablePoints = 8;
constexpr double kSmallestTablePoints = 5.5;  // a wide table shrinks to this, then its columns are cut
constexpr double kChartShare = 0.36;          // of the page's height, at most

// Lays out blocks of text, tables and charts down the pages, breaking a
// page where the next thing would not fit.
class PageFlow {
public:
    PageFlow(QPagedPaintDevice& device, QPainter& painter, int* pages)
        : m_device(device), m_painter(painter), m_pages(pages) {
        // A printer's and a PDF writer's logical resolution is the one they draw at.
        m_dpi = device.logicalDpiY();
        // The area inside the margins, in device pixels; its corner is the painter's origin, hence
        // the rectangle from 0, 0. A4 with 15 mm margins at 300 dpi gives about 2126 by 3153.
        const QRect page = device.pageLayout().paintRectPixels(m_dpi);
        m_page = QRectF(0, 0, page.width(), page.height());
        m_y = 0;
    }

    double Width() const { return m_page.width(); }
    double Height() const { return m_page.height(); }
    double Left() const { return m_page.height() - m_y; }
    bool Failed() const { return m_failed; }

    // A new page unless `height` fits on this one (or this one is empty).
    void Need(double height) {
        // On a page 3000 high with m_y at 2900, a height of 200 breaks the page. With m_y at 0
        // nothing breaks, so a thing taller than a page is drawn from its top instead of leaving a
        // blank page before it.
        if (m_y > 0 && m_y + height > m_page.height()) NewPage();
    }
    // A refusal sets a flag that stays set; drawing goes on until StatisticsReportPainter::Step()
    // asks Failed().
    void NewPage() {
        if (!m_device.newPage()) m_failed = true;
        ++*m_pages;
        m_y = 0;
    }
    // Breaks no page itself: a gap running past the foot makes the next Need() break, and the new
    // page starts without the gap.
    void Space(double points) { m_y += Pixels(points); }

    // 72 points to the inch: 12 points at 300 dpi are 50 pixels.
    double Pixels(double points) const { return points * m_dpi / 72.0; }

    QFont Font(double points, bool bold = false) const {
        QFont font(QStringLiteral("Arial"));  // Liberation Sans through fontconfig
        font.setPointSizeF(points);
        font.setBold(bold);
        return font;
    }

    // A line of text, wrapped at the page's width.
    void Text(const QString& text, double points, bool bold = false) {
        const QFont font = Font(points, bold);
        // Measured for the device, not the screen, so that the height reserved is the height
        // drawn.
        const QFontMetricsF metrics(font, &m_device);
        // The height of 1e9 leaves the width as the one limit, so the bounds tell how tall the
        // wrapped text becomes.
        const QRectF bounds =
            metrics.boundingRect(QRectF(0, 0, m_page.width(), 1e9), Qt::TextWordWrap | Qt::AlignLeft, text);
        Need(bounds.height());
        m_painter.setFont(font);
        m_painter.setPen(Qt::black);
        m_painter.drawText(QRectF(0, m_y, m_page.width(), bounds.height()), Qt::TextWordWrap | Qt::AlignLeft, text);
        m_y += bounds.height();
    }

    // A table: its titles bold, its rows below, repeated titles on each page
    // it runs onto; numbers (and every column but the first) to the right.
    void Table(const QStringList& titles, const std::vector<QStringList>& rows) {
        if (titles.isEmpty()) return;
        double points = kTablePoints;
        std::vector<double> widths;
        // Tries 8 points, then 7.5 and on down to 5.5. If the columns still add up to 2400 on a
        // page 2000 wide, each shrinks by 2000/2400, so one of 600 becomes 500 and its longer
        // texts are elided.
        for (;; points -= 0.5) {
            widths = ColumnWidths(titles, rows, points);
            double total = 0;
            for (double w : widths) total += w;
            if (total <= m_page.width() || points <= kSmallestTablePoints) {
                // Still too wide at the smallest size: every column narrowed alike.
                if (total > m_page.width())
                    for (double& w : widths) w *= m_page.width() / total;
                break;
            }
        }
        const QFont font = Font(points), bold = Font(points, true);
        const double rowHeight = QFontMetricsF(font, &m_device).height() * 1.35;
        auto row = [&](const QStringList& cells, const QFont& f, bool shaded) {
            Need(rowHeight);
            if (shaded) m_painter.fillRect(QRectF(0, m_y, m_page.width(), rowHeight), QColor(235, 235, 235));
            m_painter.setFont(f);
            m_painter.setPen(Qt::black);
            double x = 0;
            const double pad = Pixels(2);
            for (qsizetype c = 0; c < cells.size() && c < static_cast<qsizetype>(widths.size()); ++c) {
                const double w = widths[static_cast<std::size_t>(c)];
                const QFontMetricsF metrics(f, &m_device);
                // A narrowed column can be thinner than its two pads; the maximum keeps the width
                // from going below zero.
                const QString text = metrics.elidedText(cells[c], Qt::ElideRight, std::max(0.0, w - 2 * pad));
                m_painter.drawText(QRectF(x + pad, m_y, w - 2 * pad, rowHeight),
                                   Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight), text);
                x += w;
            }
            m_y += rowHeight;
        };
        // Keeps the titles together with the first three rows, or with all of them when there are
        // fewer.
        Need(rowHeight * std::min<std::size_t>(rows.size() + 1, 4));
        row(titles, bold, true);
        for (const QStringList& cells : rows) {
            // Checked before row() does: its own Need() would break the page too, but without
            // repeating the titles.
            if (m_y + rowHeight > m_page.height()) {
                NewPage();
                row(titles, bold, true);
            }
            row(cells, font, false);
        }
    }

    // A picture drawn by `draw` into a box of the page's width (or less, to
    // keep `aspect`) and at most kChartShare of its height.
    void Picture(const std::function<void(QPainter&, const QRectF&)>& draw, double aspect) {
        // On a page 2000 by 3000 the limit is 1080 high. An aspect of 2 gives 2000 by 1000 and
        // fits; an aspect of 1 would be 2000 high, so it becomes 1080 by 1080, centred.
        double width = m_page.width(), height = width / std::max(aspect, 0.1);
        if (height > m_page.height() * kChartShare) {
            height = m_page.height() * kChartShare;
            width = height * aspect;
        }
        Need(height);
        if (draw) draw(m_painter, QRectF((m_page.width() - width) / 2, m_y, width, height));
        m_y += height;
    }

private:
    std::vector<double> ColumnWidths(const QStringList& titles, const std::vector<QStringList>& rows,
                                     double points) const {
        const QFontMetricsF metrics(Font(points), &m_device), bold(Font(points, true), &m_device);
        std::vector<double> widths(static_cast<std::size_t>(titles.size()), 0);
        for (qsizetype c = 0; c < titles.size(); ++c)
            widths[static_cast<std::size_t>(c)] = bold.horizontalAdvance(titles[c]);
        for (const QStringList& cells : rows)
            for (qsizetype c = 0; c < cells.size() && c < titles.size(); ++c)
                widths[static_cast<std::size_t>(c)] =
                    std::max(widths[static_cast<std::size_t>(c)], metrics.horizontalAdvance(cells[c]));
        // The row takes 2 points of padding on each side; the other 2 keep the widest text from
        // being elided.
        for (double& w : widths) w += Pixels(6);
        return widths;
    }

    QPagedPaintDevice& m_device;
    QPainter& m_painter;
    int* m_pages;  // the pages begun so far
    QRectF m_page;
    int m_dpi = 72;
    double m_y = 0;
    bool m_failed = false;
};

std::vector<QStringList> RowsOf(const archive::StatisticsTable& table) {
    std::vector<QStringList> rows;
    for (const auto& cells : table.rows) {
        QStringList row;
        for (const archive::TableCell& cell : cells) row << QString::fromStdU16String(cell.text);
        rows.push_back(row);
    }
    return rows;
}

QStringList TitlesOf(const archive::StatisticsTable& table) {
    QStringList titles;
    for (const std::u16string& t : table.titles) titles << QString::fromStdU16String(t);
    return titles;
}

}  // namespace

// What one run from Begin() to End() needs. PageFlow refers to the painter and points at
// pageCount, so all three live together on the heap.
struct StatisticsReportPainter::Flow {
    QPainter painter;
    std::unique_ptr<PageFlow> pages;
    // Starts at 1 because beginning the painter opens the first page without a newPage() call.
    int pageCount = 1;
};

StatisticsReportPainter::StatisticsReportPainter(const ReportContents& contents) : m_contents(contents) {}

// Finishes a run left open, so the device must still exist when the painter object goes.
StatisticsReportPainter::~StatisticsReportPainter() { End(); }

int StatisticsReportPainter::Steps() const { return 1 + static_cast<int>(m_contents.charts.size()); }

int StatisticsReportPainter::Pages() const { return m_flow ? m_flow->pageCount : m_pages; }

bool StatisticsReportPainter::Begin(QPagedPaintDevice& device) {
    // A run still open is finished first; its End() writes m_done and m_failed's final values, so
    // both are reset only further down.
    End();
    m_flow = std::make_unique<Flow>();
    if (!m_flow->painter.begin(&device)) {
        m_flow.reset();
        m_failed = true;
        return false;
    }
    m_flow->painter.setRenderHint(QPainter::Antialiasing);
    m_flow->pages = std::make_unique<PageFlow>(device, m_flow->painter, &m_flow->pageCount);
    m_done = 0;
    m_failed = false;
    return true;
}

bool StatisticsReportPainter::Step() {
    if (!m_flow || m_done >= Steps()) return false;
    PageFlow& flow = *m_flow->pages;
    if (m_done == 0) {
        flow.Text(m_contents.title, kTitlePoints, true);
        flow.Space(4);
        for (const QString& line : m_contents.lines) flow.Text(line, kTextPoints);
        flow.Space(10);
        flow.Text(m_contents.glanceTitle, kHeadingPoints, true);
        flow.Space(3);
        flow.Table(m_contents.glance.titles, m_contents.glance.rows);
    } else {
        const ReportChart& chart = m_contents.charts[static_cast<std::size_t>(m_done - 1)];
        // The Need() below asks for 24 points, for heading and gap, plus the height Picture() will
        // take; otherwise the heading could end one page and its chart start the next.
        flow.Space(14);
        // The heading stays with its chart.
        flow.Need(flow.Pixels(kHeadingPoints * 2) + std::min(flow.Width() / chart.aspect, flow.Height() * kChartShare));
        flow.Text(chart.title, kHeadingPoints, true);
        flow.Space(3);
        flow.Picture(chart.draw, chart.aspect);
        flow.Space(4);
        flow.Table(TitlesOf(chart.table), RowsOf(chart.table));
    }
    ++m_done;
    if (flow.Failed()) m_failed = true;
    return !m_failed && m_done < Steps();
}

bool StatisticsReportPainter::End() {
    if (!m_flow) return !m_failed;
    if (m_flow->pages->Failed()) m_failed = true;
    // Copied before the flow is dropped, since Pages() answers from m_pages afterwards.
    m_pages = m_flow->pageCount;
    if (!m_flow->painter.end()) m_failed = true;
    m_flow.reset();
    // A run stopped early has m_done below Steps() and so counts as not drawn, even with no page
    // refused.
    return !m_failed && m_done == Steps();
}

bool PaintStatisticsReport(QPagedPaintDevice& device, const ReportContents& contents) {
    StatisticsReportPainter painter(contents);
    if (!painter.Begin(device)) return false;
    // Step() returns false both after the last piece and after a refused page; End() tells the two
    // apart.
    while (painter.Step()) {
    }
    return painter.End();
}

QByteArray StatisticsReportPdf(const ReportContents& contents) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setTitle(contents.title);
    pdf.setCreator(QStringLiteral("Quillet"));
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Portrait);
    pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    // Page size, margins and resolution are set before painting, because PageFlow reads them once
    // when it is made.
    pdf.setResolution(300);
    // Empty bytes mean failure, which SaveStatisticsReport() turns into an error.
    if (!PaintStatisticsReport(pdf, contents)) return {};
    buffer.close();
    return bytes;
}

SaveStatus SaveStatisticsReport(const ReportContents& contents, const std::filesystem::path& file) {
    // Asked first, so that a refused file is reported before the whole report is drawn.
    if (SaveStatus probe = ProbeSave(file); !probe.Ok()) return probe;
    const QByteArray bytes = StatisticsReportPdf(contents);
    if (bytes.isEmpty()) return SaveFailure(file, SaveError::IoError);  // the PDF writer would not draw
    // Passed with its length, since a PDF's bytes may include zeros.
    return SaveFile(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace quillet
