#include "app/printing/qt_printer_chooser.h"

#include "app/printing/qt_print_surface.h"
#include "print/record_report.h"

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

bool PrintRecordWithDialog(QWidget* parent, const Record& record, std::u16string_view footer) {
    QtPrinterChooser chooser(parent);
    return PrintRecord(chooser, record, LanguageTextLookup(), footer);
}

}  // namespace quillet
