#include "archive/statistics_export.h"

#include "archive/archive.h"
#include "export/csv_writer.h"
#include "export/xlsx_table.h"
#include "fileio/output_file.h"

#include <span>

namespace quillet::archive {
namespace {

// A worksheet name Excel accepts: at most 31 characters, none of []:*?/\.
std::string SheetName(const std::u16string& name) {
    std::u16string cleaned;
    for (char16_t c : name) {
        if (cleaned.size() == 31) break;
        // A forbidden character becomes a space, so "a/b" gives "a b" and the length is unchanged.
        cleaned.push_back(std::u16string_view(u"[]:*?/\\").find(c) == std::u16string_view::npos ? c : u' ');
    }
    return cleaned.empty() ? std::string("Statistics") : Utf8Text(cleaned);
}

// The workbook is built by export/xlsx_table.h in a private temporary
// file, then its bytes replace the target through fileio like every other
// save. Counts and shares go in as numbers, the titles in bold.
SaveStatus SaveXlsx(const StatisticsTable& table, const std::filesystem::path& target) {
    XlsxTableOptions options;
    options.sheetName = SheetName(table.name);
    for (const std::u16string& title : table.titles) options.titles.push_back(Utf8Text(title));
    options.boldTitles = true;
    options.constantMemory = false;
    XlsxTable book(options);
    for (const auto& row : table.rows) {
        for (const TableCell& cell : row) {
            if (cell.number) book.Number(*cell.number, cell.format);
            else book.Text(Utf8Text(cell.text));
        }
        book.EndRow();
    }
    const XlsxStatus closed = book.Close();
    switch (closed.error) {
        case XlsxError::None: break;
        case XlsxError::NoScratch: return SaveFailure(target, SaveError::IoError, closed.systemError);
        case XlsxError::Write: {
            SaveStatus s = SaveFailure(target, SaveError::IoError);
            s.message += " (" + closed.reason + ")";
            return s;
        }
        case XlsxError::Unavailable:
        case XlsxError::CannotBegin: return SaveFailure(target, SaveError::IoError);
    }
    std::string bytes;
    if (!book.ReadBack([&](std::span<const std::uint8_t> piece) {
            bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        }))
        return SaveFailure(target, SaveError::IoError);
    return SaveFile(target, bytes);
}

}  // namespace

std::string TableCsv(const StatisticsTable& table) {
    CsvWriter csv;
    for (const std::u16string& title : table.titles) csv.Field(Utf8Text(title));
    csv.EndRow();
    for (const auto& row : table.rows) {
        for (const TableCell& cell : row) csv.Field(Utf8Text(cell.text));
        csv.EndRow();
    }
    return csv.Take();
}

SaveStatus SaveTable(const StatisticsTable& table, TableFormat format, const std::filesystem::path& target) {
    if (format == TableFormat::Csv) return SaveFile(target, TableCsv(table));
    // Refused before the workbook is built: a read-only target, a missing folder.
    if (SaveStatus probe = ProbeSave(target); !probe.Ok()) return probe;
    return SaveXlsx(table, target);
}

}  // namespace quillet::archive
