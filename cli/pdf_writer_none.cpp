/*
 * Supplies both PDF writers as value-initialized objects, with no drawing behind them.
 */
#include "cli/pdf_writer.h"

namespace quillet::cli {

ReportWriter PdfReportWriter() { return {}; }

ArchiveReportWriter PdfArchiveReportWriter() { return {}; }

}  // namespace quillet::cli
