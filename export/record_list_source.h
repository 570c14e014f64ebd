// record_list_source.h - the downloaded records seen as the list shows them.
//
// For exports made without the window (quillet-cli --xls): the titles are
// given by the caller (looked up in the language in force), the cell texts
// come from the same rule the list uses (RecordCellText). The records and
// titles are borrowed and must outlive the source.
#pragma once

#include "device/record.h"
#include "export/list_export.h"

#include <string>
#include <vector>

namespace quillet {

class RecordListSource final : public ListSource {
public:
    RecordListSource(const std::vector<Record>& records, const std::vector<std::u16string>& titles)
        : records_(records), titles_(titles) {}
    int ColumnCount() const override { return static_cast<int>(titles_.size()); }
    std::u16string HeaderText(int column) const override;
    std::size_t RowCount() const override { return records_.size(); }
    std::u16string CellText(std::size_t row, int column) const override;

private:
    const std::vector<Record>& records_;
    const std::vector<std::u16string>& titles_;
};

}  // namespace quillet
