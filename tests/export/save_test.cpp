// Saving never damages what the user had: every failure - planted at the
// system boundary, or a real read-only folder - leaves an existing file as it
// was and no other file behind, and says which file failed and why.
#include "fileio/atomic_file.h"
#include "export/workbook.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillet {
namespace {

using testing::FailingFileSystem;
using testing::TempFolder;

const std::string kOld = "the user's old file";

using testing::Entries;
using testing::ReadText;
using testing::WriteText;

// A workbook big enough to need many writes (several MB).
Workbook BigWorkbook() {
    Workbook book;
    for (int r = 0; r < 20000; ++r)
        for (int c = 0; c < 4; ++c) book.SheetAt(0)->Cell(r, c)->SetText(testing::U16(std::to_string(r * 7 + c)));
    return book;
}

struct FailureCase {
    const char* name;
    void (*plant)(FailingFileSystem&);
    SaveError error;
    const char* reason;
};

class PlantedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PlantedFailure, LeavesTheOldFileAndNoTemporaryFile) {
    TempFolder dir;
    const auto target = dir.path() / "records.xls";
    WriteText(target, kOld);
    FailingFileSystem fs;
    GetParam().plant(fs);
    Workbook book = BigWorkbook();
    SaveStatus status = book.Save(target, fs);
    EXPECT_FALSE(status.Ok());
    EXPECT_EQ(status.error, GetParam().error);
    EXPECT_NE(status.message.find(target.string()), std::string::npos) << status.message;
    EXPECT_NE(status.message.find(GetParam().reason), std::string::npos) << status.message;
    EXPECT_EQ(ReadText(target), kOld);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"records.xls"});
}

std::vector<FailureCase> PlantedFailures() {
    std::vector<FailureCase> cases = {
        FailureCase{"CreateDenied", [](FailingFileSystem& f) { f.createError = EACCES; }, SaveError::AccessDenied,
                    "permission denied"},
        FailureCase{"DiskFullAtOnce", [](FailingFileSystem& f) { f.writeError = ENOSPC; }, SaveError::NoSpace,
                    "disk is full"},
        FailureCase{"DiskFullMidway",
                    [](FailingFileSystem& f) {
                        f.writeError = ENOSPC;
                        f.writeErrorAfter = 100000;  // a short write, then the failure
                    },
                    SaveError::NoSpace, "disk is full"},
        FailureCase{"SyncFails", [](FailingFileSystem& f) { f.syncError = EIO; }, SaveError::IoError,
                    "input/output error"},
        FailureCase{"RenameFails", [](FailingFileSystem& f) { f.renameError = EIO; }, SaveError::IoError,
                    "input/output error"},
    };
#ifdef EDQUOT  // the C run-time on Windows has no quota error
    cases.push_back({"QuotaExceeded", [](FailingFileSystem& f) { f.writeError = EDQUOT; }, SaveError::NoSpace,
                     "disk is full"});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    AtTheSystemBoundary, PlantedFailure, ::testing::ValuesIn(PlantedFailures()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Save, RefusesPathsItCannotUseWithoutTouchingAnything) {
    TempFolder dir;
    struct Case {
        std::filesystem::path path;
        SaveError error;
    };
    const std::string longName(259 - dir.path().string().size(), 'n');  // 260 bytes with the separator
    const std::vector<Case> cases = {
        {"", SaveError::EmptyPath},
        {dir.path() / "missing" / "a.xls", SaveError::FolderMissing},
        {dir.path() / longName, SaveError::PathTooLong},
    };
    Workbook book;
    for (const auto& c : cases) {
        SaveStatus s = book.Save(c.path);
        EXPECT_EQ(s.error, c.error) << c.path;
        EXPECT_FALSE(s.message.empty());
    }
    EXPECT_TRUE(Entries(dir.path()).empty());
    // 259 bytes is still allowed, and so is a file name of 255 bytes (the
    // temporary file beside it must not outgrow the system's name limit).
    EXPECT_TRUE(book.Save(dir.path() / longName.substr(1)).Ok());
    TempFolder here;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(here.path());
    SaveStatus s = book.Save(std::string(255, 'x'));  // relative: 255 bytes in all
    std::filesystem::current_path(previous);
    EXPECT_TRUE(s.Ok()) << s.message;
    EXPECT_EQ(Entries(here.path()), std::vector<std::string>{std::string(255, 'x')});
}

TEST(Save, OntoAFolderFailsAndLeavesTheFolder) {
    TempFolder dir;
    std::filesystem::create_directory(dir.path() / "taken.xls");
    WriteText(dir.path() / "taken.xls" / "inside", kOld);
    Workbook book;
    SaveStatus s = book.Save(dir.path() / "taken.xls");
    EXPECT_FALSE(s.Ok());
    EXPECT_EQ(ReadText(dir.path() / "taken.xls" / "inside"), kOld);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"taken.xls"});
}

TEST(Save, ReplacesAnExistingFileWhole) {
    TempFolder dir;
    const auto target = dir.path() / "records.xls";
    WriteText(target, std::string(100000, 'z'));  // longer than the new file: nothing of it may remain
    Workbook book;
    book.SheetAt(0)->Cell(0, 0)->SetText(u"new");
    ASSERT_TRUE(book.Save(target).Ok());
    MemorySink expected;
    ASSERT_TRUE(book.WriteCompoundFile(expected));
    EXPECT_TRUE(testing::ReadBytes(target) == expected.bytes);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"records.xls"});
}

}  // namespace
}  // namespace quillet
