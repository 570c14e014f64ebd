// A build without libxlsxwriter writes no workbook: every table says so
// (xlsx_table.h).
#include "export/xlsx_table.h"

namespace quillet {

// Stands in for the table with a fixed Unavailable status, set at construction and returned by
// both Status and Close; cells and rows are accepted and dropped.
const bool kXlsxAvailable = false;

struct XlsxTable::Impl {
    XlsxStatus status{XlsxError::Unavailable, "this build cannot write .xlsx workbooks", 0};
};

XlsxTable::XlsxTable(const XlsxTableOptions&) : m_impl(std::make_unique<Impl>()) {}
XlsxTable::~XlsxTable() = default;
const XlsxStatus& XlsxTable::Status() const { return m_impl->status; }
void XlsxTable::Text(std::string_view) {}
void XlsxTable::Number(double, CellFormat) {}
void XlsxTable::EndRow() {}
int XlsxTable::Sheets() const { return 0; }
XlsxStatus XlsxTable::Close() { return m_impl->status; }
// `piece` is never called, as no Close here can succeed.
bool XlsxTable::ReadBack(const std::function<bool(std::span<const std::uint8_t>)>&) const { return false; }

}  // namespace quillet
