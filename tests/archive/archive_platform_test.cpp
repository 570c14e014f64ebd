// The archive on every platform, the Windows build under Wine included: the
// platform's SHA-256 (libcrypto, BCrypt) against the standard's test vectors,
// and a file made under a folder with non-ASCII letters that takes frames
// once, keeps them across a reopen and verifies.
#include "archive/archive.h"
#include "tests/support/temp_folder.h"
#include "tools/sample_frames.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillet::archive {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ArchivePlatform, Sha256MatchesTheStandardsVectors) {
    EXPECT_EQ(ToHex(Sha256(Bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ToHex(Sha256(Bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1000000, 'a');
    EXPECT_EQ(ToHex(Sha256(Bytes(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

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
