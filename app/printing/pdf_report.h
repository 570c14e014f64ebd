// pdf_report.h - the one-record report as a PDF file, without a dialog.
//
// For quillet-cli's --pdf and for checking the layout: the report is drawn
// through the same engine and Qt surface as on a printer, onto an A4 page at
// 600 dpi with no paper margins of its own, so device units are 1/600 inch
// from the sheet's top-left corner. Fonts are embedded.
//
// Needs a QGuiApplication. When no application object exists yet, one is
// made for the call on the "offscreen" platform, so a console program can
// call this without a display; a QCoreApplication that is not a GUI one is an
// error.
#pragma once

#include "device/record.h"
#include "print/record_report.h"

#include <filesystem>
#include <string>

namespace quillet {

// Writes the report of `record` to `file` (saved by fileio/output_file.h's
// rules: a file replaced whole, a pipe or device written into), with texts from
// `lookup`, and `footer` and `calibration` as PrintRecordReport takes them.
// Returns false and sets *error (when error is not null) to a sentence for
// the user when the file cannot be written.
bool PrintReportToPdf(const Record& record, const std::filesystem::path& file, std::string* error,
                      const TextLookup& lookup = LanguageTextLookup(), std::u16string_view footer = {},
                      std::u16string_view calibration = {});

}  // namespace quillet
