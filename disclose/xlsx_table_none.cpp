// records.xlsx in a build without libxlsxwriter: there is none (xlsx_table.h).
#include "disclose/xlsx_table.h"

namespace quillet::disclose {

const bool kXlsxAvailable = false;

DiscloseStatus XlsxOf(const std::vector<std::vector<std::string>>&, std::vector<std::uint8_t>&) {
    return {DiscloseError::Failed, "this build cannot write .xlsx workbooks"};
}

}  // namespace quillet::disclose
