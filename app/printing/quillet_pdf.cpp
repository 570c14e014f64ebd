// The PDF plug-in of quillet-cli (print/pdf_plugin.h): the report drawn
// through the Qt print surface onto a PDF page (pdf_report.h). It exports
// kPdfPluginEntry and nothing else (quillet_pdf.map, quillet_pdf.def).
#include "print/pdf_plugin.h"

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

const quillet::PdfPlugin kPlugin{quillet::kPdfPluginStamp, &WriteReport, &WriteArchiveReport};

}  // namespace

namespace quillet {

const PdfPlugin* quillet_pdf_plugin() { return &kPlugin; }  // C linkage, as declared

}  // namespace quillet
