// xlsx_table.h - a table written as an Excel workbook (.xlsx) through
// libxlsxwriter (Debian libxlsxwriter-dev): the one place the project drives
// that library, for the archive's record export, the statistics tables and
// the disclosure package's records.xlsx.
//
//   XlsxTable table({.sheetName = "Records", .titles = titles});
//   if (!table.Status().Ok()) ...;               // no workbook could be begun
//   for (each row) { table.Text(a); table.Number(n); table.EndRow(); }
//   XlsxStatus done = table.Close();             // the first failure, if any
//   table.ReadBack([&](std::span<const std::uint8_t> piece) { return Write(piece); });
//
// - libxlsxwriter writes its file itself, by name. The table makes that file
//   (a private one, mode 0600, that nobody reads half-made) in the folder the
//   options name, or in the system's temporary folder, and removes it when
//   the table goes; the caller reads the finished workbook back and saves it
//   where it belongs, through fileio like every other save.
// - Every worksheet starts with the title row, one holds kXlsxRowsPerSheet
//   rows under it (Excel's limit), and further rows start the next worksheet,
//   named "<sheetName> 2", "<sheetName> 3", ...
// - Cells are filled left to right; an empty text leaves its cell empty.
// - In constant-memory mode (the default) each row goes to the file as it is
//   written, so a million rows take little memory; such a workbook keeps its
//   texts in the cells instead of a shared table. Constant memory keeps its
//   own temporary files in the options' folder, else the system's.
// - Failures are values (XlsxStatus) with libxlsxwriter's own words as the
//   reason; the caller says which file. After a failure, further cells are
//   not written, and Close reports that first failure.
// - A build without libxlsxwriter (the Windows cross build) has
//   xlsx_table_none.cpp: kXlsxAvailable is false and every table's Status()
//   is XlsxError::Unavailable.
#pragma once

#include "export/cell_format.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Whether this build writes .xlsx workbooks.
extern const bool kXlsxAvailable;

// Rows a worksheet holds under its title row.
inline constexpr std::int64_t kXlsxRowsPerSheet = 1048575;

enum class XlsxError {
    None,
    Unavailable,  // the build has no libxlsxwriter
    NoScratch,    // the file the library writes could not be made (`systemError` says why)
    CannotBegin,  // libxlsxwriter could not begin the workbook
    Write,        // a cell, a worksheet or the closing failed (`reason`)
};

struct XlsxStatus {
    XlsxError error = XlsxError::None;
    std::string reason;   // UTF-8: libxlsxwriter's words for a Write failure; for
                          // Unavailable, "this build cannot write .xlsx workbooks"
    int systemError = 0;  // the errno value of a NoScratch failure
    bool Ok() const { return error == XlsxError::None; }
};

struct XlsxTableOptions {
    std::string sheetName = "Sheet1";  // UTF-8; the first worksheet's name
    std::vector<std::string> titles;   // UTF-8; the title row of every worksheet
    bool boldTitles = false;
    bool constantMemory = true;
    std::optional<std::time_t> created;  // the creation time the workbook states; none: now
    std::filesystem::path folder;        // where the workbook is made; empty: the temporary folder
    std::int64_t rowsPerSheet = kXlsxRowsPerSheet;  // fewer only in tests
};

class XlsxTable {
public:
    explicit XlsxTable(const XlsxTableOptions& options);
    ~XlsxTable();  // closes a workbook still open and removes its file
    XlsxTable(const XlsxTable&) = delete;
    XlsxTable& operator=(const XlsxTable&) = delete;

    // Not Ok when no workbook could be begun; the first failure since.
    const XlsxStatus& Status() const;

    // The next cell of the current row: a text, or a number shown in
    // `format` (cell_format.h; a date as the spreadsheet's day number).
    void Text(std::string_view utf8);
    void Number(double value, CellFormat format = CellFormat::General);
    // Ends the current row (with no cell written, an empty row).
    void EndRow();

    // Worksheets begun so far.
    int Sheets() const;

    // Finishes the workbook: the first failure of any write or of the
    // closing itself. Once only.
    XlsxStatus Close();

    // The finished workbook's bytes, a piece at a time, after a Close that
    // succeeded; false when the file could not be read or `piece` returned
    // false.
    bool ReadBack(const std::function<bool(std::span<const std::uint8_t>)>& piece) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet
