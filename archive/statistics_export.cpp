#include "archive/statistics_export.h"

#include "archive/archive.h"
#include "fileio/output_file.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace quillet::archive {
namespace {

void AppendCsvField(std::string& line, const std::u16string& cell) {
    const std::string text = Utf8Text(cell);
    if (text.find_first_of("\",\r\n") == std::string::npos) {
        line += text;
        return;
    }
    line += '"';
    for (char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

void AppendCsvLine(std::string& out, const std::vector<std::u16string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) out += ',';
        AppendCsvField(out, cells[c]);
    }
    out += "\r\n";
}

// A worksheet name Excel accepts: at most 31 characters, none of []:*?/\.
std::string SheetName(const std::u16string& name) {
    std::u16string cleaned;
    for (char16_t c : name) {
        if (cleaned.size() == 31) break;
        cleaned.push_back(std::u16string_view(u"[]:*?/\\").find(c) == std::u16string_view::npos ? c : u' ');
    }
    return cleaned.empty() ? std::string("Statistics") : Utf8Text(cleaned);
}

// The workbook is built in a private temporary file by libxlsxwriter, then
// its bytes replace the target through fileio like every other save.
SaveStatus SaveXlsx(const StatisticsTable& table, const std::filesystem::path& target) {
    std::error_code ec;
    std::random_device random;
    char name[48];
    std::snprintf(name, sizeof name, "quillet-table-%08x.xlsx", static_cast<unsigned>(random()));
    const std::filesystem::path scratch = std::filesystem::temp_directory_path(ec) / name;
    if (ec) return SaveFailure(target, SaveError::IoError, ec.value());
    struct Remove {
        std::filesystem::path file;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } remove{scratch};

    lxw_workbook* book = workbook_new(scratch.string().c_str());
    if (!book) return SaveFailure(target, SaveError::IoError);
    lxw_worksheet* sheet = workbook_add_worksheet(book, SheetName(table.name).c_str());
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_error failed = LXW_NO_ERROR;
    auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR && failed == LXW_NO_ERROR) failed = e;
    };
    for (std::size_t c = 0; c < table.titles.size(); ++c)
        check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), Utf8Text(table.titles[c]).c_str(), bold));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
            const TableCell& cell = table.rows[r][c];
            const auto column = static_cast<lxw_col_t>(c);
            if (cell.number) check(worksheet_write_number(sheet, row, column, *cell.number, nullptr));
            else if (!cell.text.empty())
                check(worksheet_write_string(sheet, row, column, Utf8Text(cell.text).c_str(), nullptr));
        }
    }
    check(workbook_close(book));
    if (failed != LXW_NO_ERROR) {
        SaveStatus s = SaveFailure(target, SaveError::IoError);
        s.message += std::string(" (") + lxw_strerror(failed) + ")";
        return s;
    }
    std::ifstream in(scratch, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return SaveFailure(target, SaveError::IoError);
    return SaveFile(target, bytes);
}

}  // namespace

std::string TableCsv(const StatisticsTable& table) {
    std::string out = "\xEF\xBB\xBF";
    AppendCsvLine(out, table.titles);
    for (const auto& row : table.rows) {
        std::vector<std::u16string> texts;
        for (const TableCell& cell : row) texts.push_back(cell.text);
        AppendCsvLine(out, texts);
    }
    return out;
}

SaveStatus SaveTable(const StatisticsTable& table, TableFormat format, const std::filesystem::path& target) {
    if (format == TableFormat::Csv) return SaveFile(target, TableCsv(table));
    // Refused before the workbook is built: a read-only target, a missing folder.
    if (SaveStatus probe = ProbeSave(target); !probe.Ok()) return probe;
    return SaveXlsx(table, target);
}

}  // namespace quillet::archive
