// Stand-ins for quillet-cli's PDF plug-in, for pdf_plugin_test.cpp, built as
// modules of three kinds:
//   FAKE_STAMP="..."  exports the entry with that stamp; its report is a
//                     text file of what crossed the boundary
//   FAKE_NO_ENTRY     exports a function of another name only
#include "print/pdf_plugin.h"

#include <fstream>

#ifdef FAKE_NO_ENTRY
extern "C" int quillet_something_else() { return 1; }
#else
namespace {

std::string Ascii(const std::u16string& text) { return {text.begin(), text.end()}; }

// "<record number>|<the lookup's PT_Title>": the record and the lookup arrived whole.
bool WriteReport(const quillet::Record& record, const std::filesystem::path& file,
                 const quillet::TextLookup& lookup, std::string* error) {
    std::ofstream out(file, std::ios::binary);
    out << Ascii(record.strRecordID) << '|' << Ascii(lookup(u"PT_Title"));
    if (out.flush()) return true;
    *error = "cannot write " + file.string();
    return false;
}

const quillet::PdfPlugin kPlugin{FAKE_STAMP, &WriteReport, nullptr};  // no archive reports

}  // namespace

namespace quillet {

const PdfPlugin* quillet_pdf_plugin() { return &kPlugin; }

}  // namespace quillet
#endif
