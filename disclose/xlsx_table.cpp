// records.xlsx through libxlsxwriter: see xlsx_table.h.
#include "disclose/xlsx_table.h"

#include "crypto/sha256.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillet::disclose {

const bool kXlsxAvailable = true;

namespace {

constexpr std::size_t kRowsPerSheet = 1048575;
constexpr std::time_t kCreated = 946684800;  // 2000-01-01 00:00 UTC

// libxlsxwriter writes a file: one of our own in the temporary folder,
// removed when this goes.
class ScratchFile {
public:
    ScratchFile() {
        std::array<std::uint8_t, 8> random{};
        crypto::RandomBytes(random);
        std::error_code ec;
        m_path = std::filesystem::temp_directory_path(ec) / ("quillet-records-" + crypto::ToHex(random) + ".xlsx");
        if (ec) m_path.clear();
    }
    ~ScratchFile() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove(m_path, ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

DiscloseStatus Failed(const std::string& why) { return {DiscloseError::Failed, "records.xlsx: " + why}; }

}  // namespace

DiscloseStatus XlsxOf(const std::vector<std::vector<std::string>>& table, std::vector<std::uint8_t>& out) {
    out.clear();
    ScratchFile file;
    if (file.Path().empty()) return Failed("no temporary folder");
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(file.Path().string().c_str(), &options);
    if (!book) return Failed("the workbook could not be made");
    lxw_doc_properties properties{};
    properties.created = kCreated;
    workbook_set_properties(book, &properties);
    const std::size_t rows = table.empty() ? 0 : table.size() - 1;
    lxw_error error = LXW_NO_ERROR;
    for (std::size_t first = 0, sheet = 1; error == LXW_NO_ERROR && (first < rows || sheet == 1); ++sheet) {
        const std::string name = sheet == 1 ? "Records" : "Records " + std::to_string(sheet);
        lxw_worksheet* ws = workbook_add_worksheet(book, name.c_str());
        if (!ws) {
            error = LXW_ERROR_MEMORY_MALLOC_FAILED;
            break;
        }
        const std::size_t last = std::min(rows, first + kRowsPerSheet);
        auto put = [&](lxw_row_t r, const std::vector<std::string>& cells) {
            for (std::size_t c = 0; c < cells.size() && error == LXW_NO_ERROR; ++c)
                if (!cells[c].empty())
                    error = worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
        };
        if (!table.empty()) put(0, table[0]);
        for (std::size_t i = first; i < last && error == LXW_NO_ERROR; ++i)
            put(static_cast<lxw_row_t>(i - first + 1), table[i + 1]);
        first = last;
    }
    const lxw_error closed = workbook_close(book);  // frees the workbook whatever happened
    if (error != LXW_NO_ERROR) return Failed(lxw_strerror(error));
    if (closed != LXW_NO_ERROR) return Failed(lxw_strerror(closed));
    std::ifstream in(file.Path(), std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Failed("it could not be read back");
    return {};
}

}  // namespace quillet::disclose
