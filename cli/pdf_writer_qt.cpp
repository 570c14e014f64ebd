/*
 * Wraps PrintReportToPdf as a ReportWriter: the arguments and the result pass straight through.
 */
#include "cli/pdf_writer.h"

#include "app/printing/pdf_report.h"

namespace quillet::cli {

ReportWriter PdfReportWriter() {
    return [](const Record& record, const std::filesystem::path& file, std::string* error) {
        return PrintReportToPdf(record, file, error);
    };
}

}  // namespace quillet::cli
