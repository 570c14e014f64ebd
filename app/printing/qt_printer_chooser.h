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
#include "print/report_printer.h"

class QWidget;

namespace quillet {

inline constexpr int kPrintResolution = 600;

class QtPrinterChooser final : public PrinterChooser {
public:
    // `parent` is the window the dialog is modal to; it may be null.
    explicit QtPrinterChooser(QWidget* parent) : parent_(parent) {}
    // Shows the dialog; nothing when the user cancels.
    std::unique_ptr<PrintSurface> ChoosePrinter() override;

private:
    QWidget* parent_;
};

// The Print command for the main window: asks for a printer over `parent` and
// prints the report of `record` with the texts of the language in force.
// The caller checks that a row is selected and passes a copy of its record,
// taken under the record list's lock. Returns false when the user cancelled.
// A non-empty `footer` adds one line at the end of the page.
bool PrintRecordWithDialog(QWidget* parent, const Record& record, std::u16string_view footer = {});

}  // namespace quillet
