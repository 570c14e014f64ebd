// The CSV reader against texts as spreadsheets save them: separators, quotes,
// line ends, the byte-order mark, the line each row starts on, and the texts
// it refuses; and every text the CSV writer makes reads back as it was.
#include "export/csv_reader.h"
#include "export/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drops the line numbers, so that the fields of a whole result compare with one == against a
// nested list. LinesOf takes the other half, and a failure then shows whether the splitting or the
// line counting went wrong.
Rows FieldsOf(const CsvReadResult& r) {
    Rows rows;
    for (const CsvRow& row : r.rows) rows.push_back(row.fields);
    return rows;
}

std::vector<std::size_t> LinesOf(const CsvReadResult& r) {
    std::vector<std::size_t> lines;
    for (const CsvRow& row : r.rows) lines.push_back(row.line);
    return lines;
}

TEST(CsvReader, ReadsWhatSpreadsheetsSave) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
        // One number for each expected row: the line of the text on which the row starts, counted
        // from 1. It is not the row's index, since blank lines and line breaks inside quotes move
        // it on.
        std::vector<std::size_t> lines;
    };
    const Case cases[] = {
        {"commas, CR LF", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}, {1, 2}},
        {"LF alone, no last line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CR alone", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"the mark dropped", "\xEF\xBB\xBFlot,target\nL-1,0.400\n", {{"lot", "target"}, {"L-1", "0.400"}}, {1, 2}},
        {"semicolons where the first row has no comma", "lot;target\nL-1;0,400\n",
         {{"lot", "target"}, {"L-1", "0,400"}}, {1, 2}},
        {"a comma in a quoted first-row field keeps semicolons", "\"a,b\";c\n1;2\n", {{"a,b", "c"}, {"1", "2"}}, {1, 2}},
        {"commas win over semicolons", "a;b,c\n", {{"a;b", "c"}}, {1}},
        {"empty fields and a trailing separator", "a,,c,\n,,\n", {{"a", "", "c", ""}, {"", "", ""}}, {1, 2}},
        {"blank lines are no rows", "a,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}, {1, 4}},
        {"quotes: separator, doubled quote, empty", "\"x,y\",\"say \"\"hi\"\"\",\"\"\n",
         {{"x,y", "say \"hi\"", ""}}, {1}},
        {"a line break inside quotes, counted", "note,next\n\"two\nlines\",1\nlast,2\n",
         {{"note", "next"}, {"two\nlines", "1"}, {"last", "2"}}, {1, 2, 4}},
        {"CR LF inside quotes counts once", "\"a\r\nb\",c\r\nd,e\r\n", {{"a\r\nb", "c"}, {"d", "e"}}, {1, 3}},
        {"blanks stay", " a , b \n", {{" a ", " b "}}, {1}},
        {"UTF-8 letters", "Zofia Nowak,\xC5\x81\xC3\xB3" "d\xC5\xBA\n", {{"Zofia Nowak", "\xC5\x81\xC3\xB3" "d\xC5\xBA"}}, {1}},
        {"nothing", "", {}, {}},
        {"the mark alone", "\xEF\xBB\xBF", {}, {}},
    };
    for (const Case& c : cases) {
        // The checks below go on after a failure, so each message needs the name of its case.
        SCOPED_TRACE(c.name);
        const CsvReadResult r = ReadCsv(c.text);
        EXPECT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(FieldsOf(r), c.rows);
        EXPECT_EQ(LinesOf(r), c.lines);
    }
}

TEST(CsvReader, RefusesWhatItCannotReadAndSaysWhere) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"a quote never closed", "a,b\n1,\"open\n2,3\n", "line 2 opens a quote that is never closed"},
        {"a quote never closed on the first line", "\"a,b\n", "line 1 opens a quote that is never closed"},
        {"Windows-1250 bytes", "Zofia,\xA3\xF3" "d\xBC\n", "it is not UTF-8 text (save it as CSV in UTF-8)"},
        {"a cut UTF-8 letter at the end", "a,\xC5", "it is not UTF-8 text (save it as CSV in UTF-8)"},
        {"an overlong form", "a,\xC0\xAF\n", "it is not UTF-8 text (save it as CSV in UTF-8)"},
        {"a surrogate", "a,\xED\xA0\x80\n", "it is not UTF-8 text (save it as CSV in UTF-8)"},
        {"UTF-16 with its mark", std::string("\xFF\xFE" "a\0,\0b\0", 8), "it is not UTF-8 text (save it as CSV in UTF-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CsvReadResult r = ReadCsv(c.text);
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(r.error, c.error);
        // In the first case the row "a,b" is complete before the bad quote, and it must still not
        // come back: a text reads whole or not at all.
        EXPECT_TRUE(r.rows.empty()) << "no rows from a text that does not read";
    }
}

// What the writer writes, the reader reads back field for field.
TEST(CsvReader, ReadsBackEveryTextTheWriterMakes) {
    // No row here is a single empty field. The writer makes a bare CR LF of such a row, which the
    // reader takes for a blank line and skips, so it could not come back.
    const Rows rows = {
        {"plain", "", "a,b", "say \"hi\"", "\"", "two\nlines", "cr\rhere", "a\r\nb"},
        {"  blanks  ", "a\tb", "a;b", "\xC5\x81\xC3\xB3" "d\xC5\xBA, PL", ",", "\"x\""},
        {"last"},
    };
    // The rows must be the same either way. A mark that was not dropped would show up as three
    // extra bytes in front of "plain".
    for (const CsvWriter::Start start : {CsvWriter::Start::WithByteOrderMark, CsvWriter::Start::Bare}) {
        CsvWriter csv(start);
        for (const auto& row : rows) {
            for (const std::string& field : row) csv.Field(field);
            csv.EndRow();
        }
        const CsvReadResult r = ReadCsv(csv.Text());
        ASSERT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(FieldsOf(r), rows);
        // Row 2 starts after the three line ends inside row 1's quotes.
        EXPECT_EQ(LinesOf(r), (std::vector<std::size_t>{1, 5, 6}));
    }
}

}  // namespace
}  // namespace quillet
