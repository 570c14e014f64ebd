// The workbook model (sheets, names, cells) and the structure of its stream:
// the offsets that readers follow (sheet positions, INDEX, DBCELL) must land
// on the records they name.
#include "export/biff_records.h"
#include "export/workbook.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <map>

namespace quillet {
namespace {

using testing::BiffRecord;
using testing::Le16;
using testing::Le32;
using testing::WalkRecords;

struct RenameCase {
    const char16_t* to;
    // The expected result of the rename; when false, the sheet must also keep its old name.
    bool accepted;
};

class SheetRename : public ::testing::TestWithParam<RenameCase> {};

// The book has two sheets so that "Sheet2" is already taken: that name and "SHEET2" are refused as
// duplicates, while the other refusals come from length, forbidden characters or a lone surrogate.
TEST_P(SheetRename, AcceptsOnlyNamesExcelAccepts) {
    Workbook book(2);
    const auto& c = GetParam();
    EXPECT_EQ(book.RenameSheet(u"Sheet1", c.to), c.accepted);
    // A refused "Sheet2" does find a sheet here, but the second one, so comparing with the first
    // sheet holds for duplicates as well as for names found nowhere.
    EXPECT_EQ(book.SheetByName(c.to) == book.SheetAt(0), c.accepted);
    // The old name must vanish exactly when the new one is taken. A new name equal to "Sheet1"
    // apart from case would not fit this check, since lookup ignores case; the workbook test below
    // covers it.
    EXPECT_EQ(book.SheetByName(u"Sheet1") != nullptr, !c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SheetRename,
    ::testing::Values(RenameCase{u"Records", true}, RenameCase{u"Rekordy żółte", true},
                      RenameCase{u"1234567890123456789012345678901", true},   // 31 characters
                      RenameCase{u"12345678901234567890123456789012", false},  // 32
                      RenameCase{u"", false}, RenameCase{u"a/b", false}, RenameCase{u"a\\b", false},
                      RenameCase{u"a:b", false}, RenameCase{u"a?b", false}, RenameCase{u"a*b", false},
                      RenameCase{u"[a]", false}, RenameCase{u"'a", false},
                      // 31 units with 15 pairs: whole; one more pair is refused, not cut in half.
                      RenameCase{u"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀a", true},
                      RenameCase{u"😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", false},
                      RenameCase{u"a\xD800", false},
                      RenameCase{u"Sheet2", false}, RenameCase{u"SHEET2", false}));

TEST(Workbook, NewSheetsAreNamedInOrderAndFoundCaseBlind) {
    Workbook book(3);
    ASSERT_EQ(book.SheetCount(), 3);
    EXPECT_EQ(book.SheetAt(2)->Name(), u"Sheet3");
    EXPECT_EQ(book.SheetByName(u"sheet2"), book.SheetAt(1));
    EXPECT_EQ(book.SheetByName(u"Sheet4"), nullptr);
    // Renaming a sheet that does not exist reports failure.
    EXPECT_FALSE(book.RenameSheet(u"Sheet9", u"X"));
    EXPECT_TRUE(book.RenameSheet(u"Sheet1", u"SHEET1"));  // a sheet may take its own name in other case
}

TEST(Worksheet, GivesCellsOnlyInsideTheSheet) {
    Workbook book;
    Worksheet* s = book.SheetAt(0);
    EXPECT_TRUE(s->Cell(65535, 255).has_value());
    // One step past each limit, then one below zero, with the other coordinate valid so that a
    // single bound is tested at a time.
    for (auto [r, c] : std::vector<std::pair<int, int>>{{65536, 0}, {0, 256}, {-1, 0}, {0, -1}})
        EXPECT_FALSE(s->Cell(r, c).has_value()) << r << "," << c;
}

TEST(Worksheet, LastTextWinsAndEmptyTextClears) {
    Workbook book;
    Worksheet* s = book.SheetAt(0);
    s->Cell(1, 1)->SetText(u"first");
    s->Cell(1, 1)->SetText(u"second");
    s->Cell(2, 2)->SetText(u"gone");
    s->Cell(2, 2)->SetText(u"");
    EXPECT_EQ(s->Text(1, 1), u"second");
    EXPECT_EQ(s->Text(2, 2), u"");
    // A cut never leaves half a surrogate pair.
    std::u16string longText(kMaxCellText - 1, u'a');
    // The emoji takes two UTF-16 units, and the limit falls between them: its first half would be
    // the last unit allowed. The expected text is therefore one unit shorter than kMaxCellText.
    longText += u"\U0001F600tail";
    s->Cell(3, 0)->SetText(longText);
    EXPECT_EQ(s->Text(3, 0), std::u16string(kMaxCellText - 1, u'a'));
    // Half a pair is no character: it is kept as U+FFFD.
    s->Cell(4, 0)->SetText(u"a\xD800" u"b\xDC00\U0001F600");
    // The first half is followed by "b" and the lone second half by a new pair, so neither has a
    // partner and each becomes one U+FFFD. The complete pair at the end must come through
    // unchanged.
    EXPECT_EQ(s->Text(4, 0), u"a\uFFFDb\uFFFD\U0001F600");
}

// The stream of a workbook, with each sheet's records.
struct Parsed {
    std::vector<std::uint8_t> stream;
    // Records of the workbook-wide part, from the start of the stream through its first EOF.
    std::vector<BiffRecord> globals;
    std::vector<std::pair<std::u16string, std::uint32_t>> sheets;  // name, BOF position
    // Texts in table order, so that the index in a LABELSST record can be used here directly.
    std::vector<std::u16string> strings;
};

// Writes the book to memory and decodes the parts the tests look up: sheet names with their
// positions, and the shared texts. It uses EXPECT because ASSERT returns without a value and so
// cannot stand in a function that returns one.
Parsed Parse(Workbook& book) {
    Parsed p;
    MemorySink sink;
    EXPECT_TRUE(book.WriteWorkbookStream(sink));
    p.stream = std::move(sink.bytes);
    p.globals = WalkRecords(p.stream, 0);
    for (const auto& r : p.globals) {
        if (r.id == biff::kBoundSheet) {
            std::u16string name;
            // Byte 6 holds the name's length in characters, and the low bit of byte 7 says whether
            // they take two bytes or one. One-byte characters widen to the same UTF-16 value.
            const bool wide = r.data[7] & 1;
            for (std::size_t i = 0; i < r.data[6]; ++i)
                name.push_back(wide ? Le16(r.data, 8 + 2 * i) : r.data[8 + i]);
            p.sheets.emplace_back(name, Le32(r.data, 0));
        }
        if (r.id == biff::kSst) {  // small tables only: no CONTINUE here
            // The total and unique counts fill the first 8 bytes. Each text is then a 2-byte
            // length, a flag byte that is skipped, and two bytes per unit: "x" at 8 takes 5 bytes,
            // so the next text starts at 13.
            std::size_t at = 8;
            for (std::uint32_t i = 0; i < Le32(r.data, 4); ++i) {
                const std::uint16_t n = Le16(r.data, at);
                std::u16string s;
                for (std::uint16_t k = 0; k < n; ++k) s.push_back(Le16(r.data, at + 3 + 2 * k));
                p.strings.push_back(s);
                at += 3 + 2 * n;
            }
        }
    }
    return p;
}

TEST(WorkbookStream, GlobalsCarryWhatReadersNeed) {
    Workbook book;
    book.RenameSheet(u"Sheet1", u"Records");
    book.SheetAt(0)->Cell(0, 0)->SetText(u"x");
    Parsed p = Parse(book);
    EXPECT_GE(p.stream.size(), 4096u) << "a shorter stream would belong in a mini stream";
    // Looking up an id that did not occur gives 0, so a missing record shows up as a wrong count.
    std::map<std::uint16_t, int> count;
    for (const auto& r : p.globals) ++count[r.id];
    EXPECT_EQ(p.globals.front().id, biff::kBof);
    EXPECT_EQ(p.globals.back().id, biff::kEof);
    EXPECT_EQ(count[biff::kCodepage], 1);
    EXPECT_EQ(count[biff::kFont], 5);
    EXPECT_GE(count[biff::kXf], 16);
    EXPECT_EQ(count[biff::kExtSst], 1);
    for (const auto& r : p.globals) {
        if (r.id == biff::kCodepage) {
            EXPECT_EQ(Le16(r.data, 0), 1200);
        }
    }
}

// Two sheets, rows spread over several blocks of 32 with gaps, cells set out
// of order and overwritten; every offset a reader follows is checked.
TEST(WorkbookStream, SheetOffsetsIndexAndDbCellsLandOnTheirRecords) {
    Workbook book(2);
    Worksheet* a = book.SheetAt(0);
    std::map<std::pair<int, int>, std::u16string> expected;
    // Writes a cell and mirrors it in the expected map, for the first sheet only. An empty text
    // erases the entry, because a cleared cell must leave no record in the stream.
    auto set = [&](Worksheet* s, int r, int c, std::u16string t) {
        s->Cell(r, c)->SetText(t);
        if (s == a) {
            if (t.empty())
                expected.erase({r, c});
            else
                expected[{r, c}] = t;
        }
    };
    // Rows run downwards and columns jump about, so sorted output cannot come from the order of
    // calls. Only even rows are filled: row 70, column 5 gets "7005".
    for (int r = 70; r >= 0; r -= 2)
        for (int c : {5, 0, 13}) set(a, r, c, testing::U16(std::to_string(r * 100 + c)));
    set(a, 40, 0, u"again");
    set(a, 40, 5, u"");
    set(a, 300, 2, u"far");
    set(book.SheetAt(1), 5, 1, u"other");

    Parsed p = Parse(book);
    ASSERT_EQ(p.sheets.size(), 2u);
    EXPECT_EQ(p.sheets[0].first, u"Sheet1");

    auto sheet = WalkRecords(p.stream, p.sheets[0].second);
    ASSERT_FALSE(sheet.empty());
    ASSERT_EQ(sheet[0].id, biff::kBof);
    EXPECT_EQ(Le16(sheet[0].data, 2), 0x0010);
    // INDEX has to follow BOF directly. Its data holds the first used row at 4, one past the last
    // used row at 8 (row 300 gives 301), a record position at 12, and from 16 on one DBCELL
    // position of 4 bytes per block.
    ASSERT_EQ(sheet[1].id, biff::kIndex);
    const auto& index = sheet[1].data;
    EXPECT_EQ(Le32(index, 4), 0u);
    EXPECT_EQ(Le32(index, 8), 301u);

    // Maps stream positions to records, so an offset is right only if it hits the start of a
    // record. The count checks come before each lookup because operator[] would insert a null
    // pointer for an unknown position.
    std::map<std::size_t, const BiffRecord*> at;
    for (const auto& r : sheet) at[r.position] = &r;
    ASSERT_TRUE(at.count(Le32(index, 12)));
    EXPECT_EQ(at[Le32(index, 12)]->id, biff::kDefColWidth);

    // Cells in order of place, each text as set last.
    std::map<std::pair<int, int>, std::u16string> found;
    // Starts below (0, 0) so that the first cell passes. Pairs compare by row, then column, and
    // the strict comparison also catches a cell written twice.
    std::pair<int, int> previous{-1, -1};
    for (const auto& r : sheet) {
        if (r.id != biff::kLabelSst) continue;
        std::pair<int, int> place{Le16(r.data, 0), Le16(r.data, 2)};
        EXPECT_LT(previous, place);
        previous = place;
        EXPECT_EQ(Le16(r.data, 4), kDefaultCellXf);
        found[place] = p.strings.at(Le32(r.data, 6));
    }
    // Comparing whole maps catches missing cells as well as surplus ones, such as the cleared cell
    // at row 40, column 5.
    EXPECT_EQ(found, expected);

    // Blocks: rows 0-31, 32-63, 64-70, 300.
    const std::size_t blocks = (index.size() - 16) / 4;
    // Groups of 32 rows without cells get no block: nothing stands for rows 71 to 299, and row 300
    // has a block to itself.
    ASSERT_EQ(blocks, 4u);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t dbPos = Le32(index, 16 + 4 * b);
        ASSERT_TRUE(at.count(dbPos)) << "block " << b;
        const BiffRecord& db = *at[dbPos];
        ASSERT_EQ(db.id, biff::kDbCell);
        // DBCELL stores a distance backwards, from its own position to the first ROW record of the
        // block.
        const std::size_t firstRowPos = dbPos - Le32(db.data, 0);
        ASSERT_TRUE(at.count(firstRowPos));
        ASSERT_EQ(at[firstRowPos]->id, biff::kRow);
        // Walk the cell offsets: each lands on the first cell of its row.
        std::size_t cellPos = firstRowPos + kRowRecordSize;
        // After the 4-byte distance comes one 2-byte offset per ROW record. The first counts from
        // the end of the block's first ROW, each later one from the previous row's first cell,
        // hence the running sum. Here k counts stored rows, not sheet rows: in the first block k =
        // 1 is row 2.
        for (std::size_t k = 0; k < (db.data.size() - 4) / 2; ++k) {
            cellPos += Le16(db.data, 4 + 2 * k);
            const std::size_t rowPos = firstRowPos + k * kRowRecordSize;
            ASSERT_TRUE(at.count(rowPos) && at.count(cellPos)) << "block " << b << " row " << k;
            ASSERT_EQ(at[rowPos]->id, biff::kRow);
            ASSERT_EQ(at[cellPos]->id, biff::kLabelSst);
            const std::uint16_t row = Le16(at[rowPos]->data, 0);
            EXPECT_EQ(Le16(at[cellPos]->data, 0), row);
            EXPECT_EQ(Le16(at[cellPos]->data, 2), Le16(at[rowPos]->data, 2)) << "first cell's column";
            EXPECT_EQ(row / 32, Le16(at[firstRowPos]->data, 0) / 32) << "rows of one block";
        }
    }

    auto other = WalkRecords(p.stream, p.sheets[1].second);
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(other[0].id, biff::kBof);
    EXPECT_EQ(other.back().id, biff::kEof);
}

// A workbook of texts alone has no number formats and the 16 cell formats
// it always had; one with a number cell has a FORMAT record for each format
// and a cell format for each after them, and its NUMBER records carry the
// value and the format asked for, the DBCELL offsets landing on every cell
// whatever mix of texts and numbers a row holds.
TEST(WorkbookStream, NumberCellsHaveTheirFormatsAndTheirOffsets) {
    // Counts the records with one id in the workbook-wide part.
    auto countOf = [](const Parsed& p, std::uint16_t id) {
        return std::count_if(p.globals.begin(), p.globals.end(), [&](const BiffRecord& r) { return r.id == id; });
    };
    Workbook texts;
    texts.SheetAt(0)->Cell(0, 0)->SetText(u"x");
    const Parsed plain = Parse(texts);
    EXPECT_EQ(countOf(plain, biff::kFormat), 0);
    EXPECT_EQ(countOf(plain, biff::kXf), 16);

    Workbook book;
    Worksheet* s = book.SheetAt(0);
    std::map<std::pair<int, int>, std::pair<double, std::uint16_t>> numbers;  // value, cell format
    for (int r = 0; r < 70; ++r) {
        for (int c = 0; c < 6; ++c) {
            // Texts and numbers alternate along diagonals, so rows begin with either kind: row 0
            // with a text, row 1 with a number. The two records differ in length, so offsets that
            // assumed one size would miss.
            if ((r + c) % 3 == 0) {
                s->Cell(r, c)->SetText(u"t");
            } else {
                const auto format = static_cast<CellFormat>((r + c) % kCellFormats);
                s->Cell(r, c)->SetNumber(r * 10 + c + 0.25, format);
                // Cell formats for numbers follow the first 16: row 0, column 1 holds 1.25 with
                // format 1, so its record must name 17. The added 0.25 is exact in binary, which
                // lets the values be compared for equality.
                numbers[{r, c}] = {r * 10 + c + 0.25, static_cast<std::uint16_t>(16 + static_cast<int>(format))};
            }
        }
    }
    const Parsed p = Parse(book);
    EXPECT_EQ(countOf(p, biff::kXf), 16 + kCellFormats);
    std::vector<std::string> codes;
    for (const auto& r : p.globals) {
        if (r.id != biff::kFormat) continue;
        // Ids must run on without gaps from 164; codes.size() is the number of FORMAT records
        // already seen.
        EXPECT_EQ(Le16(r.data, 0), 164 + codes.size());
        codes.emplace_back(r.data.begin() + 5, r.data.end());
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"yyyy-mm-dd", "yyyy-mm", "hh:mm", "yyyy-mm-dd hh:mm:ss.000"}));
    // The cell formats 17 to 20 name those formats and say they do.
    std::vector<const BiffRecord*> xfs;
    for (const auto& r : p.globals)
        if (r.id == biff::kXf) xfs.push_back(&r);
    // Starts at 1 because format 0 has no FORMAT record of its own. Cell format 17 must name 164,
    // the first code in the list above, and so on in the same order.
    for (int f = 1; f < kCellFormats; ++f) {
        EXPECT_EQ(Le16(xfs[16 + f]->data, 2), 163 + f);
        EXPECT_EQ(xfs[16 + f]->data[9] & 0x04, 0x04) << "the format is the cell format's own";
    }

    auto sheet = WalkRecords(p.stream, p.sheets.at(0).second);
    std::map<std::size_t, const BiffRecord*> at;
    std::map<std::pair<int, int>, std::pair<double, std::uint16_t>> found;
    for (const auto& r : sheet) {
        at[r.position] = &r;
        if (r.id != biff::kNumber) continue;
        double value = 0;
        // The value starts at byte 6 of the data, which need not be aligned for a double, so its
        // bytes are copied out.
        std::memcpy(&value, r.data.data() + 6, sizeof value);
        found[{Le16(r.data, 0), Le16(r.data, 2)}] = {value, Le16(r.data, 4)};
    }
    EXPECT_EQ(found, numbers);
    int cellsReached = 0;
    for (const auto& r : sheet) {
        if (r.id != biff::kDbCell) continue;
        const std::size_t firstRowPos = r.position - Le32(r.data, 0);
        std::size_t cellPos = firstRowPos + kRowRecordSize;
        for (std::size_t k = 0; k < (r.data.size() - 4) / 2; ++k) {
            cellPos += Le16(r.data, 4 + 2 * k);
            ASSERT_TRUE(at.count(cellPos));
            const std::uint16_t id = at[cellPos]->id;
            EXPECT_TRUE(id == biff::kNumber || id == biff::kLabelSst) << std::hex << id;
            EXPECT_EQ(Le16(at[cellPos]->data, 2), 0) << "a row's first cell is in column 0";
            ++cellsReached;
        }
    }
    // One offset for each of the 70 rows. Without this total the loop would also pass if DBCELL
    // records were missing or too short.
    EXPECT_EQ(cellsReached, 70);
}

TEST(WorkbookStream, EmptySheetHasNoRowsAndZeroDimensions) {
    Workbook book;
    Parsed p = Parse(book);
    auto sheet = WalkRecords(p.stream, p.sheets.at(0).second);
    ASSERT_FALSE(sheet.empty());
    // Counted because the check on the contents would pass unnoticed if the record were absent.
    int dimensions = 0;
    for (const auto& r : sheet) {
        EXPECT_NE(r.id, biff::kRow);
        EXPECT_NE(r.id, biff::kDbCell);
        if (r.id == biff::kDimensions) {
            ++dimensions;
            EXPECT_EQ(r.data, std::vector<std::uint8_t>(14, 0));
        }
    }
    EXPECT_EQ(dimensions, 1);
}

}  // namespace
}  // namespace quillet
