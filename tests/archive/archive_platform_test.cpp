// The archive on every platform, the Windows build under Wine included: a
// file made under a folder with non-ASCII letters that takes frames once,
// keeps them across a reopen and verifies.
#include "archive/archive.h"
#include "tests/support/temp_folder.h"
#include "tools/sample_frames.h"

#include <gtest/gtest.h>

namespace quillet::archive {
namespace {

TEST(ArchivePlatform, FramesAreKeptOnceAcrossAReopenAndVerify) {
    testing::TempFolder dir("quillet-archive-");
    const std::filesystem::path file = dir.path() / u8"Archiwum – Prüfung" / "archive.sqlite";
    const std::vector<FrameBytes> frames = MakeControlByteFrames(40, "WIN00001");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ArchiveStatus status;
        std::unique_ptr<Archive> archive = Archive::Open(file, OpenMode::ReadWrite, status);
        ASSERT_TRUE(status.Ok()) << status.message;
        std::int64_t download = 0, added = -1;
        ASSERT_TRUE(archive->BeginDownload(u"COM1", u"WIN00001", download).Ok());
        ASSERT_TRUE(archive->AddFrames(download, frames, added).Ok());
        EXPECT_EQ(added, pass == 0 ? 40 : 0);
        ASSERT_TRUE(archive->EndDownload(download, DownloadEnd::Complete).Ok());
        const VerifyResult verified = archive->Verify();
        EXPECT_TRUE(verified.intact) << verified.reason;
        EXPECT_EQ(verified.checked, 40);
    }
}

}  // namespace
}  // namespace quillet::archive
