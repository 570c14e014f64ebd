// quillet.ini: one file that the archive window (date order) and the central
// archive's code (connection, station) share, read and written the same way.
#include "settings/user_settings.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quillet::calendar;

namespace quillet {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(SettingsFile, EveryPartKeepsTheOthersLinesAndReadsThemAlike) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "config" / "quillet" / "quillet.ini";  // folder not made yet
    ASSERT_EQ(WriteDateOrder(DateOrder::MonthDay, file), "");
    UserSettings central;
    std::string error;
    ASSERT_TRUE(central.Load(file, error)) << error;
    central.Set("central", "station", "desk-7");
    ASSERT_TRUE(central.Save(error)) << error;
    EXPECT_EQ(ReadDateOrder(file), DateOrder::MonthDay);
    EXPECT_EQ(ReadAll(file), "[Archive]\nDateOrder=MonthDay\n\n[central]\nstation=desk-7\n");

    // A file a person edited: other case, blanks, CRLF, comments and a
    // section nobody here knows. Both parts read it alike, and a write
    // changes its one line only.
    WriteAll(file, "; mine\r\n[other]\r\nkeep = this\r\n[ARCHIVE]\r\n  dateorder =  MonthDay  \r\n"
                   "[Central]\r\n Station = desk 9 \r\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::MonthDay);
    ASSERT_TRUE(central.Load(file, error)) << error;
    EXPECT_EQ(central.Get("central", "station"), "desk 9");
    EXPECT_EQ(central.Get("Other", "KEEP"), "this");
    ASSERT_EQ(WriteDateOrder(DateOrder::DayMonth, file), "");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    EXPECT_EQ(ReadAll(file), "; mine\n[other]\nkeep = this\n[ARCHIVE]\nDateOrder=DayMonth\n"
                             "[Central]\n Station = desk 9 \n");
}

TEST(SettingsFile, MissingOrUnknownValuesGiveTheDefault) {
    testing::TempFolder tmp;
    const auto file = tmp.path() / "quillet.ini";
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    WriteAll(file, "[Archive]\nDateOrder=YearFirst\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
    WriteAll(file, "[Archive]\nDateOrder\n");
    EXPECT_EQ(ReadDateOrder(file), DateOrder::DayMonth);
}

}  // namespace
}  // namespace quillet
