// pdf_writer.h - the --pdf report writer of this build, and the loading of
// the PDF plug-in behind it.
//
// In a build with Qt the report comes from the PDF plug-in (print/pdf_plugin.h),
// loaded the first time a report is written (pdf_writer_plugin.cpp). A build
// without Qt has no plug-in (pdf_writer_none.cpp): PdfReportWriter() is empty
// and quillet-cli refuses --pdf as a usage error, before any port is opened.
//
// Where the plug-in is looked for: see program_parts.h; installed, it is in
// kPdfPluginInstalledDir (../lib/<multiarch>/quillet from /usr/bin in the
// Debian package).
#pragma once

#include "cli/download_command.h"
#include "cli/shared_library.h"
#include "print/pdf_plugin.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillet::cli {

// The plug-in's installed folder (its file name: kPdfPluginFile), relative to
// the folder of the installed programs.
inline constexpr char kPdfPluginInstalledDir[] = QUILLET_PDF_PLUGIN_INSTALLED_DIR;

// The places the plug-in is looked for, in order, for a program in `programFolder`.
std::vector<std::filesystem::path> PdfPluginPlaces(const std::filesystem::path& programFolder);

// A loaded plug-in: `plugin` is its table, valid while `library` lives; or,
// when `plugin` is null, `error` says what is wrong, naming the file (or the
// places looked in), for the user.
struct LoadedPdfPlugin {
    SharedLibrary library;
    const PdfPlugin* plugin = nullptr;
    std::string error;
};

// Loads the first plug-in found in PdfPluginPlaces(programFolder) and checks
// its entry and stamp. A file found but not loadable is an error (naming the
// system's reason, e.g. a Qt library that is not installed); nothing further
// is tried, so the plug-in in use is always the first one in the order.
LoadedPdfPlugin LoadPdfPlugin(const std::filesystem::path& programFolder);

// The writer that prints a record to a PDF file, or an empty function when
// this build cannot make PDF files. With the plug-in, the writer loads it on
// its first call; a plug-in that cannot be loaded makes that call (and every
// later one) fail with LoadPdfPlugin's reason, which quillet-cli reports as a
// file it could not write (exit status 3).
ReportWriter PdfReportWriter();

// The report of an archived record to a PDF file, with its footer and
// calibration line (print/pdf_plugin.h, writeArchiveReport); false with a sentence
// in *error when it cannot. Empty in a build that cannot make PDF files.
using ArchiveReportWriter = std::function<bool(const Record& record, std::u16string_view footer,
                                               std::u16string_view calibration, const std::filesystem::path& file,
                                               std::string* error)>;
ArchiveReportWriter PdfArchiveReportWriter();

}  // namespace quillet::cli
