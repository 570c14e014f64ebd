// instrument_sim.h - a simulated breath-alcohol instrument on a pseudo-terminal.
//
// The simulator opens a pseudo-terminal and plays the instrument on its
// master side; programs open DevicePath() (the slave, /dev/pts/N) exactly as
// they would open a real serial port. It answers the probe with its
// identifier and the read command with its stored records, delivered in one
// of four ways (Delivery). Everything runs on one thread of its own.
//
// Used in-process by tests and benchmarks (library quillet_sim) and as the
// quillet-sim program. POSIX only; the sample frames it sends are made by
// tools/sample_frames.h, which every platform builds.
#pragma once

#include "device/record.h"
#include "tools/sample_frames.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet {

enum class Delivery {
    Whole,    // one write per frame
    Chunked,  // the stream cut at random places into pieces of 1 to 600 bytes
    Noisy,    // like Chunked, with stray bytes (and false starts of the magic) between frames
    Burst,    // everything at once, as fast as the line takes it
};

struct SimOptions {
    std::string identifier = "AL000123";  // up to 8 bytes, in the probe reply
    std::vector<FrameBytes> frames;       // the stored records, sent in this order
    Delivery delivery = Delivery::Whole;
    std::uint32_t seed = 1;                 // for Chunked and Noisy
    std::chrono::microseconds pause{0};     // between two writes of a transfer
    bool answerProbe = true;                // false: a silent device
    std::size_t replyLength = 18;           // anything else: a device that is not the instrument
    bool zeroIdentifier = false;            // reply byte 10 is zero
    // Set: a transfer sends only the first N frames, and once the other side
    // has read them all the pseudo-terminal goes away, as Hangup() (a cable
    // pulled after exactly N records).
    std::optional<std::size_t> hangUpAfter;
};

class InstrumentSimulator {
public:
    explicit InstrumentSimulator(SimOptions options);
    ~InstrumentSimulator();  // Stop()

    InstrumentSimulator(const InstrumentSimulator&) = delete;
    InstrumentSimulator& operator=(const InstrumentSimulator&) = delete;

    // Opens the pseudo-terminal and starts answering. False (and `error`
    // set) when no pseudo-terminal could be had.
    bool Start(std::string& error);
    const std::string& DevicePath() const { return m_devicePath; }
    // Stops answering and closes the pseudo-terminal.
    void Stop();
    // Like pulling the cable: the pseudo-terminal goes away under whoever has
    // it open (their reads fail from now on).
    void Hangup() { Stop(); }

    std::size_t ProbesAnswered() const { return m_probes.load(); }
    std::size_t ReadRequests() const { return m_readRequests.load(); }
    // Waits until the last transfer has been written out in full (or cut off
    // by a probe); false when `timeout` passed first.
    bool WaitUntilSent(std::chrono::milliseconds timeout);

private:
    void Run();
    void HandleInput();
    void BeginTransfer();
    bool WriteAll(const std::uint8_t* data, std::size_t size);
    void SendSome();
    void FinishTransfer();
    bool OtherSideReadEverything();
    void HangUpNow();

    SimOptions m_options;
    std::string m_devicePath;
    int m_master = -1;
    int m_slave = -1;  // held open so the master never sees a hang-up between a client's opens
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_probes{0};
    std::atomic<std::size_t> m_readRequests{0};

    // Transfer state: the simulator thread's alone.
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_out;
    std::vector<std::size_t> m_pieceEnds;  // where each write ends in m_out
    std::size_t m_sent = 0;
    std::size_t m_piece = 0;
    std::chrono::steady_clock::time_point m_nextWrite;
    bool m_hangUpPending = false;
    int m_drainedChecks = 0;

    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_sending = false;  // guarded by m_doneMutex
};

}  // namespace quillet
