// A real read-only folder (POSIX permissions): the save is denied by the
// system and the old file stays.
#include "export/workbook.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet {
namespace {

using testing::TempFolder;

const std::string kUsersOldFile = "the user's old file";

using testing::Entries;
using testing::ReadText;
using testing::WriteText;

// A folder the saving user may not write. Root ignores permission bits, so
// as root the save runs in a child process that has given up root.
TEST(Save, IntoAReadOnlyFolderIsDeniedForReal) {
    TempFolder dir;
    const auto folder = dir.path() / "locked";
    std::filesystem::create_directory(folder);
    const auto target = folder / "records.xls";
    WriteText(target, kUsersOldFile);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(target.c_str(), 0644);

    auto attempt = [&]() -> int {
        Workbook book;
        book.SheetAt(0)->Cell(0, 0)->SetText(u"new");
        SaveStatus s = book.Save(target);
        if (s.Ok()) return 1;
        if (s.error != SaveError::AccessDenied) return 2;
        if (s.message.find(target.string()) == std::string::npos) return 3;
        return 0;
    };
    int outcome;
    if (::geteuid() == 0) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
            ::_exit(attempt());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
        if (outcome == 9) {
            ::chmod(folder.c_str(), 0755);
            GTEST_SKIP() << "root here may not become another user (no CAP_SETUID?), and root ignores "
                            "permission bits: no user to be denied";
        }
    } else {
        outcome = attempt();
    }
    EXPECT_EQ(outcome, 0) << "1: saved, 2: wrong error, 3: message lacks the path";
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadText(target), kUsersOldFile);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"records.xls"});
}

}  // namespace
}  // namespace quillet
