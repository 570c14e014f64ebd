/*
 * Runs one download on the calling thread while the port's reader announces records through a
 * sink. The sink's mutex guards a counter of announcements and a lost flag, and the waiting thread
 * sleeps on its condition variable until neither has changed for long enough. The records
 * themselves are taken from the port at the end.
 */
#include "device/download.h"

#include <condition_variable>
#include <mutex>

namespace quillet {
namespace {

// Turns the reader's announcements into a wake-up of the waiting thread.
class WakeSink final : public RecordSink {
public:
    void RecordsArrived(std::size_t count) override {
        {
            std::lock_guard lock(m_mutex);
            m_count = count;
            ++m_arrivals;
        }
        m_changed.notify_one();
    }
    void LinkLost() override {
        {
            std::lock_guard lock(m_mutex);
            m_lost = true;
        }
        m_changed.notify_one();
    }

    // Waits until the instrument has been quiet long enough; returns false
    // when the link was lost.
    bool WaitUntilQuiet(DownloadTimings timings) {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(m_mutex);
        auto deadline = Clock::now() + timings.firstWait;
        unsigned long seen = m_arrivals;
        for (;;) {
            // The predicate compares counters, so a spurious wake-up does not extend the wait.
            const bool woke = m_changed.wait_until(lock, deadline, [&] { return m_lost || m_arrivals != seen; });
            // Tested first, so a lost link wins over records that came with it.
            if (m_lost) return false;
            if (!woke) return true;
            seen = m_arrivals;
            // Each announcement restarts the pause. With the defaults, records at 3.0 s and 3.5 s
            // end the wait at 4.5 s.
            deadline = Clock::now() + timings.quiet;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_count = 0;
    unsigned long m_arrivals = 0;
    bool m_lost = false;
};

}  // namespace

DownloadResult DownloadRecords(const std::vector<PortCandidate>& candidates,
                               const TestModeTexts& testModes, DownloadTimings timings, FrameSink* frames,
                               const std::function<void(const ConnectOutcome&)>& onConnected) {
    DownloadResult result;
    // Declared before the port and so destroyed after it: the port is given this sink's address.
    WakeSink sink;
    SerialPort port;
    port.SetTestModeTexts(testModes);
    port.SetFrameSink(frames);
    result.connect = ConnectInstrument(port, candidates, &sink);
    if (!result.connect.connected) return result;
    if (onConnected) onConnected(result.connect);

    result.requestSent = port.RequestRecords();
    // When the request fails there is no wait, and linkLost stays false.
    if (result.requestSent) result.linkLost = !sink.WaitUntilQuiet(timings);
    port.ClosePort();
    result.records = port.Records();
    return result;
}

}  // namespace quillet
