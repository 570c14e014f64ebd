// The writer's thread: frames handed in on one thread are committed in
// batches on another, downloads are recorded with their receipts, failures
// are reported for each download and never stop the caller, a busy archive
// is waited for without losing a frame, what a program cannot archive before
// it ends is set aside and taken in by the next open, and several writers
// share one file.
#include "archive/archive_writer.h"
#include "archive_test_support.h"
#include "device/download.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace quillet::archive {
namespace {

using test::OpenOrFail;
using test::TempFolder;

// Counts through a read-only connection of its own, so the answer comes from what is in the file,
// not from a writer's memory. When the open fails the result stays -1, which no expected count can
// equal.
std::int64_t CountIn(const std::filesystem::path& file) {
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::int64_t n = -1;
    if (archive) {
        EXPECT_TRUE(archive->Count({}, n).Ok());
    }
    return n;
}

// Covers the plain path from hand-in to receipt: one thread feeds frames, the writer commits them
// on another, and the test then compares the writer's own counts with the download row read back
// from the file.
TEST(ArchiveWriter, FramesFromAnotherThreadAreCommittedAndCounted) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    // Atomic because the callback sets it from the writer's thread while the test reads it here,
    // and declared outside the block so that it outlives the writer.
    std::atomic<std::int64_t> lastCommitted{0};
    {
        ArchiveWriter writer(file, {.onCommitted = [&](std::int64_t id) { lastCommitted = id; }});
        writer.BeginDownload(u"COM1 /dev/ttyUSB0", u"AL000001");
        const auto frames = MakeSampleFrames(1200, "AL000001");
        std::thread reader([&] {
            for (const auto& f : frames) writer.FrameReceived(f);
            for (std::size_t i = 0; i < 100; ++i) writer.FrameReceived(frames[i]);  // repeats
        });
        // The join comes before EndDownload so that all 1300 frames are handed in while the
        // download is still open.
        reader.join();
        writer.EndDownload(DownloadEnd::Complete);
        // Without this wait the counts below could be read while frames are still queued.
        EXPECT_TRUE(writer.Flush().Ok());
        const WriterCounts c = writer.Counts();
        // 1200 distinct frames and 100 repeats make 1300 received. A repeat counts as committed,
        // since the writer is done with it, but not as added: 1300 - 100 = 1200.
        EXPECT_EQ(c.received, 1300);
        EXPECT_EQ(c.committed, 1300);
        EXPECT_EQ(c.added, 1200);
        EXPECT_FALSE(writer.Failure());
        // Record ids start at 1 in a new file and the repeats made no new record, so the last id
        // reported is 1200, not 1300.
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

// Ten frames are far too few to rely on a full batch, and the download is neither ended nor
// flushed, so the 50 ms delay has to bring about the commit.
TEST(ArchiveWriter, CommitsOnItsOwnWithinABatchDelay) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    ArchiveWriter writer(file, {.maxDelay = std::chrono::milliseconds(50)});
    writer.BeginDownload(u"", u"AL000001");
    for (const auto& f : MakeSampleFrames(10, "AL000001")) writer.FrameReceived(f);
    // No Flush: the batch must reach the file by itself.
    std::int64_t n = 0;
    // Polls for up to 200 x 25 ms = 5 s, a wide margin over the 50 ms delay for a slow machine,
    // and stops as soon as all ten frames are seen.
    for (int i = 0; i < 200 && n < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ArchiveStatus status;  // the writer may not have made the file yet
        // Opened directly and not through OpenOrFail, which would fail the test on an early round
        // where the open does not succeed; such a round is just tried again.
        if (auto archive = Archive::Open(file, OpenMode::ReadOnly, status)) {
            EXPECT_TRUE(archive->Count({}, n).Ok());
        }
    }
    EXPECT_EQ(n, 10);
}

// Two downloads are left without an EndDownload: the first is closed by the next BeginDownload,
// the second by the writer's destructor. Both must keep their frames and record how they ended.
TEST(ArchiveWriter, ClosingDuringADownloadKeepsEverythingAndSaysSo) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    {
        ArchiveWriter writer(file);
        writer.BeginDownload(u"COM2", u"AL000001");
        for (const auto& f : MakeSampleFrames(50, "AL000001")) writer.FrameReceived(f);
        writer.BeginDownload(u"COM2", u"AL000001");  // a second Read cuts the first off
        // Starting at 100 keeps these 30 frames distinct from the 50 before them, so none is taken
        // for a repeat and all 30 count as added.
        for (const auto& f : MakeSampleFrames(30, "AL000001", 100)) writer.FrameReceived(f);
    }  // closed without EndDownload
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::vector<DownloadInfo> downloads;
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    ASSERT_EQ(downloads.size(), 2u);
    // Downloads lists the newest first: index 0 is the second download, ended by the destructor,
    // and index 1 is the one it cut off.
    EXPECT_EQ(downloads[0].end, DownloadEnd::ProgramClosed);
    EXPECT_EQ(downloads[0].added, 30);
    EXPECT_EQ(downloads[1].end, DownloadEnd::CutOff);
    EXPECT_EQ(downloads[1].added, 50);
}

// Uses an archive path that can never be opened to show that handing in frames still works, that
// the frames stay queued across downloads, and that Close accounts for those it could not save.
TEST(ArchiveWriter, AFailureIsReportedForEveryDownloadAndNoFrameIsDroppedSilently) {
    TempFolder tmp;
    // A plain file where the archive's parent folder should be: neither the archive nor its folder
    // can be made beneath it.
    std::ofstream(tmp.path() / "not-a-folder") << "x";
    const auto file = tmp.path() / "not-a-folder" / "archive.sqlite";
    std::atomic<int> reports{0};
    ArchiveStatus reported;
    // Guards the reported status, which holds a string and so cannot simply be read here while the
    // callback assigns it on another thread. Like the status and the counter, it is declared
    // before the writer and so outlives it.
    std::mutex m;
    ArchiveWriter writer(file, {.onFailure = [&](const ArchiveStatus& s) {
                                    std::lock_guard lock(m);
                                    reported = s;
                                    ++reports;
                                }});
    for (int round = 0; round < 2; ++round) {
        writer.BeginDownload(u"COM1", u"AL000001");
        // Round 0 starts at 1 and round 1 at 601, so the two lots of 600 do not overlap.
        for (const auto& f : MakeSampleFrames(600, "AL000001", 1 + 600 * round)) writer.FrameReceived(f);
        writer.EndDownload(DownloadEnd::Complete);
        const ArchiveStatus status = writer.Flush();
        EXPECT_EQ(status.error, ArchiveError::CannotOpen);
        // Counts start afresh with each download, so this is 600 in both rounds, whereas Waiting
        // below covers the whole queue and grows from 600 to 1200.
        EXPECT_EQ(writer.Counts().received, 600);
        EXPECT_EQ(writer.Counts().added, 0);
        EXPECT_EQ(writer.Waiting(), 600 * (round + 1)) << "kept, not dropped";
        EXPECT_EQ(reports.load(), round + 1) << "each download hears of its failure";
    }
    {
        std::lock_guard lock(m);
        EXPECT_NE(reported.message.find(file.string()), std::string::npos) << reported.message;
    }
    // The side file cannot be written where the archive's folder cannot be
    // made either: the frames are lost to the archive, and Close says so.
    const WriterClose closed = writer.Close();
    EXPECT_EQ(closed.status.error, ArchiveError::CannotOpen);
    EXPECT_EQ(closed.setAside, 0);
    // Both rounds' frames, 2 x 600, are still in the queue, and with no side file written none of
    // them can be counted as set aside.
    EXPECT_EQ(closed.lost, 1200);
    EXPECT_TRUE(closed.sideFile.empty());
    EXPECT_FALSE(closed.sideFileStatus.Ok());
}

// Another program holds the write lock, as a sqlite3 shell's open
// transaction, a VACUUM or another Quillet upgrading a large file does.
class WriteLock {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the
    // first write statement. Nothing is changed under it, so the rollback in Release merely gives
    // the lock up.
    explicit WriteLock(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, &error), SQLITE_OK) << error;
        sqlite3_free(error);
    }
    ~WriteLock() { Release(); }
    // Clearing m_db makes a further call do nothing, so a test can release the lock early and the
    // destructor can still run afterwards.
    void Release() {
        if (!m_db) return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// Holds the write lock across a whole download, then releases it, to show that the writer reports
// the wait, withholds the receipt until the frames are stored, and archives them in their original
// order.
TEST(ArchiveWriter, ABusyArchiveIsWaitedForAndSaidSoThenEveryFrameIsArchived) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    // The returned archive is destroyed at the end of this statement, so the file exists but no
    // connection from here stays open on it.
    OpenOrFail(file);  // made, so that the lock below can be taken
    std::mutex m;
    std::vector<WriterWaiting> said;
    std::optional<DownloadReceipt> receipt;
    ArchiveWriter writer(file, {.maxDelay = std::chrono::milliseconds(20),
                                .busyTimeout = std::chrono::milliseconds(100),
                                .onWaiting = [&](const WriterWaiting& w) {
                                    std::lock_guard lock(m);
                                    said.push_back(w);
                                },
                                .onReceipt = [&](const DownloadReceipt& r) {
                                    std::lock_guard lock(m);
                                    receipt = r;
                                }});
    // Declared after the writer, so it is destroyed first: if an assertion leaves the test early,
    // the lock is gone before the writer's destructor has to finish its queue.
    WriteLock lock(file);
    writer.BeginDownload(u"COM1", u"AL000001");
    const auto frames = MakeSampleFrames(900, "AL000001");
    for (std::size_t i = 0; i < 300; ++i) writer.FrameReceived(frames[i]);
    // Well past the busy time-out: the writer waits and says so.
    const ArchiveStatus busy = writer.Flush(std::chrono::milliseconds(600));
    EXPECT_EQ(busy.error, ArchiveError::Busy);
    for (std::size_t i = 300; i < frames.size(); ++i) writer.FrameReceived(frames[i]);
    writer.EndDownload(DownloadEnd::Complete);
    // Gives the writer time to try again and report the larger queue: 300 frames from before the
    // Flush and 600 after it make the 900 expected below.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(writer.Waiting(), 900);
    {
        std::lock_guard l(m);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back().why, ArchiveError::Busy);
        EXPECT_EQ(said.back().frames, 900) << "the count follows the frames that came meanwhile";
        // The download has already been ended, but a receipt may not be issued while its frames
        // are still outside the archive.
        EXPECT_FALSE(receipt);
    }
    lock.Release();
    const ArchiveStatus done = writer.Flush();
    EXPECT_TRUE(done.Ok()) << done.message;
    EXPECT_EQ(writer.Waiting(), 0);
    EXPECT_EQ(writer.Counts().added, 900);
    EXPECT_FALSE(writer.Failure());
    {
        std::lock_guard l(m);
        EXPECT_EQ(said.back().frames, 0) << "and says when it no longer waits";
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->received, 900);
        EXPECT_EQ(receipt->added, 900);
        // The file was empty and all 900 frames are distinct, so the head the receipt names is
        // record 900.
        EXPECT_EQ(receipt->head.recordId, 900);
    }
    EXPECT_EQ(writer.LastReceipt()->head, receipt->head);
    auto archive = OpenOrFail(file, OpenMode::ReadOnly);
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({.sort = SortKey::ArchiveOrder}, rows).Ok());
    ASSERT_EQ(rows.size(), 900u);
    // Compared by position, not just by number: frames that waited must be stored in the order
    // they were received.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].frame, frames[i]) << i;
    EXPECT_TRUE(archive->Verify().intact);
}

// Follows frames through the side file: a locked archive at Close, the file's contents, the
// take-in by the next open, and a second take-in of the same file, which must change nothing.
TEST(ArchiveWriter, WhatCannotBeArchivedBeforeTheEndIsSetAsideAndTakenInByTheNextOpen) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    const auto first = MakeSampleFrames(40, "AL000001");
    const auto later = MakeSampleFrames(25, "AL000001", 500);
    std::int64_t firstDownload = 0;
    WriterClose closed;
    {
        // giveUpAfter bounds how long Close keeps trying against the lock. Without a short limit
        // here, the lock held by this same thread would hold the test up.
        ArchiveWriter writer(file, {.busyTimeout = std::chrono::milliseconds(50),
                                    .giveUpAfter = std::chrono::milliseconds(300)});
        writer.BeginDownload(u"COM1", u"AL000001");
        for (std::size_t i = 0; i < 30; ++i) writer.FrameReceived(first[i]);
        // Commits the first 30 frames and the download's row before the lock is taken. The
        // remaining ten therefore belong to a row that already exists, unlike those of the second
        // download.
        ASSERT_TRUE(writer.Flush().Ok());
        WriteLock lock(file);
        for (std::size_t i = 30; i < first.size(); ++i) writer.FrameReceived(first[i]);
        writer.BeginDownload(u"COM2", u"AL000001");  // cuts the first off, and cannot be begun
        for (const auto& f : later) writer.FrameReceived(f);
        // Called while the lock is still held. Leaving it to the destructor would be too late,
        // since the lock, declared after the writer, is released first.
        closed = writer.Close();  // ends the second as ProgramClosed
        EXPECT_EQ(closed.status.error, ArchiveError::Busy);
        // Ten frames left from the first download and 25 from the second; the 30 already committed
        // are not set aside again.
        EXPECT_EQ(closed.setAside, 35);
        EXPECT_EQ(closed.lost, 0);
        EXPECT_EQ(writer.Close().sideFile, closed.sideFile) << "a second Close says the same";
    }
    ASSERT_FALSE(closed.sideFile.empty());
    EXPECT_EQ(closed.sideFile.parent_path(), file.parent_path());
    struct stat st {};
    ASSERT_EQ(::stat(closed.sideFile.c_str(), &st), 0);
    // The side file holds records, so it must be readable and writable by its owner alone. The
    // mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(SideFilesOf(file), std::vector<std::filesystem::path>{closed.sideFile});
    {
        std::ifstream in(closed.sideFile, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        WaitingFrames waiting;
        ASSERT_TRUE(DecodeSideFile(bytes, waiting));
        ASSERT_EQ(waiting.downloads.size(), 2u);
        firstDownload = waiting.downloads[0].downloadId;
        EXPECT_GT(firstDownload, 0) << "the first download's row was made before the lock";
        EXPECT_EQ(waiting.downloads[0].frames.size(), 10u);
        EXPECT_EQ(waiting.downloads[0].end, DownloadEnd::CutOff);
        EXPECT_EQ(waiting.downloads[1].downloadId, 0) << "the second could not be begun";
        EXPECT_EQ(waiting.downloads[1].port, u"COM2");
        EXPECT_EQ(waiting.downloads[1].end, DownloadEnd::ProgramClosed);
        EXPECT_EQ(waiting.downloads[1].frames, later);
        // Cut short or changed, it is not a side file.
        auto cut = bytes;
        cut.pop_back();
        EXPECT_FALSE(DecodeSideFile(cut, waiting));
        auto changed = bytes;
        // A single flipped bit is enough for the file to be refused.
        changed[100] ^= 1;
        EXPECT_FALSE(DecodeSideFile(changed, waiting));
    }
    // A crash between the take-in's commit and the side file's removal
    // leaves it behind: a copy stands for that.
    const auto copy = tmp.path() / "copy";
    // Copied before the open below, because a successful take-in removes the side file.
    std::filesystem::copy_file(closed.sideFile, copy);

    auto archive = OpenOrFail(file);
    ASSERT_EQ(archive->TakenIn().size(), 1u);
    EXPECT_EQ(archive->TakenIn()[0].problem, "");
    EXPECT_EQ(archive->TakenIn()[0].frames, 35);
    EXPECT_EQ(archive->TakenIn()[0].added, 35);
    EXPECT_FALSE(std::filesystem::exists(closed.sideFile));
    std::vector<DownloadInfo> downloads;
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    ASSERT_EQ(downloads.size(), 2u);
    // The ten frames rejoin the row begun before the lock, giving 30 + 10 = 40 received. The
    // second download was set aside with id 0 and gets a new row, listed first as the newer.
    EXPECT_EQ(downloads[1].id, firstDownload);
    EXPECT_EQ(downloads[1].received, 40);
    EXPECT_EQ(downloads[1].added, 40);
    EXPECT_EQ(downloads[1].end, DownloadEnd::CutOff);
    EXPECT_EQ(downloads[0].port, u"COM2");
    EXPECT_EQ(downloads[0].added, 25);
    EXPECT_EQ(downloads[0].end, DownloadEnd::ProgramClosed);
    std::vector<ArchivedRecord> rows;
    ASSERT_TRUE(archive->List({.sort = SortKey::ArchiveOrder}, rows).Ok());
    ASSERT_EQ(rows.size(), 65u);
    // Rows 0 to 29 were committed before the lock and rows 30 to 39 came from the side file, so
    // this loop crosses the join between the two.
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(rows[i].frame, first[i]) << i;
    EXPECT_TRUE(archive->Verify().intact);
    archive.reset();

    // Put back under its original name, so that the next open finds it as it would after such a
    // crash.
    std::filesystem::rename(copy, closed.sideFile);
    archive = OpenOrFail(file);
    ASSERT_EQ(archive->TakenIn().size(), 1u);
    EXPECT_EQ(archive->TakenIn()[0].problem, "");
    // Taking the file in again is no error: it is removed as before, but adds no record, no
    // download row and nothing to the received count, which would otherwise go from 40 to 50.
    EXPECT_EQ(archive->TakenIn()[0].added, 0);
    EXPECT_FALSE(std::filesystem::exists(closed.sideFile));
    downloads.clear();
    ASSERT_TRUE(archive->Downloads(0, downloads).Ok());
    ASSERT_EQ(downloads.size(), 2u) << "taken in once";
    EXPECT_EQ(downloads[1].received, 40) << "counted once";
}

// A side file that cannot be used must not stop the archive from opening. It is reported with its
// problem, left on disk, and none of its frames are archived.
TEST(ArchiveWriter, ASideFileOfAnotherArchiveOrADamagedOneIsLeftAndNamed) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    WaitingFrames foreign;
    // The remaining bytes are zero, which gives the 010203 followed by zeros in the message
    // expected below.
    foreign.archiveId = ArchiveId{1, 2, 3};
    foreign.downloads.push_back({.downloadId = 1, .port = u"COM1", .instrument = u"AL000001",
                                 .frames = MakeSampleFrames(3, "AL000001")});
    std::filesystem::path written;
    ASSERT_TRUE(SetFramesAside(file, foreign, written).Ok());
    // Bears an early stamp, 20000101, and is expected ahead of the file just written although it
    // was made second.
    const auto damaged = std::filesystem::path(file.string() + ".waiting-20000101T000000Z-00000000");
    std::ofstream(damaged) << "QUILLET WAITING\nnot a side file";
    auto archive = OpenOrFail(file);
    ASSERT_EQ(archive->TakenIn().size(), 2u);
    EXPECT_EQ(archive->TakenIn()[0].file, damaged);
    EXPECT_EQ(archive->TakenIn()[0].problem, "it is damaged or cut short");
    EXPECT_EQ(archive->TakenIn()[1].file, written);
    EXPECT_EQ(archive->TakenIn()[1].problem, "it belongs to another archive (id 01020300000000000000000000000000)");
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_TRUE(std::filesystem::exists(damaged));
    std::int64_t n = -1;
    ASSERT_TRUE(archive->Count({}, n).Ok());
    EXPECT_EQ(n, 0);
}

// The file is not made beforehand, so the three writers may also meet while creating it. Their
// interleaved commits must still form one chain that verifies.
TEST(ArchiveWriter, SeveralWritersOnOneFileLoseNothingAndKeepOneChain) {
    TempFolder tmp;
    const auto file = tmp.path() / "shared.sqlite";
    constexpr int kWriters = 3;
    constexpr std::size_t kFrames = 700;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            // Small batches make the writers take turns many times.
            ArchiveWriter writer(file, {.maxDelay = std::chrono::milliseconds(1), .maxBatch = 17});
            // A different identifier for each writer keeps their frames distinct; shared ones
            // would be taken for repeats and lower the added counts.
            const std::string id = "AL00000" + std::to_string(w);
            writer.BeginDownload(u"COM", std::u16string(id.begin(), id.end()));
            for (const auto& f : MakeSampleFrames(kFrames, id)) {
                writer.FrameReceived(f);
                // Short pauses on some frames spread the hand-in out, so that the writers' batches
                // overlap instead of arriving in one burst.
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

// Joins the real reader to the writer: a simulated instrument sends 300 frames with noisy
// delivery, and the archive must hold the same bytes in the same order.
TEST(ArchiveWriter, TheReaderHandsOverEveryFrameOfADownload) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.sqlite";
    SimOptions sim;
    sim.identifier = "SIM00001";
    sim.frames = MakeSampleFrames(300, "SIM00001");
    sim.delivery = Delivery::Noisy;
    InstrumentSimulator instrument(sim);
    std::string error;
    ASSERT_TRUE(instrument.Start(error)) << error;

    ArchiveWriter writer(file);
    // The writer is passed in to receive the frames as they are read, and the connect callback
    // begins the download with the identifier the instrument gave. Ending it is left to the
    // caller, hence EndDownload below.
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
    // Checked against the frames given to the simulator, not against the reader's result, so a
    // fault in either the reader or the writer would show.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].frame, sim.frames[i]) << i;
}

}  // namespace
}  // namespace quillet::archive
