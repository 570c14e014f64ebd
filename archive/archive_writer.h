// archive_writer.h - archives frames as they arrive, off the caller's thread.
//
//   ArchiveWriter writer(file);                     // starts its own thread
//   port.SetFrameSink(&writer);                     // the reader hands it every frame
//   writer.BeginDownload(u"COM1 /dev/ttyUSB0", u"AL000123");
//   ... frames arrive on the reader thread: FrameReceived(frame) ...
//   writer.EndDownload(DownloadEnd::Complete);
//   writer.Flush();                                 // everything handed in is committed
//
// FrameReceived copies the frame into a queue and returns at once; it never
// waits for the disk, so the download is never slowed by the archive. The
// writer's thread commits what is queued in small batches: at most every
// 100 ms, or as soon as 500 frames wait. When the disk is slower than the
// line, a commit takes every frame waiting (the queue would lose them to a
// kill just the same). A crash, a kill or a power cut loses at most the batch
// not yet committed (every commit is synced to the disk), and SQLite's
// journal keeps the file sound.
//
// Failures: when the archive cannot be opened or written (disk full, read-only
// file or folder, damaged file), the writer keeps accepting frames and drops
// them, and reports the first failure once through `onFailure` (called on the
// writer's thread) and through Failure(). A file that could not be opened is
// tried again at the next BeginDownload. Busy files are waited for and retried;
// they are not failures.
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

struct WriterOptions {
    std::chrono::milliseconds maxDelay{100};  // a frame waits at most this long for its commit
    std::size_t maxBatch = 500;               // or as soon as this many wait
    // Called once, on the writer's thread, with the first failure.
    std::function<void(const ArchiveStatus&)> onFailure;
    // Called after every commit that added records, with the highest id now
    // in the archive (for windows that show the archive).
    std::function<void(std::int64_t lastId)> onCommitted;
};

// Counts for the current (or last) download.
struct WriterCounts {
    std::int64_t received = 0;   // frames handed in since BeginDownload
    std::int64_t committed = 0;  // of those, committed (new or already known)
    std::int64_t added = 0;      // of those, new to the archive
};

class ArchiveWriter final : public FrameSink {
public:
    // Starts the writer's thread; the file is opened (and created) there.
    explicit ArchiveWriter(std::filesystem::path file, WriterOptions options = {});
    // Commits what is queued (ending a running download as ProgramClosed),
    // then stops the thread.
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

    // Waits until everything handed in so far is committed (or dropped after a
    // failure). Returns the first failure, if any.
    ArchiveStatus Flush();

    WriterCounts Counts() const;
    std::optional<ArchiveStatus> Failure() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillet::archive
