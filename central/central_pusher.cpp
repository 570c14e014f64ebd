/*
 * Runs pushes on one background thread, which sleeps until it is kicked, told to stop, or due for
 * a retry. Each round publishes Pushing, runs PushOnce and publishes its outcome, and that outcome
 * decides whether the next sleep has a time limit. The mutex guards the two flags and the state;
 * the options are set before the thread starts and are then read without it.
 */
#include "central/central_pusher.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillet::central {

std::string DescribeState(const CentralState& state) {
    switch (state.kind) {
        case CentralState::Kind::Idle: return "central: not checked yet";
        case CentralState::Kind::Pushing: return "central: pushing";
        case CentralState::Kind::UpToDate: return "central: up to date";
        case CentralState::Kind::Waiting: return "central: " + std::to_string(state.waiting) + " waiting";
        case CentralState::Kind::Unreachable: return "central: unreachable (" + state.reason + ")";
        case CentralState::Kind::Failed: return "central: not pushed (" + state.reason + ")";
    }
    return {};
}

struct CentralPusher::Impl {
    PusherOptions options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    // A flag, not a counter: three kicks during one push leave it true once and cause one further
    // push.
    bool kicked = false;
    bool stopping = false;
    CentralState state;
    std::thread thread;

    // The callback runs after the mutex is released, so it may call State() or Kick() without
    // deadlock. The reference it gets may be to a temporary, so a callback that posts the state
    // elsewhere must copy it.
    void Publish(const CentralState& s) {
        {
            std::lock_guard lock(mutex);
            state = s;
        }
        if (options.onState) options.onState(s);
    }

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    CentralState PushOnce() {
        CentralState s;
        archive::ArchiveStatus localStatus;
        auto local = archive::Archive::Open(options.archive, archive::OpenMode::ReadOnly, localStatus);
        if (!local) {
            s.kind = CentralState::Kind::Failed;
            s.reason = localStatus.message;
            return s;
        }
        CentralStatus status;
        auto central = CentralArchive::Connect(options.target, status);
        // When connecting fails, status keeps the error and the code falls through to the
        // classification below. Waiting dereferences central whenever status is Ok, so a null
        // central must come with a failed status.
        if (central) {
            PushOptions push;
            push.batchSize = options.batchSize;
            push.progress = [this](std::int64_t, std::int64_t) { return !Stopping(); };
            PushResult result;
            status = Push(*local, *central, options.station, push, result);
        }
        std::int64_t waiting = 0;
        // Counted afresh after the push instead of derived from its result: 0 gives UpToDate, 12
        // gives Waiting with 12.
        if (status.Ok()) status = Waiting(*local, *central, options.station, waiting);
        if (status.Ok()) {
            s.kind = waiting == 0 ? CentralState::Kind::UpToDate : CentralState::Kind::Waiting;
            s.waiting = waiting;
        } else if (status.error == CentralError::Damaged || status.error == CentralError::LocalArchive ||
                   status.error == CentralError::Denied) {
            // Run does not retry Failed on a timer; only a new kick does. Other errors, NoSchema
            // among them, end as Unreachable below and are retried.
            s.kind = CentralState::Kind::Failed;
            s.reason = status.message;
        } else {
            s.kind = CentralState::Kind::Unreachable;
            s.reason = status.message;
        }
        return s;
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Idle, UpToDate and Failed sleep without a limit, so nothing is pushed before the
            // first kick. A timed wait that runs out also goes on to push, with kicked still
            // false.
            const bool retry = state.kind == CentralState::Kind::Waiting ||
                               state.kind == CentralState::Kind::Unreachable;
            if (retry) wake.wait_for(lock, options.retry, [&] { return kicked || stopping; });
            else wake.wait(lock, [&] { return kicked || stopping; });
            // Tested before kicked, so a kick still pending at shutdown is dropped.
            if (stopping) return;
            // Cleared before the push, so that a kick arriving while it runs stays set and ends
            // the next wait at once.
            kicked = false;
            lock.unlock();
            // State() and Publish() lock the mutex themselves, so the lock has to be released
            // first. Copying the old state keeps its count and reason while the push runs.
            CentralState pushing = State();
            pushing.kind = CentralState::Kind::Pushing;
            Publish(pushing);
            Publish(PushOnce());
            lock.lock();
        }
    }

    CentralState State() const {
        std::lock_guard lock(mutex);
        return state;
    }
};

CentralPusher::CentralPusher(PusherOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    // Started last, because the thread reads the options at once. The raw pointer stays valid
    // because the destructor joins before m_impl is freed.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

CentralPusher::~CentralPusher() {
    {
        std::lock_guard lock(m_impl->mutex);
        // Set under the mutex, so the thread cannot miss the wake-up between testing its condition
        // and going to sleep. A push in progress still publishes its outcome before the join
        // returns, so whatever onState uses must live until then, and onState must not destroy the
        // pusher.
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    m_impl->thread.join();
}

void CentralPusher::Kick() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->kicked = true;
    }
    m_impl->wake.notify_all();
}

CentralState CentralPusher::State() const { return m_impl->State(); }

}  // namespace quillet::central
