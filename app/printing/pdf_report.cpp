#include "app/printing/pdf_report.h"

#include "app/printing/qt_print_surface.h"
#include "app/printing/qt_printer_chooser.h"
#include "fileio/input_file.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <random>

namespace quillet {

namespace {

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// A one-page report is some tens of kilobytes; its scratch file is read back
// whole.
constexpr std::size_t kMaxReportBytes = 64u << 20;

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

    // The PDF engine writes its file itself, by name, and says nothing when
    // a write fails: it writes a private scratch file in the temporary folder
    // (0600: a report holds a person's data), which is read back, checked to
    // be whole and saved as every other file is (fileio/output_file.h: a
    // regular file replaced at once, a pipe or device written into, a
    // read-only file refused). A full disk then fails the save, by name.
    if (const SaveStatus probe = ProbeSave(file); !probe.Ok()) {
        SetError(error, probe.message);
        return false;
    }
    static std::atomic<unsigned> counter{0};
    static const unsigned processTag = std::random_device{}();
    std::error_code ec;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path(ec) /
        ("quillet-report-" + std::to_string(processTag) + "-" + std::to_string(counter++) + ".pdf");
    struct Scratch {
        std::filesystem::path file;
        bool made = false;
        ~Scratch() {
            std::error_code ignored;
            if (made) std::filesystem::remove(file, ignored);
        }
    } own{scratch};
    {
        FileHandle handle = -1;
        if (ec || RealFileSystem().CreateNew(PathToUtf8(scratch), handle) != 0) {
            SetError(error, DescribePdfFailure(file) + " (no scratch file can be made in the temporary folder)");
            return false;
        }
        own.made = true;
        RealFileSystem().SetMode(handle, 0600);
        RealFileSystem().Close(handle);
    }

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
    std::string bytes;
    const InputStatus read = failed ? InputStatus{} : ReadInputFile(scratch, kMaxReportBytes, bytes);
    // A PDF ends with its end-of-file mark; one cut short by a failed write
    // does not.
    const auto end = bytes.find_last_not_of("\r\n \t");
    const bool whole = end != std::string::npos && end >= 4 && bytes.compare(end - 4, 5, "%%EOF") == 0;
    if (failed || !read.Ok() || !whole) {
        SetError(error, DescribePdfFailure(file));
        return false;
    }
    if (const SaveStatus saved = SaveFile(file, bytes); !saved.Ok()) {
        SetError(error, saved.message);
        return false;
    }
    return true;
}

}  // namespace quillet
