#include "cli/pdf_writer.h"

namespace quillet::cli {

ReportWriter PdfReportWriter() { return {}; }

}  // namespace quillet::cli
