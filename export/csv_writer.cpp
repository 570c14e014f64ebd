// CSV fields, rows and line ends: see csv_writer.h for the rules.
#include "export/csv_writer.h"

#include <utility>

namespace quillet {

namespace {

// Whether the field must be quoted. A plain loop: find_first_of looks each
// byte up in the set of four, several times slower over a million rows.
bool NeedsQuotes(std::string_view field) {
    for (const char c : field)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
    if (!NeedsQuotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (std::size_t from = 0;;) {
        const std::size_t quote = field.find('"', from);
        if (quote == std::string_view::npos) {
            out.append(field.substr(from));
            break;
        }
        // The text up to and with the quote, then the quote once more.
        out.append(field.substr(from, quote + 1 - from));
        out.push_back('"');
        from = quote + 1;
    }
    out.push_back('"');
}

CsvWriter::CsvWriter(Start start) {
    if (start == Start::WithByteOrderMark) m_text.append(kCsvByteOrderMark);
}

CsvWriter& CsvWriter::Field(std::string_view utf8) {
    if (m_inRow) m_text.push_back(',');
    m_inRow = true;
    AppendCsvField(m_text, utf8);
    return *this;
}

CsvWriter& CsvWriter::EndRow() {
    m_text.append(kCsvLineEnd);
    m_inRow = false;
    return *this;
}

std::string CsvWriter::Take() {
    std::string text = std::move(m_text);
    m_text.clear();
    return text;
}

}  // namespace quillet
