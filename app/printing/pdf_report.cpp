#include "app/printing/pdf_report.h"

#include "app/printing/qt_print_surface.h"
#include "app/printing/qt_printer_chooser.h"
#include "fileio/atomic_file.h"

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
    // Qt takes the arguments it knows out of argc and argv, so both are set
    // afresh for each application made here: a second report (a disclosure
    // package draws one a record) would otherwise ask for the display's
    // platform, and a machine without a display would end the program.
    std::unique_ptr<QGuiApplication> ownApp;
    static char arg0[] = "quillet", arg1[] = "-platform", arg2[] = "offscreen";
    static int argc;
    static char* argv[4];
    if (!QCoreApplication::instance()) {
        argc = 3;
        argv[0] = arg0;
        argv[1] = arg1;
        argv[2] = arg2;
        argv[3] = nullptr;
        ownApp = std::make_unique<QGuiApplication>(argc, argv);
    } else if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        SetError(error, "printing to PDF needs a graphical application object");
        return false;
    }

    // The PDF writer would overwrite a read-only file as root; refuse it
    // first, as every other save does.
    if (const SaveStatus probe = ProbeReplace(file); !probe.Ok()) {
        SetError(error, probe.message);
        return false;
    }

    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdU16String(file.u16string()));  // not the ANSI code page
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
    if (failed) {
        SetError(error, DescribePdfFailure(file));
        return false;
    }
    return true;
}

}  // namespace quillet
