// records.xlsx: see xlsx_table.h.
#include "disclose/xlsx_table.h"

#include <ctime>
#include <span>

namespace quillet::disclose {
namespace {

// Writes a table of strings as a workbook whose first row gives the titles, closes it and reads
// the finished bytes back into the caller's vector, turning workbook errors into a disclosure
// status.
constexpr std::time_t kCreated = 946684800;  // 2000-01-01 00:00 UTC

DiscloseStatus Failed(const std::string& why) { return {DiscloseError::Failed, "records.xlsx: " + why}; }

}  // namespace

DiscloseStatus XlsxOf(const std::vector<std::vector<std::string>>& table, std::vector<std::uint8_t>& out) {
    out.clear();
    XlsxTableOptions options;
    options.sheetName = "Records";
    if (!table.empty()) options.titles = table.front();
    options.created = kCreated;
    XlsxTable book(options);
    // Row 0 already went into the titles. A bad status ends the loop, and Close's result decides
    // what is reported.
    for (std::size_t r = 1; r < table.size() && book.Status().Ok(); ++r) {
        for (const std::string& cell : table[r]) book.Text(cell);
        book.EndRow();
    }
    const XlsxStatus closed = book.Close();
    switch (closed.error) {
        case XlsxError::None: break;
        case XlsxError::Unavailable: return {DiscloseError::Failed, closed.reason};
        case XlsxError::NoScratch: return Failed("no temporary folder");
        case XlsxError::CannotBegin: return Failed("the workbook could not be made");
        case XlsxError::Write: return Failed(closed.reason);
    }
    // Pieces are appended as they come, so after a failure out may hold part of a workbook;
    // callers must go by the status.
    if (!book.ReadBack([&](std::span<const std::uint8_t> piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
        }))
        return Failed("it could not be read back");
    return {};
}

}  // namespace quillet::disclose
