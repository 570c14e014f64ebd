// A table as an .xlsx workbook through libxlsxwriter: see xlsx_table.h.
#include "export/xlsx_table.h"

#include "fileio/file_system.h"
#include "fileio/utf8_path.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

namespace quillet {

// Turns a stream of cells into a workbook in a scratch file that the table itself creates and
// deletes. The constructor makes that file, begins the workbook and opens the first worksheet;
// Text, Number and EndRow then move a row and column position held in Impl. Each of these passes
// through InRow first, which refuses after a failure and starts another worksheet when the current
// one is full. Library errors go through Check into one status. Close must succeed before ReadBack
// will hand out any bytes.
const bool kXlsxAvailable = true;

namespace {

// A new file of ours for the library to write, made 0600 under a random
// name (made anew when that name is taken); empty with `error` set when
// none could be made.
std::string MakeScratch(const std::filesystem::path& wanted, int& error) {
    std::error_code ec;
    const std::filesystem::path folder = wanted.empty() ? std::filesystem::temp_directory_path(ec) : wanted;
    if (ec) {
        error = ec.value();
        return {};
    }
    FileSystem& fs = RealFileSystem();
    // Only a name that is already taken leads to another try; any other error ends the search at
    // once. After 16 taken names `error` still holds EEXIST for the caller.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, "quillet-xlsx-%08x%08x.xlsx", static_cast<unsigned>(random()),
                      static_cast<unsigned>(random()));
        const std::string path = PathToUtf8(folder / name);
        FileHandle handle = -1;
        error = fs.CreateNew(path, handle);
        if (error == EEXIST) continue;
        if (error != 0) return {};
        // The mode is narrowed while the file is still empty, so no cell data is ever stored under
        // the wider bits CreateNew gives.
        fs.SetMode(handle, 0600);
        fs.Close(handle);
        return path;
    }
    return {};
}

XlsxStatus WriteFailure(lxw_error e) { return {XlsxError::Write, lxw_strerror(e), 0}; }

}  // namespace

struct XlsxTable::Impl {
    XlsxTableOptions options;
    std::string file;  // UTF-8; empty when none was made
    std::string tmpdir;
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* titleFormat = nullptr;
    std::array<lxw_format*, kCellFormats> numberFormats{};  // made when first used
    XlsxStatus status;
    bool closed = false;
    int sheets = 0;
    std::int64_t rowsInSheet = 0;  // rows ended under the current worksheet's titles
    bool inRow = false;            // a cell of the current row was written
    lxw_col_t column = 0;
    std::string cell;  // a text with the zero the library wants after it

    // Keeps the first failure only: later errors are often mere consequences and must not replace
    // the reason.
    void Check(lxw_error e) {
        if (e != LXW_NO_ERROR && status.Ok()) status = WriteFailure(e);
    }

    void NewSheet() {
        const std::string name =
            sheets == 0 ? options.sheetName : options.sheetName + " " + std::to_string(sheets + 1);
        // A name Excel refuses is said as such, not as the library's null.
        if (const lxw_error refused = workbook_validate_sheet_name(book, name.c_str()); refused != LXW_NO_ERROR) {
            Check(refused);
            return;
        }
        sheet = workbook_add_worksheet(book, name.c_str());
        if (!sheet) {
            Check(LXW_ERROR_MEMORY_MALLOC_FAILED);
            return;
        }
        // Counted before the titles are written, so a worksheet whose titles fail is still in
        // Sheets().
        ++sheets;
        rowsInSheet = 0;
        for (std::size_t c = 0; c < options.titles.size() && status.Ok(); ++c)
            Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), options.titles[c].c_str(),
                                         titleFormat));
    }

    // The row the next cell goes to, on a new worksheet when this one is full;
    // false after a failure.
    bool InRow() {
        if (!status.Ok()) return false;
        if (!inRow) {
            // Tested when a row begins, not when one ends, so a last row that just fills a
            // worksheet leaves no empty one behind. With rowsPerSheet 2, the third row finds
            // rowsInSheet at 2, and NewSheet resets it to 0 and adds "Records 2".
            if (rowsInSheet == options.rowsPerSheet) NewSheet();
            inRow = true;
        }
        return status.Ok();
    }
    // Library rows count from 0 and the titles take row 0, so the first data row, with rowsInSheet
    // 0, is row 1.
    lxw_row_t Row() const { return static_cast<lxw_row_t>(rowsInSheet + 1); }
};

XlsxTable::XlsxTable(const XlsxTableOptions& options) : m_impl(std::make_unique<Impl>()) {
    Impl& m = *m_impl;
    m.options = options;
    m.file = MakeScratch(options.folder, m.status.systemError);
    if (m.file.empty()) {
        m.status.error = XlsxError::NoScratch;
        return;
    }
    lxw_workbook_options library{};
    library.constant_memory = options.constantMemory ? LXW_TRUE : LXW_FALSE;
    if (!options.folder.empty()) {
        m.tmpdir = PathToUtf8(options.folder);
        library.tmpdir = m.tmpdir.data();
    }
    m.book = workbook_new_opt(m.file.c_str(), &library);
    if (!m.book) {
        m.status.error = XlsxError::CannotBegin;
        return;
    }
    if (options.created) {
        lxw_doc_properties properties{};
        properties.created = *options.created;
        m.Check(workbook_set_properties(m.book, &properties));
    }
    // Must come before NewSheet, which writes the titles with this format; left null, they get the
    // default look.
    if (options.boldTitles) {
        m.titleFormat = workbook_add_format(m.book);
        format_set_bold(m.titleFormat);
    }
    m.NewSheet();
}

XlsxTable::~XlsxTable() {
    Impl& m = *m_impl;
    // Close sets `book` to null, so the workbook is not freed twice. Closing writes the file,
    // hence the removal comes after it.
    if (m.book) workbook_close(m.book);  // frees the workbook whatever happened
    if (!m.file.empty()) RealFileSystem().Remove(m.file);
}

const XlsxStatus& XlsxTable::Status() const { return m_impl->status; }
int XlsxTable::Sheets() const { return m_impl->sheets; }

void XlsxTable::Text(std::string_view utf8) {
    Impl& m = *m_impl;
    if (!m.InRow()) return;
    if (!utf8.empty()) {
        m.cell.assign(utf8);
        m.Check(worksheet_write_string(m.sheet, m.Row(), m.column, m.cell.c_str(), nullptr));
    }
    // An empty text moves on too, so later cells stay under their own titles.
    ++m.column;
}

void XlsxTable::Number(double value, CellFormat format) {
    Impl& m = *m_impl;
    if (!m.InRow()) return;
    // A reference into the cache: the format made below serves every later cell of that kind.
    // General stays null, the library's default.
    lxw_format*& shown = m.numberFormats[static_cast<std::size_t>(format)];
    if (format != CellFormat::General && !shown) {
        shown = workbook_add_format(m.book);
        if (!shown) {
            m.Check(LXW_ERROR_MEMORY_MALLOC_FAILED);
            return;
        }
        format_set_num_format(shown, std::string(CellFormatCode(format)).c_str());
    }
    m.Check(worksheet_write_number(m.sheet, m.Row(), m.column, value, shown));
    ++m.column;
}

void XlsxTable::EndRow() {
    Impl& m = *m_impl;
    // Called here too because a row without cells has not been through InRow yet and may need a
    // new worksheet.
    if (!m.InRow()) return;
    ++m.rowsInSheet;
    m.inRow = false;
    m.column = 0;
}

XlsxStatus XlsxTable::Close() {
    Impl& m = *m_impl;
    if (m.closed) return m.status;
    m.closed = true;
    if (m.book) {
        // Done even after an earlier failure, since this also frees the workbook; Check then keeps
        // the older reason.
        m.Check(workbook_close(m.book));
        m.book = nullptr;
    }
    return m.status;
}

bool XlsxTable::ReadBack(const std::function<bool(std::span<const std::uint8_t>)>& piece) const {
    const Impl& m = *m_impl;
    if (!m.closed || !m.status.Ok()) return false;
    std::ifstream in(PathFromUtf8(m.file), std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count: 70000 bytes arrive as 65536 and then 4464.
        if (n > 0 && !piece({reinterpret_cast<const std::uint8_t*>(buffer.data()), n})) return false;
    }
    // A file that could not be opened skips the loop without reaching its end, and so gives false.
    return in.eof() && !in.bad();
}

}  // namespace quillet
