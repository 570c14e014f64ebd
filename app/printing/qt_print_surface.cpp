#include "app/printing/qt_print_surface.h"

#include <QFontMetrics>
#include <QLineF>
#include <QPen>
#include <QPrinter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace quillet {

namespace {

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

QFont ToQFont(const FontRequest& request) {
    QFont font(ToQString(request.face));
    // Both signs end up as a pixel size: a negative height is the em size
    // itself; a positive one (a cell height) is taken as the em size too,
    // which errs by the font's internal leading.
    font.setPixelSize(std::max(1, std::abs(request.height)));
    font.setWeight(QFont::Weight(std::clamp(request.weight, 1, 1000)));
    font.setItalic(request.italic);
    font.setUnderline(request.underline);
    font.setStrikeOut(request.strikeOut);
    font.setKerning(false);  // advances add up, as the layout measures them
    return font;
}

}  // namespace

QtPrintSurface::QtPrintSurface(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {}

QtPrintSurface::~QtPrintSurface() {
    if (painter_.isActive()) painter_.end();
}

int QtPrintSurface::GetDeviceMetric(DeviceMetric metric) const {
    switch (metric) {
    case DeviceMetric::HorzRes: return printer_->width();
    case DeviceMetric::VertRes: return printer_->height();
    case DeviceMetric::LogPixelsY: return printer_->logicalDpiY();
    }
    return 0;
}

FontHandle QtPrintSurface::MakeFont(const FontRequest& request) {
    const FontHandle handle = nextHandle_++;
    fonts_.emplace(handle, ToQFont(request));
    return handle;
}

void QtPrintSurface::UseFont(FontHandle font) {
    const auto it = fonts_.find(font);
    if (it == fonts_.end()) return;
    font_ = it->second;
    if (painter_.isActive()) painter_.setFont(font_);
}

void QtPrintSurface::FreeFont(FontHandle font) { fonts_.erase(font); }

TextExtent QtPrintSurface::MeasureText(std::u16string_view text) const {
    const QFontMetrics metrics(font_, printer_.get());
    return {metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

void QtPrintSurface::DrawTextAt(int x, int y, std::u16string_view text) {
    if (!painter_.isActive() || text.empty()) return;
    const QFontMetrics metrics(font_, printer_.get());
    painter_.drawText(QPoint(x, y + metrics.ascent()), ToQString(text));
}

PenHandle QtPrintSurface::MakePen(int width) {
    const PenHandle handle = nextHandle_++;
    pens_.emplace(handle, std::max(0, width));
    return handle;
}

PenHandle QtPrintSurface::UsePen(PenHandle pen) {
    const PenHandle previous = pen_;
    if (pen == 0 || pens_.count(pen)) {
        pen_ = pen;
        ApplyPen();
    }
    return previous;
}

void QtPrintSurface::FreePen(PenHandle pen) {
    if (pen != pen_) pens_.erase(pen);
}

void QtPrintSurface::ApplyPen() {
    if (!painter_.isActive()) return;
    const auto it = pens_.find(pen_);
    const int width = it == pens_.end() ? 0 : it->second;
    QPen pen(Qt::black);
    pen.setCosmetic(false);
    pen.setWidth(std::max(1, width));
    pen.setCapStyle(Qt::FlatCap);
    painter_.setPen(pen);
}

void QtPrintSurface::MoveTo(int x, int y) { position_ = QPoint(x, y); }

void QtPrintSurface::LineTo(int x, int y) {
    const QPoint from = position_;
    position_ = QPoint(x, y);
    if (!painter_.isActive() || from == position_) return;
    // Along the centres of the pixels: a horizontal line from x0 to x1 then
    // covers pixels x0 .. x1-1 of its row, and a vertical one likewise.
    const double dx = from.x() == x ? 0.5 : (from.y() == y ? 0.0 : 0.5);
    const double dy = from.y() == y ? 0.5 : (from.x() == x ? 0.0 : 0.5);
    painter_.drawLine(QLineF(from.x() + dx, from.y() + dy, x + dx, y + dy));
}

DeviceRect QtPrintSurface::GetClipBox() const {
    if (painter_.isActive() && painter_.hasClipping()) {
        const QRect box = painter_.clipBoundingRect().toAlignedRect();
        return {box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    }
    return {0, 0, printer_->width(), printer_->height()};
}

void QtPrintSurface::ClipToRect(const DeviceRect& rect) {
    if (!painter_.isActive()) return;
    const QRect box(rect.left, rect.top, std::max(0, rect.right - rect.left),
                    std::max(0, rect.bottom - rect.top));
    painter_.setClipRect(box, Qt::ReplaceClip);
}

void QtPrintSurface::StartDocument(std::u16string_view name) {
    printer_->setDocName(ToQString(name));
    if (!painter_.begin(printer_.get())) {
        failed_ = true;
        return;
    }
    painter_.setFont(font_);
    ApplyPen();
}

void QtPrintSurface::StartPage() {
    // QPainter::begin opens the first page; every further one is a newPage.
    if (painter_.isActive() && pages_ > 0 && !printer_->newPage()) failed_ = true;
    ++pages_;
}

void QtPrintSurface::EndPage() {}

void QtPrintSurface::EndDocument() {
    if (painter_.isActive() && !painter_.end()) failed_ = true;
}

int QtPrintSurface::CopiesToDraw() const {
    // A print system that makes copies itself (CUPS) gets the count with the
    // job; otherwise (a PDF file) every copy has to be drawn.
    return printer_->supportsMultipleCopies() ? 1 : std::max(1, printer_->copyCount());
}

}  // namespace quillet
