// CSV read back into rows (see csv_reader.h).
#include "export/csv_reader.h"

#include "export/csv_writer.h"

namespace quillet {
namespace {

// Walks the text one sequence at a time: the lead byte gives the length and the top bits, and each
// following byte must have the form 10xxxxxx and adds six more. E2 82 AC goes 0x2, 0x82, 0x20AC.
// An empty text passes.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Length 0 means the byte cannot lead a sequence. The bounds test must come before the
        // inner loop, which would otherwise read past a sequence cut off at the end.
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t c = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// The separator the first row uses: ';' when it has one and no comma
// outside quotes.
char SeparatorOf(std::string_view text) {
    bool quoted = false, semicolon = false;
    for (char c : text) {
        // A doubled quote flips the flag twice, so the field stays quoted.
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r')) break;
        else if (!quoted && c == ',') return ',';
        else if (!quoted && c == ';') semicolon = true;
    }
    return semicolon ? ';' : ',';
}

}  // namespace

CsvReadResult ReadCsv(std::string_view text) {
    CsvReadResult result;
    // Left in, the mark would join the first field and keep a quote right after it from opening a
    // quoted field.
    if (text.starts_with(kCsvByteOrderMark)) text.remove_prefix(kCsvByteOrderMark.size());
    if (!IsUtf8(text)) {
        result.error = "it is not UTF-8 text (save it as CSV in UTF-8)";
        return result;
    }
    const char separator = SeparatorOf(text);
    std::size_t line = 1;
    CsvRow row{line, {}};
    std::string field;
    bool rowStarted = false;    // anything of the current row read yet
    bool fieldStarted = false;  // anything of the current field read yet
    auto endField = [&] {
        row.fields.push_back(std::move(field));
        field.clear();
        fieldStarted = false;
    };
    auto endRow = [&] {
        // A blank line never sets rowStarted and gives no row. The new row below takes `line` as
        // it stands, so the caller raises it first.
        if (rowStarted) {
            endField();
            result.rows.push_back(std::move(row));
        }
        row = CsvRow{line, {}};
        rowStarted = fieldStarted = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A quote opens a quoted field only as the field's first character; in a"b it is kept as
        // text.
        if (c == '"' && !fieldStarted) {
            // A quoted field, to its closing quote.
            const std::size_t opened = line;
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    closed = true;
                    break;
                }
                // CR LF inside quotes counts as one line, at its LF; a lone CR counts by itself.
                if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
                field += text[i];
            }
            if (!closed) {
                result.rows.clear();
                result.error = "line " + std::to_string(opened) + " opens a quote that is never closed";
                return result;
            }
            // Set even when the quotes held nothing, so a line of just "" is a row with one empty
            // field.
            rowStarted = fieldStarted = true;
        } else if (c == separator) {
            endField();
            // A line of one comma gives two empty fields: one ended here, the other by endRow.
            rowStarted = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            endRow();
        } else {
            field += c;
            rowStarted = fieldStarted = true;
        }
    }
    // Ends a last row that has no line end; after a final line end rowStarted is false and this
    // adds nothing.
    endRow();
    return result;
}

}  // namespace quillet
