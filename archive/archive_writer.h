// archive_writer.h - archives frames as they arrive, off the caller's thread,
// and never drops one.
//
//   ArchiveWriter writer(file);                     // starts its own thread
//   port.SetFrameSink(&writer);                     // the reader hands it every frame
//   writer.BeginDownload(u"COM1 /dev/ttyUSB0", u"AL000123");
//   ... frames arrive on the reader thread: FrameReceived(frame) ...
//   writer.EndDownload(DownloadEnd::Complete);
//   writer.Flush();                                 // everything handed in is archived, or why not
//   writer.LastReceipt();                           // what the download's receipt says
//   WriterClose closed = writer.Close();            // the program ends: what could not be archived
//
// FrameReceived copies the frame into a queue and returns at once; it never
// waits for the disk, so the download is never slowed by the archive. The
// writer's thread commits what is queued in small batches: at most every
// 100 ms, or as soon as 500 frames wait. When the disk is slower than the
// line, a commit takes every frame waiting (up to 20,000). A crash, a kill
// or a power cut loses at most what was not committed yet (every commit is
// synced to the disk), and SQLite's journal keeps the file sound.
//
// Nothing handed in is dropped. Downloads, frames and ends are archived in
// the order they came; when a write fails, it and everything after it wait:
//   - Busy (another program holds the file longer than `busyTimeout`: a
//     VACUUM, a sqlite3 shell, another Quillet upgrading a large file): the
//     writer tries again, backing off from 0.1 s to 5 s, for as long as the
//     program runs, and says so through `onWaiting` while frames wait;
//   - any other failure (disk full, read-only file or folder, damaged file):
//     reported through `onFailure` once for each download that suffers it,
//     and tried again, backing off from 1 s to 30 s, and at once at the next
//     BeginDownload or Flush (the file may have been mended).
// A program that must end with frames still waiting (Close after a bounded
// wait, `giveUpAfter`) writes them, with their downloads, to a side file
// beside the archive, which the next open takes in (side_file.h): a new
// writer opens the archive at once when such a file is there.
//
// Threads: FrameReceived may be called from any thread (the port's reader);
// every other call from one controlling thread. Callbacks run on the writer's
// thread and must return promptly (a window posts a queued call).
#pragma once

#include "archive/archive.h"
#include "device/frame_sink.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillet::archive {

// Frames waiting for an archive that cannot take them yet.
struct WriterWaiting {
    std::int64_t frames = 0;                 // 0: everything handed in is archived again
    ArchiveError why = ArchiveError::None;   // Busy, or the failure they wait on
};

struct WriterOptions {
    std::chrono::milliseconds maxDelay{100};  // a frame waits at most this long for its commit
    std::size_t maxBatch = 500;               // or as soon as this many wait
    // How long one write waits for another program holding the file before
    // the writer says it waits and tries again later.
    std::chrono::milliseconds busyTimeout{5000};
    // How long Close (and Flush) wait for a busy archive before giving up.
    std::chrono::milliseconds giveUpAfter{60000};
    // Called with the first failure of each download that suffers one.
    std::function<void(const ArchiveStatus&)> onFailure;
    // Called after every commit that added records, with the highest id now
    // in the archive (for windows that show the archive).
    std::function<void(std::int64_t lastId)> onCommitted;
    // Called when frames start waiting, when their number changes while they
    // wait (at most every `maxDelay`) and after every try that failed, and
    // with 0 frames once they are all archived.
    std::function<void(const WriterWaiting&)> onWaiting;
    // Called when a download has ended in the archive, with its receipt.
    std::function<void(const DownloadReceipt&)> onReceipt;
    // Called for each side file the archive's open found (taken in, or left
    // with the reason).
    std::function<void(const SideFileTakeIn&)> onTakenIn;
};

// Counts for the current (or last) download.
struct WriterCounts {
    std::int64_t received = 0;   // frames handed in since BeginDownload
    std::int64_t committed = 0;  // of those, archived (new or already known)
    std::int64_t added = 0;      // of those, new to the archive
};

// What Close did.
struct WriterClose {
    ArchiveStatus status;                  // why frames were still waiting; Ok when none were
    std::int64_t setAside = 0;             // frames written to the side file
    std::filesystem::path sideFile;        // that file; empty when none was written
    std::int64_t lost = 0;                 // frames neither archived nor set aside (the side file failed too)
    ArchiveStatus sideFileStatus;          // why the side file could not be written
};

class ArchiveWriter final : public FrameSink {
public:
    // Starts the writer's thread; the file is opened (and created) there.
    explicit ArchiveWriter(std::filesystem::path file, WriterOptions options = {});
    // Close(), when it was not called.
    ~ArchiveWriter() override;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    const std::filesystem::path& File() const;

    // A new download: ends a running one as CutOff first. Frames that arrive
    // before any BeginDownload belong to a download with no port.
    void BeginDownload(std::u16string port, std::u16string instrument);
    // Ends the running download (harmless when none runs).
    void EndDownload(DownloadEnd end);

    // FrameSink: queues a copy of `frame`; never blocks on the disk.
    void FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) override;

    // Waits until everything handed in so far is archived: Ok. Or returns the
    // failure it waits on: at once after a try failed for any reason but
    // Busy, after `giveUpAfter` of Busy. A writer still working through its
    // backlog with nothing failing is waited for, however long it takes.
    // What is not archived keeps waiting.
    ArchiveStatus Flush();
    // The same, giving up on Busy after `maxWait` instead.
    ArchiveStatus Flush(std::chrono::milliseconds maxWait);

    // Ends the writer: ends a running download as ProgramClosed, waits as
    // Flush does, then writes what still waits to a side file and stops the
    // thread. Later calls return the same.
    WriterClose Close();
    // The same, waiting at most `maxWait` for a busy archive (0: no more
    // tries, for a program that waited already).
    WriterClose Close(std::chrono::milliseconds maxWait);

    WriterCounts Counts() const;
    // Frames handed in and not archived yet.
    std::int64_t Waiting() const;
    // The failure frames wait on now; none when nothing waits on one.
    std::optional<ArchiveStatus> Failure() const;
    // The receipt of the last download that ended in the archive.
    std::optional<DownloadReceipt> LastReceipt() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::archive
