// The .xlsx table writer, read back by openpyxl: worksheets rolling over with
// their titles, empty texts left out, numbers as numbers, bold titles; the
// library's file private while it is written and gone afterwards; failures
// as values, the first one kept. A build without libxlsxwriter refuses
// every table, saying so.
#include "export/xlsx_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quillet {
namespace {

using testing::Quote;
using testing::TempFolder;

// The folder and the name are quoted as one argument, since the result is joined into a command
// line where a space in the path would split it.
std::string Script(const char* name) { return Quote(std::string(QUILLET_TEST_SCRIPTS) + "/" + name); }

// The files the table made in `folder` (its temporary files aside).
std::vector<std::filesystem::path> TableFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    // Searching from position 0 can match only at the start of the name, so this is a prefix test.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("quillet-xlsx-", 0) == 0) found.push_back(entry.path());
    return found;
}

TEST(XlsxTable, RowsRollOverToWorksheetsOfTheirOwnWithTheTitles) {
    if (!kXlsxAvailable) GTEST_SKIP() << "this build has no libxlsxwriter";
    if (std::string(QUILLET_TEST_PYTHON).empty()) GTEST_SKIP() << QUILLET_TEST_READERS_MISSING;
    struct Case {
        const char* name;
        bool constantMemory, bold;
    };
    // Each pass flips both flags, and the expected output below differs between passes only in the
    // type letter of the titles.
    for (const Case c : {Case{"constant memory", true, false}, Case{"in memory, bold titles", false, true}}) {
        TempFolder dir;
        XlsxTableOptions options;
        options.sheetName = "Tab";
        // The empty middle title writes no cell but keeps its column: the expected titles sit in
        // columns 0 and 2.
        options.titles = {"Name", "", "Count"};
        options.boldTitles = c.bold;
        options.constantMemory = c.constantMemory;
        // The limit counts data rows, not the title row. The five rows ended below split 2 + 2 +
        // 1, hence three worksheets.
        options.rowsPerSheet = 2;
        options.folder = dir.path();
        std::vector<std::uint8_t> bytes;
        // Declared outside the inner block because they are checked after the table is destroyed.
        int sheets = 0;
        {
            XlsxTable table(options);
            ASSERT_TRUE(table.Status().Ok()) << c.name << ": " << table.Status().reason;
            const auto made = TableFiles(dir.path());
            ASSERT_EQ(made.size(), 1u) << c.name;
            // The comparison is exact, so any bit for group or others fails it, as would a missing
            // owner bit.
            EXPECT_EQ(std::filesystem::status(made[0]).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << c.name;
            table.Text("Kowalski, Jan");
            // Left out of the sheet, yet it uses up column 1, so the 3 that follows lands in
            // column 2.
            table.Text("");
            table.Number(3);
            table.EndRow();
            table.Text("\xC5\xBC\xC3\xB3\xC5\x82w \"x\"");
            table.Text("a\nb");
            table.Number(2.5);
            table.EndRow();
            table.EndRow();  // an empty row still takes its place
            table.Text("");
            table.Text("last");
            table.EndRow();
            table.Text("five");
            table.EndRow();
            const XlsxStatus closed = table.Close();
            ASSERT_TRUE(closed.Ok()) << c.name << ": " << closed.reason;
            sheets = table.Sheets();
            // The workbook may come in several pieces, so each is appended. This has to happen
            // while the table lives, as its file is gone after the block.
            EXPECT_TRUE(table.ReadBack([&](std::span<const std::uint8_t> piece) {
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                return true;
            })) << c.name;
        }
        EXPECT_TRUE(TableFiles(dir.path()).empty()) << c.name << ": the library's file stays behind";
        EXPECT_EQ(sheets, 3) << c.name;
        const auto file = dir.path() / "read.xlsx";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the reader script opens the file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const auto read = quillet::testing::Run(Quote(QUILLET_TEST_PYTHON) + " " + Script("read_xlsx_openpyxl.py") + " " +
                              Quote(file.string()));
        ASSERT_EQ(read.status, 0) << c.name << ": openpyxl refused the workbook";
        // Only the title rows use this letter. Data texts are expected as "s" in both passes, so
        // bold must not spread to them.
        const std::string t = c.bold ? "b" : "s";
        const std::string titles = "0\t0\t" + t + "\t\"Name\"\n0\t2\t" + t + "\t\"Count\"\n";
        // Each cell is a line of row, column, type and value, with the titles in row 0. The third
        // data row is empty and opens "Tab 2" as its row 1, printing nothing, so "last" is found
        // at row 2, column 1.
        EXPECT_EQ(read.out, "sheet\tTab\n" + titles +
                                "1\t0\ts\t\"Kowalski, Jan\"\n"
                                "1\t2\tn\t3.0\n"
                                "2\t0\ts\t\"\xC5\xBC\xC3\xB3\xC5\x82w \\\"x\\\"\"\n"
                                "2\t1\ts\t\"a\\nb\"\n"
                                "2\t2\tn\t2.5\n"
                                "sheet\tTab 2\n" + titles +
                                "2\t1\ts\t\"last\"\n"
                                "sheet\tTab 3\n" + titles +
                                "1\t0\ts\t\"five\"\n")
            << c.name;
    }
}

TEST(XlsxTable, FailuresAreValuesAndTheFirstIsKept) {
    if (!kXlsxAvailable) {
        XlsxTable table({});
        EXPECT_EQ(table.Status().error, XlsxError::Unavailable);
        EXPECT_EQ(table.Status().reason, "this build cannot write .xlsx workbooks");
        table.Text("x");
        table.EndRow();
        EXPECT_EQ(table.Close().error, XlsxError::Unavailable);
        EXPECT_FALSE(table.ReadBack([](std::span<const std::uint8_t>) { return true; }));
        // The cases below need a build that can open a workbook.
        return;
    }
    TempFolder dir;
    {
        XlsxTableOptions options;
        options.folder = dir.path() / "no such folder";
        XlsxTable table(options);
        EXPECT_EQ(table.Status().error, XlsxError::NoScratch);
        EXPECT_EQ(table.Status().systemError, ENOENT);
        table.Text("x");
        // Close repeats the error from construction, even after a cell was offered in between.
        EXPECT_EQ(table.Close().error, XlsxError::NoScratch);
        EXPECT_FALSE(table.ReadBack([](std::span<const std::uint8_t>) { return true; }));
    }
    {
        XlsxTableOptions options;
        options.folder = dir.path();
        options.sheetName = "Per: month";  // Excel refuses a colon in a worksheet's name
        XlsxTable table(options);
        // The name is refused during construction, before any cell is written, and no worksheet is
        // counted.
        EXPECT_EQ(table.Status().error, XlsxError::Write);
        EXPECT_FALSE(table.Status().reason.empty());
        EXPECT_EQ(table.Close().error, XlsxError::Write);
        EXPECT_EQ(table.Sheets(), 0);
    }
    {
        XlsxTableOptions options;
        options.folder = dir.path();
        XlsxTable table(options);
        ASSERT_TRUE(table.Status().Ok());
        table.Text(std::string(40000, 'x'));  // past a cell's 32,767 characters
        // A copy, so the second oversized text cannot change what the final status is compared
        // with.
        const XlsxStatus first = table.Status();
        EXPECT_EQ(first.error, XlsxError::Write);
        table.Text(std::string(40000, 'y'));
        table.EndRow();
        const XlsxStatus closed = table.Close();
        EXPECT_EQ(closed.error, XlsxError::Write);
        EXPECT_EQ(closed.reason, first.reason);
        bool called = false;
        // The callback would set the flag if it ran; after a failure ReadBack must return false
        // without handing over a single piece.
        EXPECT_FALSE(table.ReadBack([&](std::span<const std::uint8_t>) { return called = true; }));
        EXPECT_FALSE(called);
    }
    // Checked once the tables above are destroyed: failed ones must clean up too.
    EXPECT_TRUE(TableFiles(dir.path()).empty());
}

}  // namespace
}  // namespace quillet
