/*
 * Checks how RecordCellText turns a row and column into list text: column 0 is the zero-based row
 * plus one, so row 9 shows "10", and the next six take Record fields.
 */
#include "device/record_cells.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(RecordCellText, ShowsNumberAndSixFieldsAndNothingElse) {
    Record r;
    r.strDeviceID = u"ID";
    r.strRecordID = u"000007";
    r.strDate = u"01/02/2025";
    r.strTime = u"10:11";
    r.strTestMode = u"Active";
    r.strAlcohol = u"0.00";
    // Fields the list never shows, even when a record holds them.
    r.strPosition = r.strPlate = r.strLicense = r.strPoliceID = r.strDepartment = r.strName =
        r.strAddress = u"hidden";

    const std::u16string want[kListColumnCount] = {u"10", u"ID", u"000007", u"01/02/2025", u"10:11",
                                                   u"Active", u"0.00"};
    for (int c = 0; c < static_cast<int>(kListColumnCount); ++c)
        EXPECT_EQ(RecordCellText(r, 9, c), want[c]) << "column " << c;
    EXPECT_EQ(RecordCellText(r, 0, 0), u"1");
    // Columns outside the list, on either side, give an empty text.
    EXPECT_EQ(RecordCellText(r, 0, 14), u"");
    EXPECT_EQ(RecordCellText(r, 0, -1), u"");
}

}  // namespace
}  // namespace quillet
