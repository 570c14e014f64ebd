/*
 * Worker threads open their own page source and hand it, with the open status, to caller-supplied
 * functions. The long-lived worker sleeps on a condition variable until a mutex-guarded queue has
 * a task or stop is set. The one-shot worker reports through atomics and queued calls, and is
 * joined on its owner's thread before completion is announced.
 */
#include "app/archive_window/source_threads.h"

#include <QMetaObject>

#include <iterator>

namespace quillet {

// ---------------------------------------------------------------- SourceThread

SourceThread::SourceThread(archive::PageSourceFactory factory)
    : m_factory(std::move(factory)), m_thread([this] { Run(); }) {}

SourceThread::~SourceThread() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SourceThread::Post(int kind, std::size_t keep, Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.emplace_back(kind, std::move(task));
        // Counts from the newest back, the new task included: with keep 1, posting C after A and B
        // of its kind leaves only C.
        std::size_t ofKind = 0;
        for (auto it = m_tasks.rbegin(); it != m_tasks.rend();) {
            if (it->first == kind && ++ofKind > keep) {
                // A reverse iterator's base is one past its element, hence the next; the rebuilt
                // iterator continues at the next older task.
                it = decltype(it)(m_tasks.erase(std::next(it).base()));
            } else {
                ++it;
            }
        }
    }
    m_wake.notify_one();
}

void SourceThread::Run() {
    archive::ArchiveStatus opened;
    std::unique_ptr<archive::RecordPageSource> source = m_factory(opened);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
            // Tested before the queue, so stopping abandons waiting tasks.
            if (m_stop) return;
            task = std::move(m_tasks.front().second);
            m_tasks.pop_front();
        }
        if (!source && !opened.Ok() && opened.error == archive::ArchiveError::Busy) source = m_factory(opened);
        task(source.get(), opened);
    }
}

// ---------------------------------------------------------------- SourceJob

SourceJob::~SourceJob() {
    Cancel();
    Wait();
}

void SourceJob::Start(archive::PageSourceFactory factory, Work work) {
    if (Running()) return;
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_thread = std::thread([this, factory = std::move(factory), work = std::move(work)] {
        archive::ArchiveStatus opened;
        const std::unique_ptr<archive::RecordPageSource> source = factory(opened);
        std::int64_t lastPercent = -1;
        work(source.get(), opened, [this, &lastPercent](std::int64_t done, std::int64_t total) {
            m_done = done;
            m_total = total;
            // Starting from -1, 0 percent is signalled too; of 1000 records, 10 to 19 signal once.
            if (total > 0 && 100 * done / total != lastPercent) {
                lastPercent = 100 * done / total;
                QMetaObject::invokeMethod(this, &SourceJob::percentChanged, Qt::QueuedConnection);
            }
            return !m_cancel.load();
        });
        // Queued because Finish joins this thread, which cannot join itself.
        QMetaObject::invokeMethod(this, &SourceJob::Finish, Qt::QueuedConnection);
    });
}

void SourceJob::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

void SourceJob::Finish() {
    // Joining first makes Running() false, so a finished handler may call Start again.
    Wait();
    emit finished();
}

}  // namespace quillet
