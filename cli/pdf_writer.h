// pdf_writer.h - the --pdf report writer of this build.
//
// The report is drawn through the Qt print surface, so quillet-cli has it only
// when it is built with Qt (pdf_writer_qt.cpp); a build without Qt links
// pdf_writer_none.cpp and quillet-cli refuses --pdf as a usage error.
#pragma once

#include "cli/download_command.h"

namespace quillet::cli {

// The writer that prints a record to a PDF file, or an empty function when
// this build cannot make PDF files.
ReportWriter PdfReportWriter();

}  // namespace quillet::cli
