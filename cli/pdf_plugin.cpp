// The PDF plug-in of quillet-cli (pdf_plugin.h): the report drawn through
// app/printing onto a PDF page. Built only where Qt is; it exports
// kPdfPluginEntry and nothing else (pdf_plugin.map, pdf_plugin.def).
#include "cli/pdf_plugin.h"

#include "app/printing/pdf_report.h"

namespace {

using quillet::Record;
using quillet::TextLookup;

bool WriteReport(const Record& record, const std::filesystem::path& file, const TextLookup& lookup,
                 std::string* error) {
    return quillet::PrintReportToPdf(record, file, error, lookup);
}

bool WriteArchiveReport(const Record& record, const std::filesystem::path& file, const TextLookup& lookup,
                        std::u16string_view footer, std::u16string_view calibration, std::string* error) {
    return quillet::PrintReportToPdf(record, file, error, lookup, footer, calibration);
}

const quillet::cli::PdfPlugin kPlugin{quillet::cli::kPdfPluginStamp, &WriteReport, &WriteArchiveReport};

}  // namespace

namespace quillet::cli {

const PdfPlugin* quillet_pdf_plugin() { return &kPlugin; }  // C linkage, as declared

}  // namespace quillet::cli
