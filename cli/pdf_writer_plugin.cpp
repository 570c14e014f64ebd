#include "cli/pdf_writer.h"

#include "cli/console.h"

#include "lang/language.h"

#include <memory>
#include <optional>

namespace quillet::cli {

namespace {

// Loaded on the first report, once; the writers' copies share it.
using SharedPlugin = std::shared_ptr<std::optional<LoadedPdfPlugin>>;

const LoadedPdfPlugin& Loaded(const SharedPlugin& loaded) {
    if (!*loaded) *loaded = LoadPdfPlugin(GetProgramFolder());
    return **loaded;
}

}  // namespace

ArchiveReportWriter PdfArchiveReportWriter() {
    auto loaded = std::make_shared<std::optional<LoadedPdfPlugin>>();
    return [loaded](const Record& record, std::u16string_view footer, std::u16string_view calibration,
                    const std::filesystem::path& file, std::string* error) {
        const LoadedPdfPlugin& plugin = Loaded(loaded);
        if (!plugin.plugin || !plugin.plugin->writeArchiveReport) {
            if (error) *error = plugin.plugin ? "the PDF plug-in cannot draw an archived record's report" : plugin.error;
            return false;
        }
        const ClosedPipeHandlingKept kept;  // see console.h
        return plugin.plugin->writeArchiveReport(record, file, LanguageTextLookup(), footer, calibration, error);
    };
}

ReportWriter PdfReportWriter() {
    auto loaded = std::make_shared<std::optional<LoadedPdfPlugin>>();
    return [loaded](const Record& record, const std::filesystem::path& file, std::string* error) {
        const LoadedPdfPlugin& plugin = Loaded(loaded);
        if (!plugin.plugin) {
            if (error) *error = plugin.error;
            return false;
        }
        // The texts of the language in force here, in this program; the
        // plug-in holds no language state of its own.
        const ClosedPipeHandlingKept kept;  // see console.h
        return plugin.plugin->writeReport(record, file, LanguageTextLookup(), error);
    };
}

}  // namespace quillet::cli
