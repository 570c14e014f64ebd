// source_threads.h - work over a page source, off the user-interface thread.
//
// Nothing the archive window asks of an archive runs on the user-interface
// thread, where a count over a million records or a server's time-out would
// freeze the window. Each of these threads makes a page source of its own
// with the factory it is given (a connection is never shared between
// threads):
//   - SourceThread stands for the table's lifetime and runs short tasks in
//     turn (a page, a count); a task that the view no longer needs is
//     dropped from its queue;
//   - SourceJob runs one long piece of work (an export, a check of the
//     chain), counts its progress and can be cancelled.
// Results go back to the user-interface thread as queued calls, made by the
// tasks themselves (SourceThread) or by the job's signals (SourceJob).
#pragma once

#include "archive/record_page_source.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillet {

// A thread that runs tasks against a source of its own. Tasks of one kind
// replace the queued ones of that kind beyond `keep`. A source that could not
// be opened because the archive was busy is asked for again before the next
// task; the task gets a null source and the reason otherwise.
class SourceThread {
public:
    using Task = std::function<void(archive::RecordPageSource* source, const archive::ArchiveStatus& opened)>;
    explicit SourceThread(archive::PageSourceFactory factory);
    ~SourceThread();  // the running task ends first; queued ones are dropped
    SourceThread(const SourceThread&) = delete;
    SourceThread& operator=(const SourceThread&) = delete;
    void Post(int kind, std::size_t keep, Task task);

private:
    void Run();
    archive::PageSourceFactory m_factory;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<int, Task>> m_tasks;
    bool m_stop = false;
    std::thread m_thread;
};

// One long piece of work on a thread of its own. Start, Cancel, Wait and the
// signals belong to the thread that owns the job; the work runs on the job's
// thread and writes its result where its owner reads it after `finished`.
class SourceJob : public QObject {
    Q_OBJECT
public:
    // Called by the work as it goes: `done` of `total`. False: stop (the
    // job was cancelled).
    using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;
    // `source` is null when the factory could not open one; `opened` says why.
    using Work = std::function<void(archive::RecordPageSource* source, const archive::ArchiveStatus& opened,
                                    const Progress& progress)>;

    explicit SourceJob(QObject* parent = nullptr) : QObject(parent) {}
    ~SourceJob() override;  // cancels, then waits for the work to end

    // Starts `work` with a source made by `factory`; nothing when a job runs.
    void Start(archive::PageSourceFactory factory, Work work);
    void Cancel() { m_cancel = true; }
    // Waits for the work to end (after Cancel, soon). `finished` still comes.
    void Wait();
    // True from Start until the `finished` signal is being sent.
    bool Running() const { return m_thread.joinable(); }
    std::int64_t Done() const { return m_done.load(); }
    std::int64_t Total() const { return m_total.load(); }

signals:
    void percentChanged();  // the progress passed a whole percent
    void finished();        // the work has ended; its result can be read

private:
    void Finish();

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<std::int64_t> m_done{0};
    std::atomic<std::int64_t> m_total{0};
};

}  // namespace quillet
