// pdf_plugin.h - the report writer quillet-cli loads: what the program and
// its PDF plug-in agree on.
//
// The report is drawn through the Qt print surface, and quillet-cli itself
// links no Qt: the drawing lives in a plug-in (quillet-pdf.so, quillet-pdf.dll
// on Windows; built from app/printing/quillet_pdf.cpp beside the Qt surface)
// that quillet-cli loads only when a command asks for a report
// (cli/pdf_writer.h). Every other command starts without the GUI toolkit.
//
// The plug-in exports one function with C linkage, kPdfPluginEntry, of type
// PdfPluginEntry; it returns the plug-in's table. The table passes C++ objects
// (the record, the path, the text lookup, the error text) as they are: the
// program and its plug-in are built together, by one compiler against one
// standard library, and kPdfPluginStamp names that build. A plug-in with
// another stamp (left behind by another version) is refused, never called.
//
// The stamp and the plug-in's file name come from the CMake target
// quillet_pdf_plugin_api (print/CMakeLists.txt), which both sides link.
#pragma once

#include "device/record.h"
#include "print/record_report.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

struct PdfPlugin {
    // kPdfPluginStamp of the build that made the plug-in.
    const char* stamp;
    // Writes the report of `record` to `file` (replacing it) with texts from
    // `lookup`; false with a sentence for the user in *error when it cannot.
    bool (*writeReport)(const Record& record, const std::filesystem::path& file, const TextLookup& lookup,
                        std::string* error);
    // The same for an archived record: with the report's footer (the frame's
    // SHA-256 and archive time) and its calibration line, as the archive
    // window prints it. May be null (a plug-in that draws live records only).
    bool (*writeArchiveReport)(const Record& record, const std::filesystem::path& file, const TextLookup& lookup,
                               std::u16string_view footer, std::u16string_view calibration, std::string* error);
};

using PdfPluginEntry = const PdfPlugin* (*)();

inline constexpr char kPdfPluginEntry[] = "quillet_pdf_plugin";
extern "C" const PdfPlugin* quillet_pdf_plugin();  // defined by the plug-in alone

// The project's version and the compiler that built it.
inline constexpr char kPdfPluginStamp[] = QUILLET_PDF_PLUGIN_STAMP;
// The plug-in's file name on this platform (quillet-pdf.so, quillet-pdf.dll).
inline constexpr char kPdfPluginFile[] = QUILLET_PDF_PLUGIN_FILE;

}  // namespace quillet
