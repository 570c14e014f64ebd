// qt_print_surface.h - the print engine's drawing surface over a QPrinter.
//
// Draws through QPainter onto a printer or a PDF file, keeping the meaning of
// each PrintSurface operation (print/print_surface.h):
//   * device units are the printer's pixels at its resolution; the origin is
//     the top-left corner of the printable area (QPrinter's paint rectangle);
//   * text is placed by the top-left corner of its cell: the baseline goes
//     one ascent below y;
//   * a font's negative height is its em size in device pixels, which is what
//     QFont::setPixelSize takes; the face is "Arial", which fontconfig gives
//     as a metric-compatible face (Liberation Sans) where Arial is absent;
//   * a pen of width 0 or 1 is one device pixel wide and lines are drawn with
//     flat ends along pixel centres, so that a line covers the pixels from
//     its start up to, not including, its end point;
//   * clipping replaces the clip region; the clip box of an unclipped page is
//     the whole paint rectangle.
//
// The surface owns its QPrinter and its QPainter. The painter starts with
// StartDocument and ends with EndDocument (or with the surface). If the
// document cannot be started (a PDF file that cannot be written, a printer
// gone away) every drawing call does nothing and Failed() tells.
//
// A QGuiApplication (or QApplication) must exist while the surface is used.
#pragma once

#include "print/print_surface.h"

#include <QFont>
#include <QPainter>
#include <QPoint>

#include <map>
#include <memory>

class QPrinter;

namespace quillet {

class QtPrintSurface final : public PrintSurface {
public:
    explicit QtPrintSurface(std::unique_ptr<QPrinter> printer);
    ~QtPrintSurface() override;
    QtPrintSurface(const QtPrintSurface&) = delete;
    QtPrintSurface& operator=(const QtPrintSurface&) = delete;

    // True when the document could not be started or finished.
    bool Failed() const { return failed_; }
    QPrinter& Printer() { return *printer_; }

    int GetDeviceMetric(DeviceMetric metric) const override;
    FontHandle MakeFont(const FontRequest& request) override;
    void UseFont(FontHandle font) override;
    void FreeFont(FontHandle font) override;
    TextExtent MeasureText(std::u16string_view text) const override;
    void DrawTextAt(int x, int y, std::u16string_view text) override;
    PenHandle MakePen(int width) override;
    PenHandle UsePen(PenHandle pen) override;
    void FreePen(PenHandle pen) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    DeviceRect GetClipBox() const override;
    void ClipToRect(const DeviceRect& rect) override;
    void StartDocument(std::u16string_view name) override;
    void StartPage() override;
    void EndPage() override;
    void EndDocument() override;
    int CopiesToDraw() const override;

private:
    void ApplyPen();

    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    std::map<FontHandle, QFont> fonts_;
    std::map<PenHandle, int> pens_;  // handle -> width in device units
    QFont font_;                     // the selected font
    PenHandle pen_ = 0;
    int nextHandle_ = 1;
    QPoint position_;
    int pages_ = 0;
    bool failed_ = false;
};

}  // namespace quillet
