/*
 * Takes a print job from the choice of a printer to its outcome. PrintOn gets a surface from a
 * chooser, has a callback lay the report out on it, and turns what happened into Printed,
 * Cancelled or Failed. ReportPrinter takes the surface over, so WatchingChooser stands between the
 * two and keeps a plain pointer for the checks around the drawing. The record and receipt
 * functions share this path and differ in the callback they pass.
 */
#include "app/printing/qt_printer_chooser.h"

#include "app/printing/qt_print_surface.h"
#include "fileio/output_file.h"
#include "print/receipt_report.h"
#include "print/record_report.h"

#include <functional>

#include <QPrintDialog>
#include <QPrinter>

namespace quillet {

std::unique_ptr<PrintSurface> QtPrinterChooser::ChoosePrinter() {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setResolution(kPrintResolution);
    QPrintDialog dialog(printer.get(), parent_);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    // The dialog may hand back a printer set to its own resolution.
    printer->setResolution(kPrintResolution);
    return std::make_unique<QtPrintSurface>(std::move(printer));
}

// Probes the file again, so the reason given is the one that holds now, after the failed attempt.
// If the probe finds no obstacle, the general sentence with the file's name is used.
std::string DescribePdfFailure(const std::filesystem::path& file) {
    const SaveStatus probe = ProbeSave(file);
    if (!probe.Ok()) return probe.message;
    const auto name = file.u8string();
    return "Could not save \"" + std::string(name.begin(), name.end()) + "\": the PDF file could not be written.";
}

namespace {

// Hands out the chosen surface and remembers it, so that its outcome can be
// read after the report while the print engine still owns it.
class WatchingChooser final : public PrinterChooser {
public:
    explicit WatchingChooser(PrinterChooser& inner) : inner_(inner) {}
    std::unique_ptr<PrintSurface> ChoosePrinter() override {
        std::unique_ptr<PrintSurface> surface = inner_.ChoosePrinter();
        // Null after a cancel and also for a surface of another class; in the second case PrintOn
        // still draws, but skips the file probe and the Failed() check.
        chosen = dynamic_cast<QtPrintSurface*>(surface.get());
        return surface;
    }
    QtPrintSurface* chosen = nullptr;

private:
    PrinterChooser& inner_;
};

// An empty path means that the job goes to a printer, not to a file.
std::filesystem::path PrintFileOf(QtPrintSurface& surface) {
    const QString name = surface.Printer().outputFileName();
    return name.isEmpty() ? std::filesystem::path() : std::filesystem::path(name.toStdU16String());
}

}  // namespace

// Chooses a printer through `chooser` and has `draw` lay the job out on it;
// a PDF file that cannot be replaced is refused before it is touched.
PrintOutcome PrintOn(PrinterChooser& chooser, const std::function<void(ReportPrinter&)>& draw, std::string* error) {
    // The pointer in `watching` is valid only while `printer` holds the surface, so each use of it
    // stays inside this function.
    WatchingChooser watching(chooser);
    ReportPrinter printer;
    if (!printer.ChoosePrinter(watching)) return PrintOutcome::Cancelled;
    const std::filesystem::path file = watching.chosen ? PrintFileOf(*watching.chosen) : std::filesystem::path();
    if (!file.empty()) {
        if (const SaveStatus probe = ProbeSave(file); !probe.Ok()) {
            if (error) *error = probe.message;
            return PrintOutcome::Failed;
        }
    }
    draw(printer);
    if (watching.chosen && watching.chosen->Failed()) {
        if (error)
            *error = file.empty() ? std::string("Could not print: the printer did not accept the document.")
                                  : DescribePdfFailure(file);
        return PrintOutcome::Failed;
    }
    return PrintOutcome::Printed;
}

PrintOutcome PrintRecordOn(PrinterChooser& chooser, const Record& record, const TextLookup& lookup,
                           std::string* error, std::u16string_view footer, std::u16string_view calibration) {
    // Capturing by reference is enough here, because PrintOn calls the callback before it returns
    // and does not keep it.
    return PrintOn(
        chooser, [&](ReportPrinter& printer) { PrintRecordReport(printer, record, lookup, footer, calibration); },
        error);
}

PrintOutcome PrintRecordWithDialog(QWidget* parent, const Record& record, std::string* error,
                                   std::u16string_view footer) {
    QtPrinterChooser chooser(parent);
    return PrintRecordOn(chooser, record, LanguageTextLookup(), error, footer);
}

PrintOutcome PrintReceiptWithDialog(QWidget* parent, std::u16string_view title, std::span<const std::u16string> lines,
                                    std::string* error) {
    QtPrinterChooser chooser(parent);
    return PrintOn(
        chooser, [&](ReportPrinter& printer) { PrintReceiptReport(printer, title, lines); }, error);
}

}  // namespace quillet
