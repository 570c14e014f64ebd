#include "app/printing/pdf_report.h"

#include "app/printing/qt_print_surface.h"
#include "app/printing/qt_printer_chooser.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QString>

#include <memory>
#include <optional>

namespace quillet {

namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

bool PrintReportToPdf(const Record& record, const std::filesystem::path& file, std::string* error,
                      const TextLookup& lookup, std::u16string_view footer, std::u16string_view calibration) {
    // A console caller may have no application object; fonts need a GUI one.
    std::unique_ptr<QGuiApplication> ownApp;
    static int argc = 3;
    static char arg0[] = "quillet", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    if (!QCoreApplication::instance()) {
        ownApp = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        SetError(error, "printing to PDF needs a graphical application object");
        return false;
    }

    // The PDF engine writes its file itself, by name: a scratch file of the
    // target's (output_file.h), copied in once whole, so that a read-only
    // file is refused, a regular file replaced at once and a pipe or
    // device written into, as every other save does.
    OutputFile out(file);
    if (!out.Status().Ok()) {
        SetError(error, out.Status().message);
        return false;
    }
    const std::filesystem::path scratch = PathFromUtf8(out.ScratchPath(".pdf"));
    struct Remove {
        std::filesystem::path file;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } remove{scratch};

    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdU16String(scratch.u16string()));  // not the ANSI code page
    printer->setResolution(kPrintResolution);
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                       QMarginsF(0, 0, 0, 0)));
    printer->setFontEmbeddingEnabled(true);

    auto owned = std::make_unique<QtPrintSurface>(std::move(printer));
    QtPrintSurface* surface = owned.get();
    bool failed = false;
    {
        ReportPrinter reportPrinter;
        reportPrinter.BindSurface(std::move(owned));
        PrintRecordReport(reportPrinter, record, lookup, footer, calibration);
        failed = surface->Failed();
    }
    if (failed || !CopyFileInto(scratch, out)) {
        SetError(error, out.Status().Ok() ? DescribePdfFailure(file) : out.Status().message);
        return false;
    }
    if (const SaveStatus saved = out.Commit(); !saved.Ok()) {
        SetError(error, saved.message);
        return false;
    }
    return true;
}

}  // namespace quillet
