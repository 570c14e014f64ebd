// Replacing a file the user already has: what was protected stays protected.
// A read-only file is refused (also for root, who could write it), a private
// file stays private, and a symbolic link stays a link to the new contents.
#include "fileio/atomic_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
    }
    static void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static unsigned Mode(const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::vector<std::string> Entries(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testing::TempFolder folder_{"quillet-fileio-"};
    std::filesystem::path dir_;
};

TEST_F(ReplaceFileTest, ReadOnlyFileIsRefusedAndNamedEvenForRoot) {
    // None of these modes has a write bit for owner, group or others.
    for (unsigned mode : {0444u, 0400u, 0040u}) {
        const auto target = dir_ / "records.xls";
        Write(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const SaveStatus s = ReplaceFile(target, "new");
        EXPECT_EQ(s.error, SaveError::ReadOnly) << std::oct << mode;
        EXPECT_NE(s.message.find("\"" + target.string() + "\""), std::string::npos) << s.message;
        EXPECT_NE(s.message.find("read-only"), std::string::npos) << s.message;
        EXPECT_EQ(Read(target), "old");
        // The refusal must leave the mode alone too, so this is checked before the bits are
        // loosened for removal.
        EXPECT_EQ(Mode(target), mode);
        EXPECT_EQ(Entries(dir_), std::vector<std::string>{"records.xls"});
        ::chmod(target.c_str(), 0644);
        std::filesystem::remove(target);
    }
}

TEST_F(ReplaceFileTest, ReplacementKeepsThePermissionBits) {
    const auto target = dir_ / "records.xls";
    for (unsigned mode : {0600u, 0640u, 0664u, 0755u}) {
        // Each mode in the list lets the owner write, so this can overwrite the file left by the
        // previous round.
        Write(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(ReplaceFile(target, "new").Ok());
        EXPECT_EQ(Read(target), "new");
        EXPECT_EQ(Mode(target), mode) << std::oct << mode;
    }
    // A new file: what any new document gets, 0666 less the umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(ReplaceFile(dir_ / "fresh.xls", "new").Ok());
    // The umask can be read only by setting it, hence the set and restore above. A mask of 022
    // gives 0644.
    EXPECT_EQ(Mode(dir_ / "fresh.xls"), 0666u & ~static_cast<unsigned>(mask));
}

TEST_F(ReplaceFileTest, SymbolicLinkStaysALinkToTheNewContents) {
    std::filesystem::create_directory(dir_ / "real");
    const auto real = dir_ / "real" / "records.xls";
    Write(real, "old");
    ::chmod(real.c_str(), 0600);
    const auto link = dir_ / "records.xls";
    // A relative target is resolved from the link's own folder, not from the working directory.
    std::filesystem::create_symlink("real/records.xls", link);  // relative, as people make them
    const auto chain = dir_ / "chain.xls";
    std::filesystem::create_symlink(link, chain);

    // Two links must be followed here: chain.xls to records.xls to real/records.xls. A rename onto
    // either link's own path would replace the link with a plain file.
    ASSERT_TRUE(ReplaceFile(chain, "new").Ok());
    EXPECT_TRUE(std::filesystem::is_symlink(chain));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Read(real), "new");
    // The mode is taken from the file at the end of the chain.
    EXPECT_EQ(Mode(real), 0600u);
    EXPECT_EQ(Entries(dir_ / "real"), std::vector<std::string>{"records.xls"});  // no temporary file left

    // A link to a file not there yet creates that file; a read-only file
    // behind a link is refused under the link's name.
    const auto dangling = dir_ / "later.xls";
    std::filesystem::create_symlink(dir_ / "real" / "later.xls", dangling);
    ASSERT_TRUE(ReplaceFile(dangling, "first").Ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(Read(dir_ / "real" / "later.xls"), "first");
    ::chmod(real.c_str(), 0444);
    const SaveStatus s = ReplaceFile(link, "newer");
    EXPECT_EQ(s.error, SaveError::ReadOnly);
    // The link's path is not part of the real file's path, which has "real" in between, so a
    // message naming just the real file would fail.
    EXPECT_NE(s.message.find(link.string()), std::string::npos) << s.message;
    EXPECT_EQ(Read(real), "new");
}

TEST_F(ReplaceFileTest, LinkCycleFailsWithoutWriting) {
    // A link may be made before its target exists, which lets the two point at each other.
    std::filesystem::create_symlink(dir_ / "b", dir_ / "a");
    std::filesystem::create_symlink(dir_ / "a", dir_ / "b");
    const SaveStatus s = ReplaceFile(dir_ / "a", "new");
    EXPECT_FALSE(s.Ok());
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "a"));
    // Both links remain and no temporary file was added. The extra parentheses keep the macro from
    // splitting its arguments at the comma in the braces.
    EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quillet
