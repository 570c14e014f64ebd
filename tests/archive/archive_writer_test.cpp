// The writer's thread: frames handed in on one thread are committed in
// batches on another, downloads are recorded, failures are reported once and
// never stop the caller, and several writers share one file.
#include "archive/archive_writer.h"
#include "archive_test_support.h"
#include "device/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace quillet::archive {
namespace {

using test::OpenOrFail;
using test::TempFolder;

std::int64_t CountIn(const std::filesystem::path& file) {
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::int64_t n = -1;
    if (archive) {
        EXPECT_TRUE(archive->Count({}, n).Ok());
    }
    return n;
}

TEST(ArchiveWriter, FramesFromAnotherThreadAreCommittedAndCounted) {
    TempFolder tmp;
    const auto file = tmp.Path() / "a.sqlite";
    std::atomic<std::int64_t> lastCommitted{0};
    {
        ArchiveWriter writer(file, {.onCommitted = [&](std::int64_t id) { lastCommitted = id; }});
        writer.BeginDownload(u"COM1 /dev/ttyUSB0", u"AL000001");
        const auto frames = MakeSampleFrames(1200, "AL000001");
        std::thread reader([&] {
            for (const auto& f : frames) writer.FrameReceived(f);
            for (std::size_t i = 0; i < 100; ++i) writer.FrameReceived(frames[i]);  // repeats
        });
        reader.join();
        writer.EndDownload(DownloadEnd::Complete);
        EXPECT_TRUE(writer.Flush().Ok());
        const WriterCounts c = writer.Counts();
        EXPECT_EQ(c.received, 1300);
        EXPECT_EQ(c.committed, 1300);
        EXPECT_EQ(c.added, 1200);
        EXPECT_FALSE(writer.Failure());
        EXPECT_EQ(lastCommitted.load(), 1200);
    }
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::vector<DownloadInfo> downloads;
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].port, u"COM1 /dev/ttyUSB0");
    EXPECT_EQ(downloads[0].instrument, u"AL000001");
    EXPECT_EQ(downloads[0].received, 1300);
    EXPECT_EQ(downloads[0].added, 1200);
    EXPECT_EQ(downloads[0].end, DownloadEnd::Complete);
    EXPECT_TRUE(archive->Verify().intact);
}

TEST(ArchiveWriter, CommitsOnItsOwnWithinABatchDelay) {
    TempFolder tmp;
    const auto file = tmp.Path() / "a.sqlite";
    ArchiveWriter writer(file, {.maxDelay = std::chrono::milliseconds(50)});
    writer.BeginDownload(u"", u"AL000001");
    for (const auto& f : MakeSampleFrames(10, "AL000001")) writer.FrameReceived(f);
    // No Flush: the batch must reach the file by itself.
    std::int64_t n = 0;
    for (int i = 0; i < 200 && n < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ArchiveStatus status;  // the writer may not have made the file yet
        if (auto archive = Archive::Open(file, OpenMode::ReadOnly, status)) {
            EXPECT_TRUE(archive->Count({}, n).Ok());
        }
    }
    EXPECT_EQ(n, 10);
}

TEST(ArchiveWriter, ClosingDuringADownloadKeepsEverythingAndSaysSo) {
    TempFolder tmp;
    const auto file = tmp.Path() / "a.sqlite";
    {
        ArchiveWriter writer(file);
        writer.BeginDownload(u"COM2", u"AL000001");
        for (const auto& f : MakeSampleFrames(50, "AL000001")) writer.FrameReceived(f);
        writer.BeginDownload(u"COM2", u"AL000001");  // a second Read cuts the first off
        for (const auto& f : MakeSampleFrames(30, "AL000001", 100)) writer.FrameReceived(f);
    }  // closed without EndDownload
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::vector<DownloadInfo> downloads;
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].end, DownloadEnd::ProgramClosed);
    EXPECT_EQ(downloads[0].added, 30);
    EXPECT_EQ(downloads[1].end, DownloadEnd::CutOff);
    EXPECT_EQ(downloads[1].added, 50);
}

TEST(ArchiveWriter, AFileThatCannotBeMadeIsReportedOnceAndFramesStillFlow) {
    TempFolder tmp;
    std::ofstream(tmp.Path() / "not-a-folder") << "x";
    const auto file = tmp.Path() / "not-a-folder" / "archive.sqlite";
    std::atomic<int> reports{0};
    ArchiveStatus reported;
    std::mutex m;
    ArchiveWriter writer(file, {.onFailure = [&](const ArchiveStatus& s) {
                                    std::lock_guard lock(m);
                                    reported = s;
                                    ++reports;
                                }});
    for (int round = 0; round < 2; ++round) {
        writer.BeginDownload(u"COM1", u"AL000001");
        for (const auto& f : MakeSampleFrames(600, "AL000001")) writer.FrameReceived(f);
        writer.EndDownload(DownloadEnd::Complete);
        const ArchiveStatus status = writer.Flush();
        EXPECT_EQ(status.error, ArchiveError::CannotOpen);
        EXPECT_EQ(writer.Counts().received, 600);
        EXPECT_EQ(writer.Counts().added, 0);
    }
    EXPECT_EQ(reports.load(), 1);
    std::lock_guard lock(m);
    EXPECT_NE(reported.message.find(file.string()), std::string::npos) << reported.message;
}

TEST(ArchiveWriter, SeveralWritersOnOneFileLoseNothingAndKeepOneChain) {
    TempFolder tmp;
    const auto file = tmp.Path() / "shared.sqlite";
    constexpr int kWriters = 3;
    constexpr std::size_t kFrames = 700;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Small batches make the writers take turns many times.
            ArchiveWriter writer(file, {.maxDelay = std::chrono::milliseconds(1), .maxBatch = 17});
            const std::string id = "AL00000" + std::to_string(w);
            writer.BeginDownload(u"COM", std::u16string(id.begin(), id.end()));
            for (const auto& f : MakeSampleFrames(kFrames, id)) {
                writer.FrameReceived(f);
                if (f[13] % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            writer.EndDownload(DownloadEnd::Complete);
            const ArchiveStatus flushed = writer.Flush();
            EXPECT_TRUE(flushed.Ok()) << flushed.message;
            EXPECT_EQ(writer.Counts().added, static_cast<std::int64_t>(kFrames));
        });
    }
    for (auto& t : threads) t.join();
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    EXPECT_EQ(CountIn(file), kWriters * static_cast<std::int64_t>(kFrames));
    const VerifyResult v = archive->Verify();
    EXPECT_TRUE(v.intact) << v.reason;
}

TEST(ArchiveWriter, TheReaderHandsOverEveryFrameOfADownload) {
    TempFolder tmp;
    const auto file = tmp.Path() / "a.sqlite";
    SimOptions sim;
    sim.identifier = "SIM00001";
    sim.frames = MakeSampleFrames(300, "SIM00001");
    sim.delivery = Delivery::Noisy;
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;

    ArchiveWriter writer(file);
    const DownloadResult result = DownloadRecords(
        {{1, instrument.DevicePath()}}, {}, {std::chrono::milliseconds(3000), std::chrono::milliseconds(300)}, &writer,
        [&](const ConnectOutcome& c) { writer.BeginDownload(u"COM1", c.deviceId); });
    writer.EndDownload(DownloadEnd::Complete);
    ASSERT_TRUE(writer.Flush().Ok());
    ASSERT_EQ(result.records.size(), 300u);

    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({.sort = SortKey::ArchiveOrder}, rows).Ok());
    ASSERT_EQ(rows.size(), 300u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].frame, sim.frames[i]) << i;
}

}  // namespace
}  // namespace quillet::archive
