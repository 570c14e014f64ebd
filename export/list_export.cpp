/*
 * Turns rows of text into a spreadsheet file: the cells are first collected in a Workbook in
 * memory, and the target is written only by Workbook::Save at the end. ExportListToWorkbook pulls
 * titles and rows from a ListSource in one call, while MultiSheetExport is handed rows through
 * AddRow and saved afterwards, with its number of sheets settled at construction. Both keep row 0
 * for the titles, skip empty texts and test the path before saving. Save failures are reported
 * through ExportResult.
 */
#include "export/list_export.h"

#include "export/workbook.h"

#include <algorithm>
#include <cstdio>

namespace quillet {

ExportResult ExportListToWorkbook(const ListSource& list, const std::filesystem::path& path) {
    return ExportListToWorkbook(list, path, RealFileSystem());
}

ExportResult ExportListToWorkbook(const ListSource& list, const std::filesystem::path& path, FileSystem& fs) {
    ExportResult result;
    const std::size_t rows = list.RowCount();
    // With 70,000 list rows, 65,535 are written and 4,465 are reported as left out; the second
    // figure stays set even when the save fails.
    const std::size_t written = std::min(rows, kMaxExportRows);
    result.rowsLeftOut = rows - written;

    // Refuse a path that cannot be saved before the list is read at all.
    SaveStatus status;
    if (path.empty())
        status = SaveFailure(path, SaveError::EmptyPath);
    else if (path.native().size() > kMaxPathBytes)
        status = SaveFailure(path, SaveError::PathTooLong);
    if (status.Ok()) {
        Workbook book(1);
        book.RenameSheet(u"Sheet1", kExportSheetName);
        if (Worksheet* sheet = book.SheetByName(kExportSheetName)) {
            // The clamp keeps each column index inside the sheet, so the result of Cell can be
            // dereferenced without a test. A negative count exports no columns.
            const int columns = std::clamp(list.ColumnCount(), 0, kSheetColumns);
            for (int c = 0; c < columns; ++c) {
                std::u16string title = list.HeaderText(c);
                if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
                if (!title.empty()) sheet->Cell(0, c)->SetText(title);
            }
            for (std::size_t r = 0; r < written; ++r) {
                for (int c = 0; c < columns; ++c) {
                    const std::u16string text = list.CellText(r, c);
                    if (!text.empty()) sheet->Cell(static_cast<int>(r + 1), c)->SetText(text);
                }
            }
        }
        status = book.Save(path, fs);
    }
    result.saved = status.Ok();
    result.error = status.error;
    result.message = std::move(status.message);
    result.rowsWritten = result.saved ? written : 0;
    return result;
}

MultiSheetExport::MultiSheetExport(std::vector<std::u16string> titles, std::size_t expectedRows)
    : titles_(std::move(titles)) {
    // Rounds up: 65,535 expected rows need one sheet and 65,536 need two. Zero still gives one
    // sheet, so the titles have a place.
    const std::size_t wanted = std::max<std::size_t>(1, (expectedRows + kMaxExportRows - 1) / kMaxExportRows);
    book_ = std::make_unique<Workbook>(static_cast<int>(std::min<std::size_t>(wanted, 255)));
    if (titles_.size() > static_cast<std::size_t>(kSheetColumns)) titles_.resize(kSheetColumns);
    for (auto& title : titles_)
        if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
    for (int s = 0; s < book_->SheetCount(); ++s) {
        Worksheet* sheet = book_->SheetAt(s);
        std::u16string name = kExportSheetName;
        if (s > 0) {
            const std::string n = " " + std::to_string(s + 1);
            name.append(n.begin(), n.end());
        }
        const std::u16string old = sheet->Name();
        book_->RenameSheet(old, name);
        for (std::size_t c = 0; c < titles_.size(); ++c)
            if (!titles_[c].empty()) sheet->Cell(0, static_cast<int>(c))->SetText(titles_[c]);
    }
}

MultiSheetExport::~MultiSheetExport() = default;

void MultiSheetExport::AddRow(const std::vector<std::u16string>& cells) {
    // rows_ counts placed rows only, so it is also the next position: 65,535 gives sheet index 1,
    // row 1, just below that sheet's titles. Once the sheets are full it stops moving and later
    // rows only raise leftOut_.
    const std::size_t sheetIndex = rows_ / kMaxExportRows;
    if (sheetIndex >= static_cast<std::size_t>(book_->SheetCount())) {
        ++leftOut_;
        return;
    }
    Worksheet* sheet = book_->SheetAt(static_cast<int>(sheetIndex));
    const int row = static_cast<int>(rows_ % kMaxExportRows) + 1;
    // Cells without a title column are dropped; a short row leaves its remaining columns blank.
    const std::size_t columns = std::min(cells.size(), titles_.size());
    for (std::size_t c = 0; c < columns; ++c)
        if (!cells[c].empty()) sheet->Cell(row, static_cast<int>(c))->SetText(cells[c]);
    // A row of empty texts still takes up a sheet row.
    ++rows_;
}

ExportResult MultiSheetExport::Save(const std::filesystem::path& path, FileSystem& fs) {
    ExportResult result;
    SaveStatus status;
    if (path.empty())
        status = SaveFailure(path, SaveError::EmptyPath);
    else if (path.native().size() > kMaxPathBytes)
        status = SaveFailure(path, SaveError::PathTooLong);
    else
        status = book_->Save(path, fs);
    result.saved = status.Ok();
    result.error = status.error;
    result.message = std::move(status.message);
    result.rowsWritten = result.saved ? rows_ : 0;
    result.rowsLeftOut = leftOut_;
    return result;
}

std::u16string DefaultExportFileName(std::u16string_view deviceText, const std::tm& t) {
    std::u16string name(deviceText);
    for (char16_t& c : name) {
        // Covers the C0 controls, DEL and the C1 range. Each unit is replaced by one unit, so
        // "A/B:1" becomes "A_B_1".
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (control || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos) c = u'_';
    }
    if (!name.empty() && name.find_first_not_of(u'.') == std::u16string::npos)
        std::fill(name.begin(), name.end(), u'_');
    char stamp[64];
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    std::snprintf(stamp, sizeof stamp, "_%d%02d%02d_%02d%02d.xls", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    for (const char* p = stamp; *p; ++p) name.push_back(static_cast<char16_t>(*p));
    return name;
}

}  // namespace quillet
