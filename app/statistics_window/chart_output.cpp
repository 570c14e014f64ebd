/*
 * Turns a widget, usually a chart, into a picture file or into pages of a printed report.
 * PaintPicture does the drawing for the three file formats: PictureBytes sets up a paint device
 * for the format and collects the output in memory, and SavePicture writes those bytes out in one
 * go. Printing runs apart from that: PrintReport asks for a printer, and PaintReport puts a title
 * on each page and leaves the space below to the page's own callback.
 */
#include "app/statistics_window/chart_output.h"

#include "app/common/ui_text.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"
#include "lang/language.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSvgGenerator>
#include <QWidget>

namespace quillet {

PictureFormat PictureFormatFor(const std::filesystem::path& file) {
    // The case of the extension does not matter, so "a.SVG" gives Svg; a name with no extension,
    // or an unknown one such as ".jpg", gives Png.
    const QString ext = QString::fromStdU16String(file.extension().u16string()).toLower();
    if (ext == QStringLiteral(".svg")) return PictureFormat::Svg;
    if (ext == QStringLiteral(".pdf")) return PictureFormat::Pdf;
    return PictureFormat::Png;
}

void PaintPicture(QWidget& picture, QPainter& painter, const QRectF& area) {
    // A chart lays itself out on a posted event: one just filled has not yet.
    QCoreApplication::sendPostedEvents();
    const QSize size = picture.size();
    // Also keeps the division below from meeting a zero width or height.
    if (size.isEmpty() || area.isEmpty()) return;
    // The smaller ratio keeps the proportions and fits both ways: 800 by 600 into 1600 by 900
    // gives min(2, 1.5) = 1.5, so 1200 by 900 at the area's top left.
    const double scale = std::min(area.width() / size.width(), area.height() / size.height());
    // A chart's scene is drawn item by item, as vector graphics: a widget
    // rendered onto a printer would come out as one large picture.
    if (auto* view = qobject_cast<QGraphicsView*>(&picture); view && view->scene()) {
        const QRectF target(area.topLeft(), QSizeF(size.width() * scale, size.height() * scale));
        view->scene()->render(&painter, target, view->mapToScene(view->viewport()->rect()).boundingRect());
        return;
    }
    painter.save();
    painter.translate(area.topLeft());
    painter.scale(scale, scale);
    // DrawChildren without DrawWindowBackground leaves out the widget's own background, so the
    // page shows through.
    picture.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.restore();
}

QByteArray PictureBytes(QWidget& picture, PictureFormat format, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QSize size = picture.size();
    switch (format) {
        case PictureFormat::Png: {
            // Twice the widget's size in each direction: 400 by 300 becomes 800 by 600, and
            // PaintPicture arrives at a scale of 2.
            QImage image(size * 2, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            PaintPicture(picture, painter, QRectF(QPointF(), QSizeF(image.size())));
            painter.end();
            image.save(&buffer, "PNG");
            break;
        }
        case PictureFormat::Svg: {
            QSvgGenerator svg;
            svg.setOutputDevice(&buffer);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(), size));
            svg.setTitle(title);
            // Declared after `svg`, so it is destroyed first and finishes the drawing while the
            // generator and the buffer still exist.
            QPainter painter(&svg);
            PaintPicture(picture, painter, QRectF(QPointF(), QSizeF(size)));
            break;
        }
        case PictureFormat::Pdf: {
            QPdfWriter pdf(&buffer);
            pdf.setTitle(title);
            pdf.setCreator(QStringLiteral("Quillet"));
            pdf.setPageSize(QPageSize(QPageSize::A4));
            pdf.setPageOrientation(QPageLayout::Landscape);
            pdf.setResolution(300);
            QPainter painter(&pdf);
            // The painter's origin is already the corner of the printable area, so the margin
            // offset is taken off: a rectangle of 3000 by 2000 at (100, 100) becomes one at (0,
            // 0).
            PaintPicture(picture, painter, QRectF(pdf.pageLayout().paintRectPixels(pdf.resolution()).translated(
                                                      -pdf.pageLayout().paintRectPixels(pdf.resolution()).topLeft())));
            break;
        }
    }
    return bytes;
}

SaveStatus SavePicture(QWidget& picture, PictureFormat format, const std::filesystem::path& target,
                       const QString& title) {
    // Refused before the picture is made: a read-only file, a missing folder.
    if (SaveStatus probe = ProbeSave(target); !probe.Ok()) return probe;
    const QByteArray bytes = PictureBytes(picture, format, title);
    // The length is passed along because picture data may contain zero bytes. The earlier probe is
    // no promise, so the status of the write itself is returned.
    return SaveFile(target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

bool PaintReport(QPrinter& printer, const std::vector<ReportPage>& pages) {
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution()).translated(
        -printer.pageLayout().paintRectPixels(printer.resolution()).topLeft());
    QFont font = painter.font();
    font.setPointSizeF(14);
    font.setBold(true);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // begin() has opened the first page, so three pages need two newPage() calls.
        if (i > 0 && !printer.newPage()) return false;
        // Set again for each page, since the callback draws with the same painter and may leave
        // another font in it.
        painter.setFont(font);
        const QFontMetricsF metrics(font, &printer);
        // One and a half lines for the title: with a line height of 200 on a page 5000 high, the
        // title takes 300 and the picture gets 4700.
        const QRectF titleArea(page.left(), page.top(), page.width(), metrics.height() * 1.5);
        painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignTop, pages[i].title);
        const QRectF area(page.left(), titleArea.bottom(), page.width(), page.height() - titleArea.height());
        if (pages[i].draw) pages[i].draw(painter, area);
    }
    return painter.end();
}

bool PrintReport(QWidget* parent, const std::vector<ReportPage>& pages, QString* error) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted) {
        // A cancel and a failure both return false; the emptied text is what tells the caller that
        // it was a cancel.
        if (error) error->clear();
        return false;
    }
    if (!printer.outputFileName().isEmpty()) {
        const SaveStatus probe = ProbeSave(PathFromUtf8(printer.outputFileName().toStdString()));
        if (!probe.Ok()) {
            if (error) *error = QString::fromStdString(probe.message);
            return false;
        }
    }
    if (!PaintReport(printer, pages)) {
        if (error) *error = UiText(u"ST_PRINT_FAILED");
        return false;
    }
    return true;
}

}  // namespace quillet
