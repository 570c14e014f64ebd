#include "cli/pdf_writer.h"

#include "lang/language.h"

#include <memory>
#include <optional>

namespace quillet::cli {

ReportWriter PdfReportWriter() {
    // Loaded on the first report, once; the writer's copies share it.
    auto loaded = std::make_shared<std::optional<LoadedPdfPlugin>>();
    return [loaded](const Record& record, const std::filesystem::path& file, std::string* error) {
        if (!*loaded) *loaded = LoadPdfPlugin(GetProgramFolder());
        const LoadedPdfPlugin& plugin = **loaded;
        if (!plugin.plugin) {
            if (error) *error = plugin.error;
            return false;
        }
        // The texts of the language in force here, in this program; the
        // plug-in holds no language state of its own.
        return plugin.plugin->writeReport(record, file, LanguageTextLookup(), error);
    };
}

}  // namespace quillet::cli
