// receipt_report.h - a download's receipt on paper.
//
// A receipt is a few lines a person keeps outside the archive file (the
// archive's id and the head the download reached: archive/heads.h says what
// such a head proves). It prints as a title and one line per text, each on
// a line of its own and never broken: a head's digits are read back by eye,
// so a line too wide for the page is printed in a smaller size instead.
// The window composes the lines in the language in force; this only lays
// them out, on any PrintSurface.
#pragma once

#include "print/report_printer.h"

#include <span>
#include <string>
#include <string_view>

namespace quillet {

// Prints `title` and `lines` on the printer's surface as one job, as many
// copies as the printer was asked for. Does nothing without a surface.
void PrintReceiptReport(ReportPrinter& printer, std::u16string_view title, std::span<const std::u16string> lines);

}  // namespace quillet
