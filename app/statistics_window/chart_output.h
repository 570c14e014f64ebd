// chart_output.h - a chart (or any widget that draws one) saved as a
// picture or printed, and several as a printed report.
//
// Pictures are made in memory (PNG through QImage, SVG through Qt SVG's
// generator, PDF through QPdfWriter) and saved through fileio's SaveFile,
// so they follow the program's rules for saving: a file is replaced only
// when complete, a read-only file is refused, a 0600 file keeps its mode, a
// link stays a link, and a pipe or device is written into as it is.
//
// Printing asks for a printer with the desktop's print dialog (a printer or
// a PDF file); a PDF file that may not be replaced is refused before
// anything is drawn.
#pragma once

#include "fileio/save_status.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QPainter;
class QPrinter;
class QRectF;
class QWidget;

namespace quillet {

enum class PictureFormat { Png, Svg, Pdf };

// By the file's extension (.svg, .pdf; anything else PNG).
PictureFormat PictureFormatFor(const std::filesystem::path& file);

// Draws `picture` into `area` of `painter`, scaled to fit, its shape kept.
void PaintPicture(QWidget& picture, QPainter& painter, const QRectF& area);

// The picture's bytes in `format`, at its size on screen (PNG at twice it).
QByteArray PictureBytes(QWidget& picture, PictureFormat format, const QString& title);

// Saves the picture; the status names the file and the reason on failure.
SaveStatus SavePicture(QWidget& picture, PictureFormat format, const std::filesystem::path& target,
                       const QString& title);

// One page of a report: a title and what to draw under it.
struct ReportPage {
    QString title;
    std::function<void(QPainter& painter, const QRectF& area)> draw;
};

// Draws the pages on `printer`, one a page, each title at the top.
bool PaintReport(QPrinter& printer, const std::vector<ReportPage>& pages);

// Asks for a printer over `parent` and prints the pages. False with *error
// set when the printer or file could not take them; false with an empty
// error when the user cancelled.
bool PrintReport(QWidget* parent, const std::vector<ReportPage>& pages, QString* error);

}  // namespace quillet
