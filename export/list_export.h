// list_export.h - saves the record list, as it is shown, as a workbook.
//
// The export reads the list through ListSource: the titles and the cell
// texts exactly as the list displays them. The workbook has one sheet,
// "Records": row 0 holds the titles, row r + 1 the texts of list row r. Every
// cell is a text cell; an empty text leaves its cell blank.
//
// Limits: a sheet holds 65,535 list rows after the titles; further rows are
// left out and counted in ExportResult::rowsLeftOut so that the caller can
// tell the user. Columns beyond 256 are left out. A title is cut to 259
// characters.
//
// The file is written beside the target under a temporary name and renamed
// over it only when complete, so a failed export never damages a file the user
// already had and leaves no partial file behind.
#pragma once

#include "export/file_system.h"
#include "export/save_status.h"

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

namespace quillet {

// What the export reads: the list as it is shown.
class ListSource {
public:
    virtual ~ListSource() = default;
    virtual int ColumnCount() const = 0;
    virtual std::u16string HeaderText(int column) const = 0;
    virtual std::size_t RowCount() const = 0;
    virtual std::u16string CellText(std::size_t row, int column) const = 0;
};

inline constexpr std::size_t kMaxExportRows = 65535;
inline constexpr std::size_t kMaxTitleLength = 259;
inline constexpr char16_t kExportSheetName[] = u"Records";

struct ExportResult {
    bool saved = false;
    SaveError error = SaveError::None;
    std::string message;          // UTF-8, for a person: names the file and the reason
    std::size_t rowsWritten = 0;
    std::size_t rowsLeftOut = 0;  // list rows beyond the sheet's limit
};

// Writes the workbook to `path` (at most 259 bytes in its narrow form).
// An empty list still gives a workbook with the title row; the window shows
// "No data" before it gets here.
ExportResult ExportListToWorkbook(const ListSource& list, const std::filesystem::path& path);
// The same through another FileSystem (tests give one that fails on purpose).
ExportResult ExportListToWorkbook(const ListSource& list, const std::filesystem::path& path, FileSystem& fs);

class Workbook;

// A workbook for lists longer than one sheet (the archive's), filled row by
// row: kMaxExportRows rows per sheet, each sheet with the title row, named
// "Records", "Records 2", ... The number of sheets is fixed by `expectedRows`
// (at most 255 sheets); rows beyond them are counted in rowsLeftOut. Cells
// are text cells and the save is atomic, as with ExportListToWorkbook.
class MultiSheetExport {
public:
    MultiSheetExport(std::vector<std::u16string> titles, std::size_t expectedRows);
    ~MultiSheetExport();
    MultiSheetExport(const MultiSheetExport&) = delete;
    MultiSheetExport& operator=(const MultiSheetExport&) = delete;

    void AddRow(const std::vector<std::u16string>& cells);
    ExportResult Save(const std::filesystem::path& path, FileSystem& fs = RealFileSystem());

private:
    std::unique_ptr<Workbook> book_;
    std::vector<std::u16string> titles_;
    std::size_t rows_ = 0;      // rows placed
    std::size_t leftOut_ = 0;   // rows that did not fit
};

// "<device text>_YYYYMMDD_HHMM.xls" with the device text made safe for a file
// name: path separators, characters Windows or Linux refuse in names
// (/ \ : * ? " < > |) and control characters become "_", and so does a text of
// nothing but dots. An empty device text gives "_YYYYMMDD_HHMM.xls".
std::u16string DefaultExportFileName(std::u16string_view deviceText, const std::tm& localTime);

}  // namespace quillet
