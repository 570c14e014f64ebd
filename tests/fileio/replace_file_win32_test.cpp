// Replacing a file the user already has, on Windows: a file with the
// read-only attribute is refused (also for an administrator, who could clear
// it) and keeps its contents. Permission bits and symbolic links are POSIX
// matters: those tests are recorded as skipped, with the reason.
#include "fileio/atomic_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quillet {
namespace {

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReplaceFileTest, ReadOnlyFileIsRefusedAndNamed) {
    testing::TempFolder dir("quillet-fileio-");
    const auto target = dir.path() / "records.xls";
    std::ofstream(target, std::ios::binary) << "old";
    std::filesystem::permissions(target, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    const SaveStatus s = ReplaceFile(target, "new");
    EXPECT_EQ(s.error, SaveError::ReadOnly) << s.message;
    EXPECT_NE(s.message.find("read-only"), std::string::npos) << s.message;
    EXPECT_EQ(Read(target), "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

    EXPECT_TRUE(ReplaceFile(target, "new").Ok());
    EXPECT_EQ(Read(target), "new");
}

TEST(ReplaceFileTest, ReplacementKeepsThePermissionBits) {
    GTEST_SKIP() << "Windows files have a read-only attribute, not permission bits";
}

TEST(ReplaceFileTest, SymbolicLinkStaysALinkToTheNewContents) {
    GTEST_SKIP() << "symbolic links need a privilege on Windows that users do not have";
}

}  // namespace
}  // namespace quillet
