// The writer's thread: a queue handed over in batches, a backlog that waits
// while the archive cannot take it, and the side file at the end (see
// archive_writer.h).
#include "archive/archive_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::archive {

using FrameArray = std::array<std::uint8_t, FRAME_SIZE>;
using Clock = std::chrono::steady_clock;

// A commit takes every frame of one download that waits when it starts, up
// to this many: one commit for a backlog spares a disk sync per 500 frames,
// and this bounds how long one transaction keeps other programs waiting.
constexpr std::size_t kMaxTransaction = 20000;

// Back-off between tries: Busy passes by itself, other failures seldom do.
constexpr std::chrono::milliseconds kBusyFirst{100}, kBusyLongest{5000};
constexpr std::chrono::milliseconds kFailureFirst{1000}, kFailureLongest{30000};

struct ArchiveWriter::Impl {
    struct Item {
        enum Kind { Frame, Begin, End } kind = Frame;
        std::uint64_t generation = 0;  // the download (as the controller counts them) it belongs to
        FrameArray frame{};
        std::u16string port, instrument;
        DownloadEnd end = DownloadEnd::Complete;
    };

    std::filesystem::path file;
    WriterOptions options;

    // Shared between the callers and the writer's thread.
    mutable std::mutex mutex;
    std::condition_variable wake;     // items queued, a flush asked for, or stop
    std::condition_variable drained;  // a round of the writer ended
    std::deque<Item> queue;
    std::uint64_t queued = 0;         // items ever queued
    std::uint64_t done = 0;           // items ever archived (or set aside at the end)
    std::int64_t framesIn = 0;        // frames ever queued
    std::int64_t framesDone = 0;      // frames ever archived or set aside
    std::uint64_t failedTries = 0;
    bool flushRequested = false;
    bool stop = false;
    bool downloadRunning = false;
    std::uint64_t generation = 0;     // bumped by every BeginDownload
    WriterCounts counts;
    std::optional<ArchiveStatus> failure;  // what the backlog waits on
    std::optional<DownloadReceipt> receipt;
    std::optional<WriterClose> closed;
    WriterClose setAside;             // written by the thread as it ends

    // The writer's thread alone.
    struct Row {
        std::int64_t id = 0;
        std::u16string port, instrument;
    };
    std::unique_ptr<Archive> archive;
    std::deque<Item> backlog;
    std::map<std::uint64_t, Row> rows;        // downloads begun in the archive, by generation
    std::optional<std::uint64_t> running;     // the one begun and not ended
    std::uint64_t reportedGeneration = 0;     // failures reported up to this download
    bool reportedAny = false;
    bool failing = false;
    ArchiveError failingWhy = ArchiveError::None;
    std::chrono::milliseconds backoff{0};
    Clock::time_point nextTry{};
    std::int64_t waitingReported = 0;

    std::thread thread;

    void Push(Item item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
            ++queued;
        }
        wake.notify_one();
    }

    // A try failed: everything from the front of the backlog waits.
    bool Failed(const ArchiveStatus& status) {
        failing = true;
        failingWhy = status.error;
        const bool busy = status.error == ArchiveError::Busy;
        const auto first = busy ? kBusyFirst : kFailureFirst, longest = busy ? kBusyLongest : kFailureLongest;
        backoff = backoff.count() == 0 ? first : std::min(backoff * 2, longest);
        nextTry = Clock::now() + backoff;
        // A failure other than Busy may pass only with a new connection (a
        // folder made writable, a file mended or replaced).
        if (!busy) archive.reset();
        {
            std::lock_guard lock(mutex);
            failure = status;
            ++failedTries;
        }
        // Every download that has frames waiting on it hears of it once.
        const std::uint64_t newest = backlog.empty() ? 0 : backlog.back().generation;
        if (!busy && (!reportedAny || newest > reportedGeneration)) {
            reportedAny = true;
            reportedGeneration = newest;
            if (options.onFailure) options.onFailure(status);
        }
        return false;
    }

    bool EnsureOpen() {
        if (archive) return true;
        ArchiveStatus status;
        archive = Archive::Open(file, OpenMode::ReadWrite, status, options.busyTimeout);
        if (!archive) return Failed(status);
        if (options.onTakenIn)
            for (const SideFileTakeIn& taken : archive->TakenIn()) options.onTakenIn(taken);
        return true;
    }

    void Done(std::size_t items, std::int64_t frames) {
        backlog.erase(backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(items));
        std::lock_guard lock(mutex);
        done += items;
        framesDone += frames;
    }

    bool EndRow(std::uint64_t gen, DownloadEnd end) {
        const Row& row = rows[gen];
        const ArchiveStatus status = archive->EndDownload(row.id, end);
        if (!status.Ok()) return Failed(status);
        running.reset();
        DownloadReceipt r;
        if (archive->Receipt(row.id, r).Ok()) {
            {
                std::lock_guard lock(mutex);
                receipt = r;
            }
            if (options.onReceipt) options.onReceipt(r);
        }
        return true;
    }

    bool BeginRow(std::uint64_t gen, const std::u16string& port, const std::u16string& instrument) {
        if (running && *running != gen && !EndRow(*running, DownloadEnd::CutOff)) return false;
        std::int64_t id = 0;
        const ArchiveStatus status = archive->BeginDownload(port, instrument, id);
        if (!status.Ok()) return Failed(status);
        rows[gen] = {id, port, instrument};
        running = gen;
        return true;
    }

    // Archives the backlog in order; false at the first failure, which
    // leaves that item and every later one waiting.
    bool Drain() {
        while (!backlog.empty()) {
            if (!EnsureOpen()) return false;
            Item& front = backlog.front();
            const std::uint64_t gen = front.generation;
            switch (front.kind) {
                case Item::Begin:
                    if (!BeginRow(gen, front.port, front.instrument)) return false;
                    Done(1, 0);
                    break;
                case Item::End:
                    if (rows.count(gen) && running == gen && !EndRow(gen, front.end)) return false;
                    Done(1, 0);
                    break;
                case Item::Frame: {
                    // Frames that came before any BeginDownload.
                    if (!rows.count(gen) && !BeginRow(gen, u"", u"")) return false;
                    std::vector<FrameArray> frames;
                    for (const Item& i : backlog) {
                        if (i.kind != Item::Frame || i.generation != gen || frames.size() >= kMaxTransaction) break;
                        frames.push_back(i.frame);
                    }
                    std::int64_t added = 0;
                    const ArchiveStatus status = archive->AddFrames(rows[gen].id, frames, added);
                    if (!status.Ok()) return Failed(status);
                    {
                        std::lock_guard lock(mutex);
                        if (gen == generation) {
                            counts.committed += static_cast<std::int64_t>(frames.size());
                            counts.added += added;
                        }
                    }
                    Done(frames.size(), static_cast<std::int64_t>(frames.size()));
                    std::int64_t lastId = 0;
                    if (added > 0 && options.onCommitted && archive->LastId(lastId).Ok()) options.onCommitted(lastId);
                    break;
                }
            }
        }
        if (failing) {
            failing = false;
            failingWhy = ArchiveError::None;
            backoff = {};
            std::lock_guard lock(mutex);
            failure.reset();
        }
        return true;
    }

    std::int64_t FramesWaiting() const {
        std::lock_guard lock(mutex);
        return framesIn - framesDone;
    }

    // Tells how many frames wait while they wait (when their number
    // changes, and after every try that failed), and once when they no
    // longer do.
    void ReportWaiting(bool tried) {
        const std::int64_t waiting = failing ? FramesWaiting() : 0;
        if (waiting == waitingReported && !(tried && failing)) return;
        waitingReported = waiting;
        if (options.onWaiting) options.onWaiting({waiting, failing ? failingWhy : ArchiveError::None});
    }

    // What still waits, with the downloads it belongs to, into a side file.
    void SetAside() {
        archive::WaitingFrames waiting;
        ArchiveId id{};
        if (archive && archive->Id(id).Ok()) waiting.archiveId = id;
        std::optional<std::uint64_t> group;
        std::int64_t frames = 0;
        for (const Item& item : backlog) {
            if (!group || *group != item.generation) {
                // A download followed by another was cut off by it.
                if (group && rows.count(*group) && running == *group && !waiting.downloads.back().end)
                    waiting.downloads.back().end = DownloadEnd::CutOff;
                group = item.generation;
                WaitingDownload d;
                if (const auto row = rows.find(item.generation); row != rows.end()) {
                    d.downloadId = row->second.id;
                    d.port = row->second.port;
                    d.instrument = row->second.instrument;
                }
                waiting.downloads.push_back(std::move(d));
            }
            WaitingDownload& d = waiting.downloads.back();
            switch (item.kind) {
                case Item::Begin:
                    d.port = item.port;
                    d.instrument = item.instrument;
                    break;
                case Item::End: d.end = item.end; break;
                case Item::Frame:
                    d.frames.push_back(item.frame);
                    ++frames;
                    break;
            }
        }
        WriterClose result;
        if (frames > 0 || !backlog.empty()) {
            result.sideFileStatus = SetFramesAside(file, waiting, result.sideFile);
            if (result.sideFileStatus.Ok()) result.setAside = frames;
            else result.lost = frames;
        }
        std::lock_guard lock(mutex);
        setAside = result;
        done += backlog.size();
        framesDone += frames;
        backlog.clear();
    }

    void Run() {
        // Records an earlier program set aside are taken in at once, not at
        // the first frame: a window opened only to look sees them archived.
        // When the archive cannot be opened now, the first write tries again
        // and reports why.
        if (!SideFilesOf(file).empty()) {
            ArchiveStatus status;
            archive = Archive::Open(file, OpenMode::ReadWrite, status, options.busyTimeout);
            if (archive && options.onTakenIn)
                for (const SideFileTakeIn& taken : archive->TakenIn()) options.onTakenIn(taken);
        }
        std::unique_lock lock(mutex);
        for (;;) {
            auto ready = [&] { return stop || flushRequested || !queue.empty(); };
            if (failing) wake.wait_until(lock, nextTry, ready);
            else wake.wait(lock, ready);
            if (!queue.empty() && !failing) {
                // Let a batch gather: until it is full, the oldest frame has
                // waited long enough, someone waits for it, or the writer stops.
                const auto deadline = Clock::now() + options.maxDelay;
                wake.wait_until(lock, deadline, [&] { return stop || flushRequested || queue.size() >= options.maxBatch; });
            }
            bool begun = false;
            for (Item& item : queue) {
                begun = begun || item.kind == Item::Begin;
                backlog.push_back(std::move(item));
            }
            queue.clear();
            const bool flush = flushRequested, stopping = stop;
            flushRequested = false;
            lock.unlock();

            // While failing, a try waits for its time, unless a new download
            // or someone waiting asks for one now.
            const bool tryNow = !failing || Clock::now() >= nextTry || flush || begun;
            bool tried = false;
            if (stopping) {
                if (!failing || flush) tried = !Drain();
                if (!backlog.empty()) SetAside();
            } else if (tryNow) {
                tried = !Drain();
            }
            ReportWaiting(tried);

            lock.lock();
            drained.notify_all();
            if (stopping) break;
        }
        lock.unlock();
        archive.reset();
    }
};

ArchiveWriter::ArchiveWriter(std::filesystem::path file, WriterOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->file = std::move(file);
    m_impl->options = std::move(options);
    if (m_impl->options.maxBatch == 0) m_impl->options.maxBatch = 1;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

ArchiveWriter::~ArchiveWriter() { Close(); }

const std::filesystem::path& ArchiveWriter::File() const { return m_impl->file; }

void ArchiveWriter::BeginDownload(std::u16string port, std::u16string instrument) {
    Impl::Item item;
    item.kind = Impl::Item::Begin;
    item.port = std::move(port);
    item.instrument = std::move(instrument);
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->closed) return;
        item.generation = ++m_impl->generation;
        m_impl->counts = {};
        m_impl->downloadRunning = true;
    }
    m_impl->Push(std::move(item));
}

void ArchiveWriter::EndDownload(DownloadEnd end) {
    Impl::Item item;
    item.kind = Impl::Item::End;
    item.end = end;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->downloadRunning || m_impl->closed) return;
        m_impl->downloadRunning = false;
        item.generation = m_impl->generation;
    }
    m_impl->Push(std::move(item));
}

void ArchiveWriter::FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    Impl::Item item;
    std::copy(frame.begin(), frame.end(), item.frame.begin());
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->closed) return;
        item.generation = m_impl->generation;
        ++m_impl->counts.received;
        ++m_impl->framesIn;
        m_impl->queue.push_back(std::move(item));
        ++m_impl->queued;
    }
    m_impl->wake.notify_one();
}

ArchiveStatus ArchiveWriter::Flush() { return Flush(m_impl->options.giveUpAfter); }

ArchiveStatus ArchiveWriter::Flush(std::chrono::milliseconds maxWait) {
    std::unique_lock lock(m_impl->mutex);
    if (m_impl->closed) return m_impl->closed->status;
    const std::uint64_t target = m_impl->queued, tries = m_impl->failedTries;
    const auto deadline = Clock::now() + maxWait;
    // With no time to wait on a failing archive, no try is asked for either
    // (the writer tries on its own).
    if (maxWait.count() > 0 || !m_impl->failure) {
        m_impl->flushRequested = true;
        m_impl->wake.notify_one();
    }
    for (;;) {
        if (m_impl->done >= target) return {};
        if (m_impl->failedTries > tries && m_impl->failure && m_impl->failure->error != ArchiveError::Busy)
            return *m_impl->failure;
        if (Clock::now() >= deadline) {
            if (m_impl->failure) return *m_impl->failure;
            // Nothing failed: the writer is working through a long backlog
            // (a slow disk, a million frames); only a busy or failing
            // archive is given up on.
            if (maxWait.count() > 0) {
                m_impl->drained.wait(lock);
                continue;
            }
            ArchiveStatus busy;
            busy.error = ArchiveError::Busy;
            busy.message = "The archive \"" + m_impl->file.string() + "\" cannot be written: " +
                           DescribeArchiveError(ArchiveError::Busy) + ".";
            return busy;
        }
        m_impl->drained.wait_until(lock, deadline);
    }
}

WriterClose ArchiveWriter::Close() { return Close(m_impl->options.giveUpAfter); }

WriterClose ArchiveWriter::Close(std::chrono::milliseconds maxWait) {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->closed) return *m_impl->closed;
        if (m_impl->downloadRunning) {
            Impl::Item item;
            item.kind = Impl::Item::End;
            item.end = DownloadEnd::ProgramClosed;
            item.generation = m_impl->generation;
            m_impl->queue.push_back(std::move(item));
            ++m_impl->queued;
            m_impl->downloadRunning = false;
        }
    }
    const ArchiveStatus flushed = Flush(maxWait);
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stop = true;
    }
    m_impl->wake.notify_one();
    m_impl->thread.join();
    std::lock_guard lock(m_impl->mutex);
    WriterClose result = m_impl->setAside;
    result.status = flushed;
    m_impl->closed = result;
    return result;
}

WriterCounts ArchiveWriter::Counts() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counts;
}

std::int64_t ArchiveWriter::Waiting() const { return m_impl->FramesWaiting(); }

std::optional<ArchiveStatus> ArchiveWriter::Failure() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->failure;
}

std::optional<DownloadReceipt> ArchiveWriter::LastReceipt() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->receipt;
}

}  // namespace quillet::archive
