// csv_writer.h - CSV as every file and listing of the project writes it: the
// record exports, the statistics tables, quillet-cli's --csv listings and
// the disclosure package's tables. The one place its rules are:
//
//   - A field is written as it is, unless it holds a comma, a double quote,
//     a CR or an LF: then it is put in double quotes and every quote inside
//     is doubled (say "hi" -> "say ""hi"""). Nothing else is quoted: blanks
//     at either end, an empty field and non-ASCII text stay as they are, so
//     a spreadsheet reads back exactly the text that was written.
//   - Fields are separated by a comma and every row, the last one too, ends
//     with CR LF. A row without fields is the line end alone.
//   - Fields are UTF-8 and written byte for byte: the writer converts and
//     checks nothing (callers turn their UTF-16 texts into UTF-8 first, with
//     ToUtf8 or the archive's Utf8Text, which agree).
//   - A file starts with the UTF-8 byte-order mark (EF BB BF), so that a
//     spreadsheet does not read the bytes in the system's code page; a
//     writer made Bare leaves it out, for a caller that writes it once
//     before many pieces (quillet-cli writes the mark, then a line at a
//     time).
//
// Nothing here fails: the text is built in memory, and the caller writes it
// out (at once, or piece by piece with Clear between for a large file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::string_view kCsvLineEnd = "\r\n";

// Appends `field` to `out` as one CSV field, quoted when it must be.
void AppendCsvField(std::string& out, std::string_view field);

class CsvWriter {
public:
    enum class Start { WithByteOrderMark, Bare };
    explicit CsvWriter(Start start = Start::WithByteOrderMark);

    // The next field of the current row.
    CsvWriter& Field(std::string_view utf8);
    // Ends the current row (CR LF); the next field starts a new one.
    CsvWriter& EndRow();

    // The text so far.
    const std::string& Text() const { return m_text; }
    std::size_t Size() const { return m_text.size(); }
    // Hands out the text so far and starts empty (without a mark).
    std::string Take();
    // Forgets the text so far, keeping its memory, at the end of a row: for
    // a file written a piece at a time.
    void Clear() { m_text.clear(); }
    void Reserve(std::size_t bytes) { m_text.reserve(bytes); }

private:
    std::string m_text;
    bool m_inRow = false;  // a field was written since the last line end
};

}  // namespace quillet
