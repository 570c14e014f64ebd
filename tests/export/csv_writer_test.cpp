// The CSV writer against exact bytes: which fields are quoted and how, the
// separators, line ends and the byte-order mark every CSV file starts with.
#include "export/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

TEST(CsvWriter, QuotesAFieldOnlyWhenItMust) {
    struct Case {
        const char* name;
        std::string field, bytes;
    };
    // A quoted field gets a quote at each end and has its inner quotes doubled. So a lone quote
    // becomes four: one to open, two for itself, one to close. The field with a zero byte is given
    // with its length, or the string would end after "a".
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"empty", "", ""},
        {"comma", "a,b", "\"a,b\""},
        {"comma alone", ",", "\",\""},
        {"quote inside", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"quote alone", "\"", "\"\"\"\""},
        {"two quotes running", "a\"\"b", "\"a\"\"\"\"b\""},
        {"quote at both ends", "\"x\"", "\"\"\"x\"\"\""},
        {"line feed", "two\nlines", "\"two\nlines\""},
        {"carriage return", "cr\rhere", "\"cr\rhere\""},
        {"CR LF", "a\r\nb", "\"a\r\nb\""},
        {"blanks at both ends stay unquoted", "  blanks  ", "  blanks  "},
        {"a tab is not quoted", "a\tb", "a\tb"},
        {"semicolon is not quoted", "a;b", "a;b"},
        {"non-ASCII", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85"},
        {"non-ASCII with a comma", "\xC5\x81\xC3\xB3" "d\xC5\xBA, PL", "\"\xC5\x81\xC3\xB3" "d\xC5\xBA, PL\""},
        {"bytes that are not UTF-8 pass as they are", "\xFF\xFE,", "\"\xFF\xFE,\""},
        {"a zero byte is kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // The text starts with a byte already in it, which shows that AppendCsvField adds to the
        // end and leaves what stands there alone.
        std::string out = "x";
        AppendCsvField(out, c.field);
        EXPECT_EQ(out, "x" + c.bytes) << c.name;
    }
}

TEST(CsvWriter, RowsAreSeparatedByCommasAndEndedByCrLf) {
    struct Case {
        const char* name;
        CsvWriter::Start start;
        std::vector<std::vector<std::string>> rows;
        std::string bytes;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // A row without fields and a row with one empty field give the same bytes, a bare CR LF. From
    // two fields on the commas tell the count: two empty fields give one comma, and an empty last
    // field leaves a comma just before the line end.
    const Case cases[] = {
        {"nothing: the mark alone", CsvWriter::Start::WithByteOrderMark, {}, bom},
        {"bare: nothing at all", CsvWriter::Start::Bare, {}, ""},
        {"a row without fields", CsvWriter::Start::Bare, {{}}, "\r\n"},
        {"one empty field", CsvWriter::Start::Bare, {{""}}, "\r\n"},
        {"two empty fields", CsvWriter::Start::Bare, {{"", ""}}, ",\r\n"},
        {"titles and a row", CsvWriter::Start::WithByteOrderMark, {{"Id", "Name"}, {"1", "Kowalski, Jan"}},
         bom + "Id,Name\r\n1,\"Kowalski, Jan\"\r\n"},
        {"a line break inside a field is not a row end", CsvWriter::Start::Bare, {{"a\r\nb", "c"}, {"d"}},
         "\"a\r\nb\",c\r\nd\r\n"},
        {"an empty last field", CsvWriter::Start::Bare, {{"a", ""}, {"", "b"}}, "a,\r\n,b\r\n"},
    };
    for (const Case& c : cases) {
        CsvWriter csv(c.start);
        for (const auto& row : c.rows) {
            for (const std::string& field : row) csv.Field(field);
            csv.EndRow();
        }
        EXPECT_EQ(csv.Text(), c.bytes) << c.name;
        // Size counts bytes, not characters: with the mark alone it is 3.
        EXPECT_EQ(csv.Size(), c.bytes.size()) << c.name;
    }
}

// A large file is written a piece at a time: Clear and Take between rows
// must neither repeat the mark nor lose or add a separator.
TEST(CsvWriter, PiecesJoinToTheWholeText) {
    CsvWriter whole;
    CsvWriter pieces;
    std::string joined;
    for (int row = 0; row < 5; ++row) {
        // The comma in "b,c" forces quotes, and the empty last field makes each row end in a
        // comma, as a,"b,c", and then CR LF. A separator lost or added where two pieces meet would
        // therefore change the joined text.
        for (const char* field : {"a", "b,c", ""}) {
            whole.Field(field);
            pieces.Field(field);
        }
        whole.EndRow();
        pieces.EndRow();
        // Rows 0, 2 and 4 are copied out and cleared, rows 1 and 3 are taken, so each way of
        // emptying the writer is followed by more rows and by the other way.
        if (row % 2 == 0) {
            joined += pieces.Text();
            pieces.Clear();
        } else {
            joined += pieces.Take();
        }
        EXPECT_EQ(pieces.Size(), 0u);
    }
    EXPECT_EQ(joined, whole.Text());
    // Comparing with the whole text would still pass if both writers left out the mark, so its
    // presence at the start and its absence further on are checked on their own.
    EXPECT_EQ(joined.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(joined.find("\xEF\xBB\xBF", 3), std::string::npos);
}

}  // namespace
}  // namespace quillet
