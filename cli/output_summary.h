// output_summary.h - the closing line of a command that wrote a file.
//
// Every command that writes a file names it when done ("12 record(s) saved
// to x.csv"), on standard output - unless the file was standard output
// itself ("-", /dev/stdout), where the line would join the bytes: then it
// goes to standard error. An existing file is replaced (as a shell's
// redirection or cp does; the window's file dialogs ask first), and the line
// says so, so that a package or export written over an earlier one is never
// replaced without a word.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace quillet::cli {

class OutputSummary {
public:
    // Looks at `target` before it is written.
    OutputSummary(const std::filesystem::path& target, std::ostream& out, std::ostream& err);
    // Where the closing line goes.
    std::ostream& Stream() const { return m_stream; }
    // " (it replaced the file that was there)" when a regular file was
    // there before; empty otherwise.
    const std::string& Note() const { return m_note; }

private:
    std::ostream& m_stream;
    std::string m_note;
};

}  // namespace quillet::cli
