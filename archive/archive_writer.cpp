#include "archive/archive_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet::archive {

using FrameArray = std::array<std::uint8_t, FRAME_SIZE>;

// A commit takes every frame that waits when it starts: frames in the queue
// are lost by a kill as surely as frames in a transaction, so one commit for
// a backlog loses nothing more and spares a disk sync per 500 frames. This
// bounds how long one transaction keeps other programs waiting.
constexpr std::size_t kMaxTransaction = 20000;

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
    std::condition_variable drained;  // items handled
    std::deque<Item> queue;
    std::uint64_t queued = 0;         // items ever queued
    std::uint64_t handled = 0;        // items ever handled
    bool flushRequested = false;
    bool stop = false;
    bool downloadRunning = false;
    std::uint64_t generation = 0;     // bumped by every BeginDownload
    WriterCounts counts;
    std::optional<ArchiveStatus> failure;

    // The writer's thread alone.
    std::unique_ptr<Archive> archive;
    bool broken = false;          // a failure: drop frames until the next BeginDownload
    std::int64_t downloadId = 0;  // 0: no download row yet
    std::vector<FrameArray> pending;
    std::uint64_t pendingGeneration = 0;

    std::thread thread;

    void Push(Item item) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
            ++queued;
        }
        wake.notify_one();
    }

    void Fail(const ArchiveStatus& status) {
        broken = true;
        bool first = false;
        {
            std::lock_guard lock(mutex);
            if (!failure) {
                failure = status;
                first = true;
            }
        }
        if (first && options.onFailure) options.onFailure(status);
    }

    bool EnsureOpen() {
        if (broken) return false;
        if (archive) return true;
        ArchiveStatus status;
        archive = Archive::Open(file, OpenMode::ReadWrite, status);
        if (!archive) Fail(status);
        return archive != nullptr;
    }

    bool EnsureDownload(std::u16string_view port, std::u16string_view instrument) {
        if (downloadId != 0) return true;
        if (!EnsureOpen()) return false;
        const ArchiveStatus status = archive->BeginDownload(port, instrument, downloadId);
        if (!status.Ok()) {
            downloadId = 0;
            Fail(status);
            return false;
        }
        return true;
    }

    void CommitPending() {
        if (pending.empty()) return;
        std::int64_t added = 0;
        bool stored = false;
        if (!broken && EnsureDownload(u"", u"")) {
            const ArchiveStatus status = archive->AddFrames(downloadId, pending, added);
            if (status.Ok()) stored = true;
            else Fail(status);
        }
        std::int64_t lastId = 0;
        if (stored && added > 0 && options.onCommitted && !archive->LastId(lastId).Ok()) lastId = 0;
        {
            std::lock_guard lock(mutex);
            if (pendingGeneration == generation) {
                if (stored) counts.committed += static_cast<std::int64_t>(pending.size());
                counts.added += added;
            }
        }
        pending.clear();
        if (lastId > 0) options.onCommitted(lastId);
    }

    void EndCurrent(DownloadEnd end) {
        if (downloadId == 0) return;
        if (!broken) {
            const ArchiveStatus status = archive->EndDownload(downloadId, end);
            if (!status.Ok()) Fail(status);
        }
        downloadId = 0;
    }

    void Handle(Item& item) {
        switch (item.kind) {
            case Item::Frame:
                if (item.generation != pendingGeneration) CommitPending();
                pendingGeneration = item.generation;
                if (broken) return;
                pending.push_back(item.frame);
                if (pending.size() >= kMaxTransaction) CommitPending();
                return;
            case Item::Begin:
                CommitPending();
                EndCurrent(DownloadEnd::CutOff);
                if (broken) {  // try the file afresh: it may have been mended
                    broken = false;
                    archive.reset();
                }
                pendingGeneration = item.generation;
                EnsureDownload(item.port, item.instrument);
                return;
            case Item::End:
                CommitPending();
                EndCurrent(item.end);
                return;
        }
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || flushRequested || !queue.empty(); });
            if (queue.empty()) {
                flushRequested = false;
                if (stop) break;
                continue;
            }
            // Let a batch gather: until it is full, the oldest frame has
            // waited long enough, someone waits for it, or the writer stops.
            const auto deadline = std::chrono::steady_clock::now() + options.maxDelay;
            wake.wait_until(lock, deadline, [&] { return stop || flushRequested || queue.size() >= options.maxBatch; });
            std::deque<Item> batch;
            batch.swap(queue);
            flushRequested = false;
            lock.unlock();

            for (Item& item : batch) Handle(item);
            CommitPending();

            lock.lock();
            handled += batch.size();
            drained.notify_all();
        }
        lock.unlock();
        CommitPending();
        archive.reset();
    }
};

ArchiveWriter::ArchiveWriter(std::filesystem::path file, WriterOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->file = std::move(file);
    m_impl->options = std::move(options);
    if (m_impl->options.maxBatch == 0) m_impl->options.maxBatch = 1;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

ArchiveWriter::~ArchiveWriter() {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->downloadRunning) {
            Impl::Item item;
            item.kind = Impl::Item::End;
            item.end = DownloadEnd::ProgramClosed;
            item.generation = m_impl->generation;
            m_impl->queue.push_back(std::move(item));
            ++m_impl->queued;
        }
        m_impl->stop = true;
    }
    m_impl->wake.notify_one();
    m_impl->thread.join();
}

const std::filesystem::path& ArchiveWriter::File() const { return m_impl->file; }

void ArchiveWriter::BeginDownload(std::u16string port, std::u16string instrument) {
    Impl::Item item;
    item.kind = Impl::Item::Begin;
    item.port = std::move(port);
    item.instrument = std::move(instrument);
    {
        std::lock_guard lock(m_impl->mutex);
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
        if (!m_impl->downloadRunning) return;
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
        item.generation = m_impl->generation;
        ++m_impl->counts.received;
        m_impl->queue.push_back(std::move(item));
        ++m_impl->queued;
    }
    m_impl->wake.notify_one();
}

ArchiveStatus ArchiveWriter::Flush() {
    std::unique_lock lock(m_impl->mutex);
    const std::uint64_t target = m_impl->queued;
    m_impl->flushRequested = true;
    m_impl->wake.notify_one();
    m_impl->drained.wait(lock, [&] { return m_impl->handled >= target; });
    return m_impl->failure.value_or(ArchiveStatus{});
}

WriterCounts ArchiveWriter::Counts() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counts;
}

std::optional<ArchiveStatus> ArchiveWriter::Failure() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->failure;
}

}  // namespace quillet::archive
