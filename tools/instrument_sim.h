// instrument_sim.h - a simulated breath-alcohol instrument on a pseudo-terminal.
//
// The simulator opens a pseudo-terminal and plays the instrument on its
// master side; programs open DevicePath() (the slave, /dev/pts/N) exactly as
// they would open a real serial port. It answers the probe with its
// identifier and the read command with its stored records, delivered in one
// of four ways (Delivery). Everything runs on one thread of its own.
//
// Used in-process by tests and benchmarks (library quillet_sim) and as the
// quillet-sim program. POSIX only.
#pragma once

#include "device/record.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet {

using FrameBytes = std::array<std::uint8_t, FRAME_SIZE>;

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
};

// A frame as the instrument would store it, filled from `number` (dates,
// times, modes and readings vary with it). Some carry a stray magic in bytes
// the decoder does not read, as real memory may.
FrameBytes MakeSampleFrame(std::uint32_t number, std::string_view identifier);
std::vector<FrameBytes> MakeSampleFrames(std::size_t count, std::string_view identifier,
                                         std::uint32_t firstNumber = 1);

// Frames made of the bytes a terminal line treats as special: XON 0x11, XOFF
// 0x13, LF 0x0A, CR 0x0D, 0x00, 0xFF and the line-editing and signal
// characters. Every byte of the record number is one of them, and so is every
// byte the decoder skips; the decoded texts are those of MakeSampleFrame.
// Up to 4096 frames are distinct.
FrameBytes MakeControlByteFrame(std::size_t index, std::string_view identifier);
std::vector<FrameBytes> MakeControlByteFrames(std::size_t count, std::string_view identifier);

// A record file is frames back to back: its size a multiple of FRAME_SIZE,
// each frame starting with the magic. False (and `error` set) otherwise.
bool LoadFrames(const std::filesystem::path& file, std::vector<FrameBytes>& frames, std::string& error);
bool SaveFrames(const std::filesystem::path& file, const std::vector<FrameBytes>& frames, std::string& error);

// The reply to a probe: `length` bytes, bytes 10-17 the identifier (when
// they fit), byte 10 zeroed when `zeroIdentifier`.
std::vector<std::uint8_t> MakeProbeReply(std::string_view identifier, std::size_t length, bool zeroIdentifier);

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

    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_sending = false;  // guarded by m_doneMutex
};

}  // namespace quillet
