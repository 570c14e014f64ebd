// The export of the list, read back by independent readers: xlrd and gnumeric
// compare every cell; olefile checks the container. Also the default file
// name and the limits the export reports.
#include "export/list_export.h"
#include "export/workbook.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillet {
namespace {

using testing::Quote;
using testing::Run;
using testing::TempFolder;
using testing::U16;
using testing::Utf8;

// A list as the window shows it: titles and texts held as a table.
class TableSource final : public ListSource {
public:
    // The number of titles sets the number of columns, so a row's cells beyond it are not asked
    // for by code that keeps to ColumnCount.
    std::vector<std::u16string> titles;
    std::vector<std::vector<std::u16string>> rows;
    int ColumnCount() const override { return static_cast<int>(titles.size()); }
    std::u16string HeaderText(int c) const override { return titles[static_cast<std::size_t>(c)]; }
    std::size_t RowCount() const override { return rows.size(); }
    // A row may be shorter than the titles, and its missing cells read as empty. That lets
    // RecordList end its rows early. The row index is not checked, so r must be below RowCount().
    std::u16string CellText(std::size_t r, int c) const override {
        const auto& row = rows[r];
        return static_cast<std::size_t>(c) < row.size() ? row[static_cast<std::size_t>(c)] : std::u16string();
    }
};

// A long list made up on demand, like the record list: number, identifier,
// record number, date, time, mode, reading, then seven empty columns.
class GeneratedSource final : public ListSource {
public:
    explicit GeneratedSource(std::size_t rows) : rows_(rows) {}
    int ColumnCount() const override { return 14; }
    std::u16string HeaderText(int c) const override { return U16("Col " + std::to_string(c)); }
    std::size_t RowCount() const override { return rows_; }
    // The text depends on r and c alone, so the export and ExpectedCells can each ask for a cell
    // and get the same answer without the list being stored. For r = 30 the row is 31, TV012345,
    // 000210, 03/07/2024, 06:30, Pasywny, 0.30 mg/L and then empty cells. The remainders keep each
    // number within its printed width.
    std::u16string CellText(std::size_t r, int c) const override {
        char buf[32];
        switch (c) {
        case 0: return U16(std::to_string(r + 1));
        case 1: return u"TV012345";
        case 2: std::snprintf(buf, sizeof buf, "%06zu", (r * 7) % 1000000); return U16(buf);
        case 3: std::snprintf(buf, sizeof buf, "%02zu/%02zu/2024", r % 28 + 1, r % 12 + 1); return U16(buf);
        case 4: std::snprintf(buf, sizeof buf, "%02zu:%02zu", r % 24, r % 60); return U16(buf);
        case 5: return r % 3 ? u"Aktywny" : u"Pasywny";
        case 6: std::snprintf(buf, sizeof buf, "0.%02zu mg/L", r % 100); return U16(buf);
        default: return {};
        }
    }

private:
    std::size_t rows_;
};

// The readers' output has one cell to a line with tabs between its parts, so a tab or line feed
// inside a text must not appear as itself. The backslash is escaped too, or a real tab and a
// backslash followed by "t" would look alike. This has to agree with what the reader scripts
// print.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// The cell lines every reader must print for `list` exported to sheet 0.
std::string ExpectedCells(const ListSource& list, std::size_t maxColumns = 256) {
    std::ostringstream out;
    const int columns = static_cast<int>(std::min<std::size_t>(list.ColumnCount(), maxColumns));
    for (int c = 0; c < columns; ++c) {
        // The cut counts UTF-16 units and may fall inside a surrogate pair. A test whose titles
        // are cut at such a place writes its expected lines by hand, as
        // TitlesAndCellsAreCutOnWholeCharacters does.
        auto t = list.HeaderText(c).substr(0, kMaxTitleLength);
        // A line holds sheet, row, column, type and text. Empty titles and cells get no line,
        // since the readers are expected to print none for them.
        if (!t.empty()) out << "0\t0\t" << c << "\tT\t" << Escape(Utf8(t)) << "\n";
    }
    // Rows beyond a full sheet are left out here as well, so a longer list can be passed as it is.
    const std::size_t rows = std::min(list.RowCount(), kMaxExportRows);
    for (std::size_t r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // The titles take sheet row 0, so list row r is expected in sheet row r + 1.
            auto t = list.CellText(r, c);
            if (!t.empty()) out << "0\t" << r + 1 << "\t" << c << "\tT\t" << Escape(Utf8(t)) << "\n";
        }
    return out.str();
}

// Looks only at whether both paths were set and runs nothing. A path that is set but does not work
// makes the test fail instead of being skipped.
bool HaveReaders() { return std::string(QUILLET_TEST_PYTHON).size() && std::string(QUILLET_TEST_SSCONVERT).size(); }

// The path comes back already quoted, so callers put it into the command line as it is.
std::string Script(const char* name) { return Quote(std::string(QUILLET_TEST_SCRIPTS) + "/" + name); }

// xlrd's cells, without the sheet lines (checked apart).
std::string ReadWithXlrd(const std::filesystem::path& file, std::vector<std::string>* sheets = nullptr) {
    auto r = Run(Quote(QUILLET_TEST_PYTHON) + " " + Script("read_xls_xlrd.py") + " " + Quote(file.string()));
    // Not fatal, so whatever was printed is still returned, and the comparison can show how far
    // the reader came.
    EXPECT_EQ(r.status, 0) << "xlrd rejected the file";
    std::istringstream in(r.out);
    std::string line, cells;
    while (std::getline(in, line)) {
        // The cell lines start with a sheet number, so this word marks a sheet line without doubt.
        // The prefix is six characters long with its tab, and the rest is the sheet's name.
        if (line.rfind("sheet\t", 0) == 0) {
            if (sheets) sheets->push_back(line.substr(6));
        } else {
            cells += line + "\n";
        }
    }
    return cells;
}

std::string ReadWithGnumeric(const std::filesystem::path& file) {
    // The script takes the path of ssconvert first and the workbook second. Its output is returned
    // unfiltered, so it has to consist of cell lines alone.
    auto r = Run(Quote(QUILLET_TEST_PYTHON) + " " + Script("read_xls_gnumeric.py") + " " +
                 Quote(QUILLET_TEST_SSCONVERT) + " " + Quote(file.string()));
    EXPECT_EQ(r.status, 0) << "ssconvert rejected the file";
    return r.out;
}

// Returns the script's listing, in which the tests look for the entries they need, such as the
// root or the Workbook stream.
std::string CheckContainer(const std::filesystem::path& file) {
    auto r = Run(Quote(QUILLET_TEST_PYTHON) + " " + Script("check_container.py") + " " + Quote(file.string()));
    EXPECT_EQ(r.status, 0) << "olefile found the container malformed";
    return r.out;
}

// Reports the first differing line instead of two walls of text.
void ExpectSameLines(const std::string& actual, const std::string& expected, const char* reader) {
    if (actual == expected) return;
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (int n = 1;; ++n) {
        // Both texts are read in each round, whatever the first read gives, so that the two stay
        // on the same line number.
        const bool ga = static_cast<bool>(std::getline(a, la)), ge = static_cast<bool>(std::getline(e, le));
        if (!ga && !ge) break;
        // One text ending before the other is a difference as well, shown as "<end>" on the
        // shorter side.
        if (!ga || !ge || la != le) {
            ADD_FAILURE() << reader << ": line " << n << "\n  read:     " << (ga ? la : "<end>")
                          << "\n  expected: " << (ge ? le : "<end>");
            return;
        }
    }
}

// The rows stop at different columns, the first after 7 of the 14, to cover cells the list does
// not have. The texts mix Polish, German and Japanese letters with characters that need two UTF-16
// units, and one cell holds a tab and a backslash, which Escape has to carry through.
TableSource RecordList() {
    TableSource s;
    s.titles = {u"Lp.", u"Nr urządzenia", u"Nr rekordu", u"Datum", u"Uhrzeit", u"Tryb testu", u"Alkohol",
                u"Stanowisko", u"Kennzeichen", u"Führerschein", u"Nr służbowy", u"Dział", u"Imię i nazwisko",
                u"Adres"};
    s.rows = {
        {u"1", u"TV012345", u"000017", u"15/03/2024", u"09:42", u"Aktywny", u"0.12 mg/L"},
        {u"2", u"TV012345", u"000018", u"15/03/2024", u"09:50", u"Passiv", u"0.00 mg/L", u"", u"", u"Łódź ŻÓŁW",
         u"Straße 5", u""},
        {u"3", u"", u"", u"", u"", u"", u""},  // a row with nothing but its number
        {u"4", u"東京-01", u"000020", u"16/03/2024", u"23:59", u"Resufe", u"1.05 ‰ \U0001F37A\U0001F600",
         u"", u"", u"a\tb\\c"},
    };
    return s;
}

TEST(ExportListToWorkbook, EveryCellReadsBackTheSameInTwoReaders) {
    if (!HaveReaders()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    TempFolder dir;
    const auto file = dir.path() / "records.xls";
    TableSource list = RecordList();
    ExportResult result = ExportListToWorkbook(list, file);
    // Fatal, because there is nothing to read back if the save failed.
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.rowsWritten, 4u);
    EXPECT_EQ(result.rowsLeftOut, 0u);
    EXPECT_TRUE(result.message.empty());

    // The expected lines come from the list itself and not from the workbook, and both readers are
    // held to the same text.
    const std::string expected = ExpectedCells(list);
    std::vector<std::string> sheets;
    ExpectSameLines(ReadWithXlrd(file, &sheets), expected, "xlrd");
    EXPECT_EQ(sheets, std::vector<std::string>{"Records"});
    ExpectSameLines(ReadWithGnumeric(file), expected, "gnumeric");

    const std::string container = CheckContainer(file);
    EXPECT_NE(container.find("root\tRoot Entry\n"), std::string::npos) << container;
    EXPECT_NE(container.find("stream\tWorkbook\t"), std::string::npos) << container;
}

// Number cells in each of the formats beside text cells, over more than one
// block of 32 rows: xlrd takes the date formats for dates and the rest for
// numbers, and gnumeric shows each in its format.
TEST(Workbook, NumberCellsReadBackAsDatesTimesAndNumbers) {
    if (!HaveReaders()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    TempFolder dir;
    const auto file = dir.path() / "typed.xls";
    Workbook book;
    Worksheet* sheet = book.SheetAt(0);
    const struct {
        // Dates are counted in days and times are fractions of a day. 45699.75 is 18:00 on
        // 2025-02-11, 7.0 / 1440 is seven minutes and 0.25 / 86400 a quarter of a second.
        double value;
        CellFormat format;
        const char* xlrd;       // type and value as xlrd gives them
        const char* gnumeric;   // the text gnumeric shows
    } cells[] = {
        {45699, CellFormat::Date, "D\t45699.0", "2025-02-11"},
        {45689, CellFormat::Month, "D\t45689.0", "2025-02"},
        {0.5 + 7.0 / 1440, CellFormat::Time, "D\t0.5048611111111111", "12:07"},
        {45699.75 + 0.25 / 86400, CellFormat::DateTime, "D\t45699.75000289352", "2025-02-11 18:00:00.250"},
        {0.406, CellFormat::General, "N\t0.406", "0.406"},
        {37, CellFormat::General, "N\t37.0", "37"},
    };
    std::string xlrd, gnumeric;
    // Rows 0 and 40 lie in different blocks, 0 to 31 and 32 to 63, with unwritten rows between
    // them.
    for (int row : {0, 40}) {
        for (std::size_t c = 0; c < std::size(cells); ++c) {
            sheet->Cell(row, static_cast<int>(c))->SetNumber(cells[c].value, cells[c].format);
            // The lines are put together row by row and column by column, because ExpectSameLines
            // compares in order. The type differs between the readers: xlrd gives D or N with the
            // raw value, while the gnumeric lines carry T and the text as shown.
            xlrd += "0\t" + std::to_string(row) + "\t" + std::to_string(c) + "\t" + cells[c].xlrd + "\n";
            gnumeric += "0\t" + std::to_string(row) + "\t" + std::to_string(c) + "\tT\t" + cells[c].gnumeric + "\n";
        }
        // A text beside them keeps its zeros.
        sheet->Cell(row, 6)->SetText(u"000007");
        xlrd += "0\t" + std::to_string(row) + "\t6\tT\t000007\n";
        gnumeric += "0\t" + std::to_string(row) + "\t6\tT\t000007\n";
    }
    ASSERT_TRUE(book.Save(file).Ok());
    ExpectSameLines(ReadWithXlrd(file), xlrd, "xlrd");
    ExpectSameLines(ReadWithGnumeric(file), gnumeric, "gnumeric");
}

TEST(ExportListToWorkbook, LongTitlesAreCutAndColumnsStopAtTheSheetEdge) {
    if (!HaveReaders()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    TempFolder dir;
    TableSource list;
    // 44 columns more than the 256 a sheet holds. The cells below run just as far, so both the
    // titles and the data have to stop at the edge, and the save must still succeed.
    for (int c = 0; c < 300; ++c) list.titles.push_back(U16("T" + std::to_string(c)));
    // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would cut the
    // title at a different place from one counted in characters.
    list.titles[1] = std::u16string(400, u'ś');
    list.titles[2] = u"";  // no title: a blank header cell
    list.rows.push_back({});
    for (int c = 0; c < 300; ++c) list.rows[0].push_back(U16(std::to_string(c)));
    ExportResult result = ExportListToWorkbook(list, dir.path() / "wide.xls");
    ASSERT_TRUE(result.saved) << result.message;
    const std::string expected = ExpectedCells(list, 256);
    // ExpectedCells cuts with kMaxTitleLength, so the export and the expected text would change
    // together with it. This ties the title to a plain number and fails if the limit falls below
    // 259.
    EXPECT_NE(expected.find(Utf8(std::u16string(259, u'ś')) + "\n"), std::string::npos);
    ExpectSameLines(ReadWithXlrd(dir.path() / "wide.xls"), expected, "xlrd");
}

// The cuts fall between characters, never inside a surrogate pair (a
// workbook holding half a pair is refused whole by xlrd), and a lone
// surrogate from the list is stored as U+FFFD.
TEST(ExportListToWorkbook, TitlesAndCellsAreCutOnWholeCharacters) {
    if (!HaveReaders()) GTEST_SKIP() << "workbook readers not installed";
    TempFolder dir;
    const std::u16string emoji = u"\U0001F600";
    TableSource list;
    // The emoji takes two units. After 258 letters it would reach 260, one over the limit of 259,
    // so it is dropped whole and 258 letters stay; after 257 it ends exactly at 259 and is kept.
    // The third title ends in the first half of a pair with no second half.
    list.titles = {std::u16string(258, u'T') + emoji, std::u16string(257, u'T') + emoji, u"x\xD800"};
    // The same edge for cells: the pair would end one unit past kMaxCellText, so the text stops
    // one unit short of the limit. The next cell starts with a second half that has no first.
    list.rows = {{std::u16string(kMaxCellText - 1, u'a') + emoji, u"\xDC00y", u"z"}};
    ExportResult result = ExportListToWorkbook(list, dir.path() / "cut.xls");
    ASSERT_TRUE(result.saved) << result.message;
    // Written out by hand, because ExpectedCells neither keeps pairs whole nor replaces lone
    // halves. EF BF BD is U+FFFD in UTF-8.
    const std::string expected = "0\t0\t0\tT\t" + std::string(258, 'T') + "\n" +
                                 "0\t0\t1\tT\t" + std::string(257, 'T') + "\xF0\x9F\x98\x80\n" +
                                 "0\t0\t2\tT\tx\xEF\xBF\xBD\n" +
                                 "0\t1\t0\tT\t" + std::string(kMaxCellText - 1, 'a') + "\n" +
                                 "0\t1\t1\tT\t\xEF\xBF\xBDy\n" +
                                 "0\t1\t2\tT\tz\n";
    ExpectSameLines(ReadWithXlrd(dir.path() / "cut.xls"), expected, "xlrd");
}

// 70,000 rows: the first 65,535 fill the sheet to its last row (65535), the
// rest are reported. The file is large enough to need DIFAT sectors.
TEST(ExportListToWorkbook, FullSheetFromALongerListReadsBackWhole) {
    if (!HaveReaders()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    TempFolder dir;
    const auto file = dir.path() / "long.xls";
    GeneratedSource list(70000);
    ExportResult result = ExportListToWorkbook(list, file);
    ASSERT_TRUE(result.saved) << result.message;
    // The sheet has 65,536 rows and the titles take one of them. The numbers are written out here,
    // so a changed kMaxExportRows would be noticed.
    EXPECT_EQ(result.rowsWritten, 65535u);
    EXPECT_EQ(result.rowsLeftOut, 70000u - 65535u);

    const auto bytes = testing::ReadBytes(file);
    // The four bytes read next start at 0x48 and end just before 0x4C, so the file must be at
    // least that long.
    ASSERT_GT(bytes.size(), 0x4Cu);
    // The field counts the DIFAT sectors. If the file ever became small enough to do without them,
    // the test would no longer cover that part of the container, and this check says so.
    EXPECT_GT(testing::Le32(bytes, 0x48), 0u) << "expected a file big enough for DIFAT sectors";

    const std::string expected = ExpectedCells(list);
    const std::string viaXlrd = ReadWithXlrd(file);
    ExpectSameLines(viaXlrd, expected, "xlrd");
    // Checks the last row without ExpectedCells: the list's row 65534 has the number 65535 and
    // stands in sheet row 65535.
    EXPECT_NE(viaXlrd.find("0\t65535\t0\tT\t65535\n"), std::string::npos) << "last row of the sheet";
    ExpectSameLines(ReadWithGnumeric(file), expected, "gnumeric");
    EXPECT_NE(CheckContainer(file).find("stream\tWorkbook\t"), std::string::npos);
}

TEST(MultiSheetExport, LongListsGoOnInNewSheetsEachWithItsTitles) {
    if (!HaveReaders()) GTEST_SKIP() << "workbook readers not installed";
    TempFolder dir;
    const auto file = dir.path() / "sheets.xls";
    // Three rows more than one sheet takes, so the second sheet is begun but far from full.
    GeneratedSource list(kMaxExportRows + 3);
    std::vector<std::u16string> titles;
    for (int c = 0; c < list.ColumnCount(); ++c) titles.push_back(list.HeaderText(c));
    // The number of rows is given before the first of them is added, and the loop below adds
    // exactly that many.
    MultiSheetExport book(titles, list.RowCount());
    std::vector<std::u16string> cells;
    for (std::size_t r = 0; r < list.RowCount(); ++r) {
        cells.clear();
        // Empty cells are passed on too, since a cell's place in the vector is its column.
        for (int c = 0; c < list.ColumnCount(); ++c) cells.push_back(list.CellText(r, c));
        book.AddRow(cells);
    }
    const ExportResult result = book.Save(file);
    ASSERT_TRUE(result.saved) << result.message;
    // Counted over both sheets together, without the title rows.
    EXPECT_EQ(result.rowsWritten, list.RowCount());
    EXPECT_EQ(result.rowsLeftOut, 0u);

    std::ostringstream expected;
    for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < list.ColumnCount(); ++c)
            expected << s << "\t0\t" << c << "\tT\t" << Escape(Utf8(titles[static_cast<std::size_t>(c)])) << "\n";
        // Sheet s holds the list's rows from s * kMaxExportRows up to the next multiple or the end
        // of the list. With 65,535 rows to a sheet, the second one gets rows 65535 to 65537, and
        // the remainder plus 1 puts them in sheet rows 1 to 3, below the repeated titles.
        for (std::size_t r = s * kMaxExportRows; r < std::min(list.RowCount(), (s + 1) * kMaxExportRows); ++r)
            for (int c = 0; c < list.ColumnCount(); ++c) {
                const auto t = list.CellText(r, c);
                if (!t.empty())
                    expected << s << "\t" << r % kMaxExportRows + 1 << "\t" << c << "\tT\t" << Escape(Utf8(t)) << "\n";
            }
    }
    std::vector<std::string> sheets;
    ExpectSameLines(ReadWithXlrd(file, &sheets), expected.str(), "xlrd");
    EXPECT_EQ(sheets, (std::vector<std::string>{"Records", "Records 2"}));
}

// The edge between the two outcomes: one row more would have to be reported as left out. The check
// needs the result alone, so it runs without the workbook readers.
TEST(ExportListToWorkbook, ExactlyAFullSheetLeavesNothingOut) {
    TempFolder dir;
    GeneratedSource list(kMaxExportRows);
    ExportResult result = ExportListToWorkbook(list, dir.path() / "full.xls");
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.rowsWritten, kMaxExportRows);
    EXPECT_EQ(result.rowsLeftOut, 0u);
}

TEST(ExportListToWorkbook, AnEmptyListStillGivesTheTitleRow) {
    if (!HaveReaders()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    TempFolder dir;
    TableSource list = RecordList();
    // The titles stay, so the expected text is the 14 lines of row 0. A list without rows counts
    // as a successful save with 0 rows written.
    list.rows.clear();
    ExportResult result = ExportListToWorkbook(list, dir.path() / "empty.xls");
    ASSERT_TRUE(result.saved) << result.message;
    EXPECT_EQ(result.rowsWritten, 0u);
    ExpectSameLines(ReadWithXlrd(dir.path() / "empty.xls"), ExpectedCells(list), "xlrd");
}

TEST(ExportListToWorkbook, FailureIsReportedAndTheOldFileKept) {
    TempFolder dir;
    const auto file = dir.path() / "records.xls";
    { std::ofstream(file) << "old"; }
    testing::FailingFileSystem fs;
    // Makes writing fail as on a full disk. The export has to turn this into SaveError::NoSpace,
    // name the file in its message and count no rows as written, although the list has 100.
    fs.writeError = ENOSPC;
    GeneratedSource list(100);
    ExportResult result = ExportListToWorkbook(list, file, fs);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, SaveError::NoSpace);
    EXPECT_EQ(result.rowsWritten, 0u);
    EXPECT_NE(result.message.find(file.string()), std::string::npos) << result.message;
    // The earlier content must still be there byte for byte, so a failed export may neither empty
    // nor partly overwrite the file.
    auto bytes = testing::ReadBytes(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");

    // An empty path has an error of its own, apart from those that come from writing.
    ExportResult empty = ExportListToWorkbook(list, "");
    EXPECT_FALSE(empty.saved);
    EXPECT_EQ(empty.error, SaveError::EmptyPath);
}

struct NameCase {
    std::u16string device;
    std::u16string expected;
};

TEST(DefaultExportFileName, StampsLocalTimeAndMakesTheIdentifierSafe) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // Months count from 0 in std::tm and years from 1900, so 2 is March and gives 03 in the name.
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 42;
    // Each character that is not allowed becomes one underscore, and one more stands before the
    // date. In the fifth case the line feed, 0x01 and 0x7F are replaced, so three underscores
    // follow "cd". Dots stay within a longer name, but an identifier of just ".." has both
    // replaced. An empty identifier leaves the name starting with the underscore; spaces and
    // Polish letters are kept.
    const std::vector<NameCase> cases = {
        {u"TV012345", u"TV012345_20240315_0942.xls"},
        {u"", u"_20240315_0942.xls"},
        {u"../../etc", u".._.._etc_20240315_0942.xls"},
        {u"a\\b:c*d?e\"f<g>h|i", u"a_b_c_d_e_f_g_h_i_20240315_0942.xls"},
        {u"ab\ncd\x01\x7f", u"ab_cd___20240315_0942.xls"},
        {u"..", u"___20240315_0942.xls"},
        {u"Łódź 7", u"Łódź 7_20240315_0942.xls"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8(DefaultExportFileName(c.device, t)), Utf8(c.expected));

    // The other end of the ranges: month 11 must print as 12, and the minute 5 must be padded to
    // 05.
    std::tm late{};
    late.tm_year = 2031 - 1900;
    late.tm_mon = 11;
    late.tm_mday = 31;
    late.tm_hour = 23;
    late.tm_min = 5;
    EXPECT_EQ(Utf8(DefaultExportFileName(u"X", late)), "X_20311231_2305.xls");
}

}  // namespace
}  // namespace quillet
