// The archive's identity, its heads and receipts: what the file says about
// itself, and whether it still reaches a head taken before.
#include "archive/archive.h"
#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace quillet::archive {
namespace {

using test::AddAll;
using test::OpenOrFail;
using test::RunSql;
using test::TempFolder;

TEST(HeadText, WrittenWithSixtyFourDigitsAndReadWithSixtyFourOrSixteen) {
    ChainHead head;
    head.recordId = 50;
    for (std::size_t i = 0; i < head.chain.size(); ++i) head.chain[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string text = HeadText(head);
    EXPECT_EQ(text, "#50:a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

    struct Case {
        std::string text;
        bool ok;
        std::size_t digits;
    };
    const Case cases[] = {
        {text, true, 64},
        {"#50:A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF", true, 64},
        {"  #50:a0a1a2a3a4a5a6a7\n", true, 16},
        {"#50:a0a1a2a3a4a5a6a", false, 0},        // 15 digits
        {"#50:a0a1a2a3a4a5a6a7a8", false, 0},     // 18
        {"50:a0a1a2a3a4a5a6a7", false, 0},        // no #
        {"#:a0a1a2a3a4a5a6a7", false, 0},         // no id
        {"#5x:a0a1a2a3a4a5a6a7", false, 0},
        {"#-5:a0a1a2a3a4a5a6a7", false, 0},
        {"#50 a0a1a2a3a4a5a6a7", false, 0},
        {"#50:g0a1a2a3a4a5a6a7", false, 0},
        {"#99999999999999999999:a0a1a2a3a4a5a6a7", false, 0},  // past int64
    };
    for (const Case& c : cases) {
        ChainHead parsed;
        parsed.recordId = -7;
        std::size_t digits = 0;
        EXPECT_EQ(ParseHeadText(c.text, parsed, digits), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(parsed.recordId, -7) << "untouched on failure: " << c.text;
            continue;
        }
        EXPECT_EQ(digits, c.digits) << c.text;
        EXPECT_EQ(parsed.recordId, 50);
        EXPECT_TRUE(HeadMatches(parsed, digits, head.chain)) << c.text;
        Sha256Digest other = head.chain;
        other[digits == 64 ? 31 : 7] ^= 1;  // the last digit that counts
        EXPECT_FALSE(HeadMatches(parsed, digits, other)) << c.text;
        other = head.chain;
        other[8] ^= 1;  // past the 16 digits: counts only for the whole head
        EXPECT_EQ(HeadMatches(parsed, digits, other), digits == 16) << c.text;
    }
}

TEST(ArchiveIdentity, MadeWithTheFileKeptAcrossOpensAndDifferentForEveryFile) {
    TempFolder tmp;
    ArchiveId first{}, again{}, other{};
    {
        auto archive = OpenOrFail(tmp.Path() / "a.sqlite");
        ASSERT_TRUE(archive->Id(first).Ok());
    }
    {
        auto archive = OpenOrFail(tmp.Path() / "a.sqlite", OpenMode::ReadOnly);
        ASSERT_TRUE(archive->Id(again).Ok());
        EXPECT_EQ(archive->Verify().archiveId, first);
    }
    {
        auto archive = OpenOrFail(tmp.Path() / "b.sqlite");
        ASSERT_TRUE(archive->Id(other).Ok());
    }
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first, ArchiveId{});
    const std::string text = ArchiveIdText(first);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
}

TEST(ArchiveHeads, EveryDownloadKeepsTheHeadItEndedAtAndItsReceipt) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.Path() / "a.sqlite");
    std::int64_t first = 0, second = 0;
    ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"AL000001", first).Ok());
    std::int64_t added = 0;
    auto frames = MakeSampleFrames(10, "AL000001", 7);  // record numbers 7 to 16
    ASSERT_TRUE(archive->AddFrames(first, std::span(frames).first(6), added).Ok());
    // While it runs, the download's head follows its committed batches.
    std::vector<KnownHead> heads;
    ASSERT_TRUE(archive->Heads(heads).Ok());
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].head.recordId, 6);
    ASSERT_TRUE(archive->AddFrames(first, std::span(frames).subspan(4), added).Ok());  // 2 known, 4 new
    EXPECT_EQ(added, 4);
    ASSERT_TRUE(archive->EndDownload(first, DownloadEnd::Complete).Ok());

    // A second download that brings nothing new still keeps the archive's head.
    ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"AL000001", second).Ok());
    ASSERT_TRUE(archive->AddFrames(second, std::span(frames).first(3), added).Ok());
    ASSERT_TRUE(archive->EndDownload(second, DownloadEnd::LinkLost).Ok());

    std::optional<ArchivedRecord> last;
    ASSERT_TRUE(archive->RecordById(10, last).Ok());
    ASSERT_TRUE(last);
    heads.clear();
    ASSERT_TRUE(archive->Heads(heads).Ok());
    ASSERT_EQ(heads.size(), 2u);
    for (const KnownHead& h : heads) {
        EXPECT_EQ(h.head.recordId, 10);
        EXPECT_EQ(h.head.chain, last->chain);
        EXPECT_FALSE(h.takenAt.empty());
    }
    EXPECT_EQ(heads[0].downloadId, first);
    EXPECT_EQ(heads[1].downloadId, second);

    DownloadReceipt receipt;
    ASSERT_TRUE(archive->Receipt(first, receipt).Ok());
    EXPECT_EQ(receipt.received, 12);
    EXPECT_EQ(receipt.added, 10);
    EXPECT_EQ(receipt.firstNumber, 7);
    EXPECT_EQ(receipt.lastNumber, 16);
    EXPECT_EQ(receipt.instrument, u"AL000001");
    EXPECT_EQ(receipt.head, heads[0].head);
    ArchiveId id{};
    ASSERT_TRUE(archive->Id(id).Ok());
    EXPECT_EQ(receipt.archiveId, id);
    ASSERT_TRUE(archive->Receipt(second, receipt).Ok());
    EXPECT_EQ(receipt.received, 3);
    EXPECT_EQ(receipt.added, 0);
    EXPECT_EQ(receipt.firstNumber, 7);
    EXPECT_EQ(receipt.lastNumber, 9);
    EXPECT_FALSE(archive->Receipt(99, receipt).Ok());

    const VerifyResult v = archive->Verify();
    EXPECT_TRUE(v.intact) << v.reason << (v.problems.empty() ? "" : v.problems[0]);
    EXPECT_EQ(v.head, heads[0].head);
    EXPECT_EQ(v.downloadsChecked, 2);
}

TEST(ArchiveHeads, AHeadIsReachedByTheFramesNotByTheStoredChainValues) {
    TempFolder tmp;
    const auto file = tmp.Path() / "a.sqlite";
    auto archive = OpenOrFail(file);
    AddAll(*archive, MakeSampleFrames(20, "AL000001", 1));
    std::optional<ArchivedRecord> r12;
    ASSERT_TRUE(archive->RecordById(12, r12).Ok());
    const ChainHead head{12, r12->chain};

    HeadCheck check;
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;
    ChainHead shortHead{12, {}};
    std::copy_n(head.chain.begin(), 8, shortHead.chain.begin());
    ASSERT_TRUE(archive->CheckHead(shortHead, 16, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;

    // The stored chain value of a record is no part of reaching it: the
    // frames are. A forged value is found by Verify, and the head still holds.
    RunSql(file, "UPDATE record SET chain = zeroblob(32) WHERE id = 12");
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_TRUE(check.reached) << check.why;

    // A frame changed before the head moves every value after it.
    RunSql(file, "UPDATE record SET archived_at = '2020-01-01T00:00:00.000Z' WHERE id = 3");
    ASSERT_TRUE(archive->CheckHead(head, 64, check).Ok());
    EXPECT_FALSE(check.reached);
    EXPECT_NE(check.why.find("record #12 now has the chain value"), std::string::npos) << check.why;

    const std::vector<HeadToCheck> many = {{{25, head.chain}, 64}, {{0, {}}, 64}, {{12, head.chain}, 64}};
    std::vector<HeadCheck> results;
    ASSERT_TRUE(archive->CheckHeads(many, results).Ok());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].reached);
    EXPECT_EQ(results[0].why, "the archive holds no record #25 (its last record is #20): records were removed "
                              "from its end, or it is another archive");
    EXPECT_TRUE(results[1].reached) << "every archive starts from the empty head";
    EXPECT_FALSE(results[2].reached);
}

}  // namespace
}  // namespace quillet::archive
