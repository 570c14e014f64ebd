/*
 * Finds the PDF plug-in among the candidate places, loads it and checks it before its table is
 * handed out. The first existing file settles the outcome, good or bad. The result carries either
 * the table or an error sentence, together with the library that must outlive the table.
 */
#include "cli/pdf_writer.h"

#include "cli/program_parts.h"

#include <system_error>

namespace quillet::cli {

std::vector<std::filesystem::path> PdfPluginPlaces(const std::filesystem::path& programFolder) {
    return PartPlaces(programFolder, kPdfPluginInstalledDir, kPdfPluginFile);
}

LoadedPdfPlugin LoadPdfPlugin(const std::filesystem::path& programFolder) {
    LoadedPdfPlugin loaded;
    const std::vector<std::filesystem::path> places = PdfPluginPlaces(programFolder);
    for (const std::filesystem::path& file : places) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) continue;
        std::string why;
        loaded.library = SharedLibrary::Open(file, &why);
        if (!loaded.library) {
            loaded.error = "the PDF plug-in " + file.string() + " cannot be loaded: " + why;
            return loaded;
        }
        auto entry = reinterpret_cast<PdfPluginEntry>(loaded.library.Find(kPdfPluginEntry));
        const PdfPlugin* plugin = entry ? entry() : nullptr;
        // The stamp is tested for null before the string comparison below. `writeArchiveReport` is
        // not tested here.
        if (!plugin || !plugin->stamp || !plugin->writeReport) {
            loaded.error = "the file " + file.string() + " is not a PDF plug-in of quillet-cli";
        } else if (std::string(plugin->stamp) != kPdfPluginStamp) {
            loaded.error = "the PDF plug-in " + file.string() + " belongs to another build of Quillet (" +
                           plugin->stamp + ", this is " + kPdfPluginStamp + "): reinstall Quillet";
        } else {
            loaded.plugin = plugin;
        }
        // Also returned on a mismatch, so a later place cannot hide a stale plug-in.
        return loaded;
    }
    loaded.error = std::string("the PDF plug-in ") + kPdfPluginFile + " is missing (looked for " +
                   DescribePlaces(places) + "): reinstall Quillet";
    return loaded;
}

}  // namespace quillet::cli
