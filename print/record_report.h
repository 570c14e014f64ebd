// record_report.h - the one-record report the Print command prints.
//
// The report is a title block, a ruled two-column table of the record's
// thirteen labelled values, and a signature block:
//
//     PT_Title             22 pt bold, centred
//     PT_url               14 pt, centred
//     (blank line)
//     PT_TALBE             caption row, 14 pt bold, one cell
//     label |  value       thirteen rows, 14 pt
//     status lines         an archive's report only: the calibration line and
//                          the QA status line (CalibrationLine, QaLine), each
//                          one line, 14 pt (smaller when it would not fit)
//     (six blank lines)
//     PT_SIG               14 pt, right-aligned
//     (two blank lines)
//     PT_DATE              14 pt, right-aligned
//
// Every text comes from the language in force through a lookup by key, read
// anew for each print; the closing lines are printed as the language gives
// them, with no date or name filled in. When the printer draws copies itself
// the report is drawn once; otherwise once per copy, each on a new page.
//
// The caller chooses the record: it checks that a row is selected before the
// printer is even asked for, and hands over a copy of the record taken under
// the record list's lock, so that the reader thread can keep appending while
// the report is drawn. No selection means no Print command at all.
#pragma once

#include "device/record.h"
#include "print/report_printer.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Gives the text of a language key ("Not found" when the key is missing).
using TextLookup = std::function<std::u16string(std::u16string_view key)>;

struct ReportRow {
    std::u16string_view labelKey;
    std::u16string Record::*field;
};

// The table's rows, in printing order.
extern const std::array<ReportRow, 13> kReportRows;

// Draws the report of `record` on a printer whose surface is already bound:
// starts the job, sets the fonts and page up, prints every copy and ends the
// job.
// A non-empty `footer` is printed as one more line at the end of the page,
// below the date line (the archive adds the record's digest there); the
// lines of a non-empty `calibration` (the status lines, separated by a line
// end: StatusLines) each as one line under the table.
void PrintRecordReport(ReportPrinter& printer, const Record& record, const TextLookup& lookup,
                       std::u16string_view footer = {}, std::u16string_view calibration = {});

// The calibration covering a test, as its report says it.
struct ReportCalibration {
    bool covered = false;
    std::u16string certificate;
    std::u16string from, until;  // the certificate's days, YYYY-MM-DD
};
// The report's calibration line in the language of `lookup`: PT_CALIBRATION
// with the certificate (%1) and its first (%2) and last (%3) valid day, or
// PT_NOT_COVERED when no valid calibration covered the test.
std::u16string CalibrationLine(const ReportCalibration& calibration, const TextLookup& lookup);
// The report's QA status line: PT_QA with the status as a person reads it
// (ledger::QaStatusText) for %1.
std::u16string QaLine(std::u16string_view status, const TextLookup& lookup);
// The status lines under an archive report's table, as PrintRecordReport
// takes them.
std::u16string StatusLines(std::u16string_view calibrationLine, std::u16string_view qaLine);

// The Print command's core: asks `chooser` for a printer and prints the
// report on it. Returns false, having printed nothing, when no printer was
// chosen.
bool PrintRecord(PrinterChooser& chooser, const Record& record, const TextLookup& lookup,
                 std::u16string_view footer = {}, std::u16string_view calibration = {});

// LookupText of the language in force (lang/language.h) as a TextLookup.
TextLookup LanguageTextLookup();

}  // namespace quillet
