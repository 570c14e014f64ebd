/*
 * Maps a list column to its text by copying the matching record field or building the running
 * number.
 */
#include "device/record_cells.h"

#include <string>

namespace quillet {

std::u16string RecordCellText(const Record& record, std::size_t row, int column) {
    switch (column) {
        case 0: {
            // Row 0 shows "1"; decimal digits are ASCII, so each char widens directly to one
            // UTF-16 unit.
            const std::string n = std::to_string(row + 1);
            return std::u16string(n.begin(), n.end());
        }
        case 1: return record.strDeviceID;
        case 2: return record.strRecordID;
        case 3: return record.strDate;
        case 4: return record.strTime;
        case 5: return record.strTestMode;
        case 6: return record.strAlcohol;
        default: return {};
    }
}

}  // namespace quillet
