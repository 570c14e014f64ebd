// workbook.h - an Excel 97-2003 workbook of text and number cells, built in
// memory and saved as a BIFF8 "Workbook" stream in a Compound File.
//
//   Workbook book(1);                       // one sheet, "Sheet1"
//   book.RenameSheet(u"Sheet1", u"Records");
//   if (Worksheet* sheet = book.SheetByName(u"Records"))
//       if (auto cell = sheet->Cell(0, 0)) cell->SetText(u"No.");
//   SaveStatus status = book.Save("/home/a/records.xls");
//
// Ownership: the workbook owns its sheets and its shared texts; Worksheet
// pointers and CellRefs stay valid as long as the workbook lives (also when
// it is moved). A sheet holds rows 0-65535 and columns 0-255.
//
// Memory: a set cell costs 8 bytes plus its text once per distinct text (a
// number cell, 8 more for its value). A workbook of text cells alone is
// written as it always was: the number formats (cell_format.h) and their
// cell formats go into the file only when a number cell is there.
// Saving streams the sheets to the file: only the workbook globals (which
// hold the shared texts) are assembled in memory first.
#pragma once

#include "fileio/byte_sink.h"
#include "fileio/file_system.h"
#include "fileio/save_status.h"
#include "export/cell_format.h"
#include "export/shared_strings.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

inline constexpr int kSheetRows = 65536;
inline constexpr int kSheetColumns = 256;
inline constexpr std::size_t kMaxCellText = 32767;  // characters a cell holds
inline constexpr std::size_t kMaxSheetName = 31;

class Worksheet;

// One cell of a sheet; cheap to copy.
class CellRef {
public:
    // A non-empty text makes the cell a text cell (cut to kMaxCellText units,
    // never inside a surrogate pair; a lone surrogate is stored as U+FFFD, see
    // whole_characters.h); an empty text clears it.
    void SetText(std::u16string_view text);
    // Makes the cell a number cell shown in `format` (for a date, the
    // spreadsheet's day number: calendar::SpreadsheetDay).
    void SetNumber(double value, CellFormat format = CellFormat::General);
    std::u16string Text() const;
    int Row() const { return row_; }
    int Column() const { return column_; }

private:
    friend class Worksheet;
    CellRef(Worksheet* sheet, int row, int column) : sheet_(sheet), row_(row), column_(column) {}
    Worksheet* sheet_;
    int row_;
    int column_;
};

class Worksheet {
public:
    const std::u16string& Name() const { return name_; }
    // The cell at a 0-based place; none outside rows 0-65535, columns 0-255.
    std::optional<CellRef> Cell(int row, int column);
    // The text at a place; empty for a blank cell, a number cell or a place
    // outside the sheet. Meant for checks, not for loops over the sheet: it
    // searches.
    std::u16string Text(int row, int column) const;

    struct Entry {
        std::uint32_t text;  // index into the shared texts (kCleared for a cleared
                             // cell), or into the sheet's numbers for a number cell
        std::uint16_t row;
        std::uint8_t column;
        std::uint8_t kind;   // kTextCell, or kNumberCell + the CellFormat
        bool operator<(const Entry& o) const { return row != o.row ? row < o.row : column < o.column; }
        bool IsNumber() const { return kind != kTextCell; }
    };
    static constexpr std::uint32_t kCleared = 0xFFFFFFFF;
    static constexpr std::uint8_t kTextCell = 0;
    static constexpr std::uint8_t kNumberCell = 1;

private:
    friend class Workbook;
    friend class CellRef;
    friend class WorkbookStream;
    Worksheet(std::u16string name, SharedStrings* strings) : name_(std::move(name)), strings_(strings) {}
    void Set(int row, int column, std::u16string_view text);
    void SetNumber(int row, int column, double value, CellFormat format);
    // Sorts the cells by place, keeps the last setting of each, drops cleared ones.
    void Settle();

    std::u16string name_;
    SharedStrings* strings_;
    std::vector<Entry> entries_;  // in setting order until Settle()
    std::vector<double> numbers_;  // the number cells' values, by Entry::text
    bool inOrder_ = true;         // entries_ strictly ascending by place
};

class Workbook {
public:
    // `sheetCount` sheets (at least 1), named "Sheet1", "Sheet2", ...
    explicit Workbook(int sheetCount = 1);
    Workbook(Workbook&&) noexcept = default;
    Workbook& operator=(Workbook&&) noexcept = default;

    int SheetCount() const { return static_cast<int>(sheets_.size()); }
    Worksheet* SheetAt(int index);
    // Renames sheet `from`. False when there is no such sheet, or `to` is not
    // a valid name: empty, longer than 31 UTF-16 units (a name is refused,
    // never cut), holding a lone surrogate or one of : \ / ? * [ ], or
    // already another sheet's (names compare case-blind for ASCII letters, as
    // Excel does).
    bool RenameSheet(std::u16string_view from, std::u16string_view to);
    // The sheet of that name, or nullptr.
    Worksheet* SheetByName(std::u16string_view name);

    // Saves to `path`, replacing any file there only once the new one is
    // complete. On failure the old file, if any, is as it was and no partial
    // file is left; the status names the file and the reason.
    SaveStatus Save(const std::filesystem::path& path, FileSystem& fs = RealFileSystem());

    // The complete container (header, stream, directory, tables) into `out`.
    // False when `out` fails.
    bool WriteCompoundFile(ByteSink& out);
    // Only the BIFF8 "Workbook" stream into `out`, padded to 4096 bytes.
    bool WriteWorkbookStream(ByteSink& out);

private:
    std::unique_ptr<SharedStrings> strings_;
    std::vector<std::unique_ptr<Worksheet>> sheets_;
};

}  // namespace quillet
