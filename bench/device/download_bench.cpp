// download_bench - 10,000 records in one burst through a pseudo-terminal.
//
// The simulated instrument runs in a child process, so that this process's
// CPU time is the link's alone. Prints: whether every record arrived, records
// per second for the burst, and the CPU the link uses while connected and
// idle (the reader wakes every 10 ms to look for a stop request).
//
//   quillet-bench-device [RECORDS] [IDLE_SECONDS]
#include "device/serial_port.h"
#include "tools/instrument_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of the whole process so far, summed over its threads, so the link's reader
// is included. The simulator's child process is not, since RUSAGE_SELF leaves children out. Only
// differences between two calls mean anything here.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets the main thread sleep until the link has reported enough records. The mutex guards both the
// count and the target, which the two sides write.
class CountSink final : public quillet::RecordSink {
public:
    void RecordsArrived(std::size_t count) override {
        std::lock_guard lock(m_mutex);
        // The count is a running total, not an increment, so it replaces the old value.
        m_count = count;
        if (count >= m_target) m_reached.notify_one();
    }
    void LinkLost() override {}
    bool WaitFor(std::size_t target, std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        m_target = target;
        // The predicate is tested before sleeping, so records that arrived before this call still
        // count. On timeout the result is false.
        return m_reached.wait_for(lock, timeout, [&] { return m_count >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_reached;
    std::size_t m_count = 0;
    // The largest value, so that nothing is notified until WaitFor sets a real target.
    std::size_t m_target = static_cast<std::size_t>(-1);
};

// Runs the instrument in a child; returns its device path (empty on failure).
std::string StartInstrumentProcess(std::size_t records, pid_t& child, int& keepAlive) {
    // `path` carries the device path up to the parent; `alive` carries no data, and its closing
    // tells the child to end.
    int path[2], alive[2];
    if (::pipe(path) != 0 || ::pipe(alive) != 0) return {};
    // If fork fails, the parent's branch below runs with no writer left on `path`: the read ends
    // at once and the empty path reports the failure.
    child = ::fork();
    if (child == 0) {
        ::close(path[0]);
        ::close(alive[1]);
        quillet::SimOptions options;
        options.frames = quillet::MakeSampleFrames(records, "BENCH001");
        options.delivery = quillet::Delivery::Burst;
        quillet::InstrumentSimulator sim(options);
        std::string error;
        // A failed start sends just the terminating zero, which the parent reads as an empty path.
        const std::string device = sim.Start(error) ? sim.DevicePath() : std::string();
        (void)!::write(path[1], device.c_str(), device.size() + 1);
        ::close(path[1]);
        char c;
        // Read returns 0 once no write end is open, which is why the child closed its own copy of
        // alive[1] above.
        while (::read(alive[0], &c, 1) > 0) {}  // until the parent lets go
        sim.Stop();
        ::_exit(0);
    }
    ::close(path[1]);
    ::close(alive[0]);
    keepAlive = alive[1];
    char buffer[256] = {};
    std::size_t got = 0;
    ssize_t n;
    // A pipe may deliver the path in pieces, so read until the child closes its end; the last byte
    // of the buffer stays zero.
    while (got < sizeof buffer - 1 && (n = ::read(path[0], buffer + got, sizeof buffer - 1 - got)) > 0)
        got += static_cast<std::size_t>(n);
    ::close(path[0]);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 3;

    pid_t child = -1;
    int keepAlive = -1;
    const std::string device = StartInstrumentProcess(records, child, keepAlive);
    if (device.empty()) {
        std::fprintf(stderr, "no pseudo-terminal for the instrument\n");
        return 1;
    }

    int status = 0;
    {
        // The port lives in this inner block so that it is gone before keepAlive closes and the
        // instrument stops.
        quillet::SerialPort port;
        port.SetTestModeTexts({u"Active", u"Passive", u"Resufe"});
        CountSink sink;
        const quillet::ConnectOutcome outcome = quillet::ConnectInstrument(port, {{1, device}}, &sink);
        if (!outcome.connected) {
            std::fprintf(stderr, "the instrument did not answer on %s\n", device.c_str());
            status = 1;
        } else {
            const double cpu0 = CpuSeconds();
            const auto t0 = Clock::now();
            port.RequestRecords();
            // After 120 s without all records the figures are still printed, but the exit status
            // becomes 1.
            const bool all = sink.WaitFor(records, std::chrono::seconds(120));
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            const double burstCpu = CpuSeconds() - cpu0;
            const std::size_t got = port.RecordCount();

            // Connected and idle.
            const double idle0 = CpuSeconds();
            const auto i0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
            const double idleWall = std::chrono::duration<double>(Clock::now() - i0).count();
            const double idleCpu = CpuSeconds() - idle0;

            std::printf("records sent           %zu\n", records);
            std::printf("records received       %zu (%s)\n", got, all && got == records ? "all" : "MISSING");
            std::printf("burst time             %.3f s\n", seconds);
            std::printf("records per second     %.0f\n", static_cast<double>(got) / seconds);
            // A byte takes 10 bits on the line with its start and stop bits: 115200 / 10 = 11520
            // bytes/s, and at 269 bytes a record that is about 43 records/s.
            std::printf("line rate at 115200    %.0f records/s (for comparison)\n", 11520.0 / 269.0);
            std::printf("CPU during the burst   %.1f %% of a core\n", 100.0 * burstCpu / seconds);
            std::printf("CPU connected, idle    %.2f %% of a core (over %.1f s)\n", 100.0 * idleCpu / idleWall, idleWall);
            if (!all || got != records) status = 1;
        }
    }
    ::close(keepAlive);
    ::waitpid(child, nullptr, 0);
    return status;
}
