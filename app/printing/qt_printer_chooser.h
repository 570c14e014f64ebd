// qt_printer_chooser.h - choosing a printer with the desktop's print dialog.
//
// Every Print command asks anew: the dialog starts from the desktop's default
// printer, not from the previous choice. The dialog offers printing to a file
// (many Linux desktops have no printer but can always make a PDF) and the copy
// count, which the report honours; page ranges and "selection" are not
// offered, as the report is one record.
//
// Pages are laid out at 600 dpi whatever the printer's own resolution, so
// that the report's margins in device units keep their intended size.
#pragma once

#include "device/record.h"
#include "print/record_report.h"
#include "print/report_printer.h"

#include <filesystem>
#include <span>
#include <string>

class QWidget;

namespace quillet {

inline constexpr int kPrintResolution = 600;

class QtPrintSurface;

class QtPrinterChooser final : public PrinterChooser {
public:
    // `parent` is the window the dialog is modal to; it may be null.
    explicit QtPrinterChooser(QWidget* parent) : parent_(parent) {}
    // Shows the dialog; nothing when the user cancels.
    std::unique_ptr<PrintSurface> ChoosePrinter() override;

private:
    QWidget* parent_;
};

enum class PrintOutcome { Printed, Cancelled, Failed };

// Prints the report of `record` on the printer `chooser` gives (a
// QtPrintSurface), and says when the document could not be made: for a PDF
// file, *error names the file and the reason (a read-only file is refused
// before it is touched); for a printer, that the printer did not take it.
// `footer` and `calibration` as PrintRecordReport takes them.
PrintOutcome PrintRecordOn(PrinterChooser& chooser, const Record& record, const TextLookup& lookup,
                           std::string* error, std::u16string_view footer = {}, std::u16string_view calibration = {});

// The Print command for the main window: asks for a printer over `parent` and
// prints the report of `record` with the texts of the language in force.
// The caller checks that a row is selected and passes a copy of its record,
// taken under the record list's lock, and shows *error on Failed. A
// non-empty `footer` adds one line at the end of the page.
PrintOutcome PrintRecordWithDialog(QWidget* parent, const Record& record, std::string* error,
                                   std::u16string_view footer = {});

// The same for a download's receipt (print/receipt_report.h): `title` and
// `lines` composed by the caller in the language in force.
PrintOutcome PrintReceiptWithDialog(QWidget* parent, std::u16string_view title, std::span<const std::u16string> lines,
                                    std::string* error);

// Why a PDF file could not be written, naming it: the reason the system
// gives for replacing it, else a general one.
std::string DescribePdfFailure(const std::filesystem::path& file);

}  // namespace quillet
