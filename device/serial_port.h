// serial_port.h - the program's one link to the instrument.
//
// A SerialPort owns, for its whole life:
//   - one platform backend (the open device, if any; serial_backend.h),
//   - the reader thread, from a successful StartReader until the next
//     ClosePort (also run by the destructor and by every Connect),
//   - the records downloaded since the last Read (RequestRecords), in arrival
//     order; a record's index is its row in the record list,
//   - the three test-mode texts the decoder writes into new records.
// Records outlive connections: only RequestRecords empties them, so a
// reconnect in the middle of a download keeps what has arrived.
//
// Threads. Every call below is made from one controlling thread (the window's
// user-interface thread, or the command-line tool's main thread). The reader
// thread reads the port, finds frames (frame_scanner.h), decodes them, appends
// them and announces each through the RecordSink. One lock serialises the
// appends, the emptying, every read of the records and the test-mode texts, so
// a count announced to the sink is a count the controlling thread could read
// at that moment. By the time the announcement is handled, a Read may have
// emptied the list again: the handler takes the smaller of the announced count
// and RecordCount().
//
// Failures are values: OpenResult/PortFailure say why a port could not be
// used, Write and RequestRecords return false, the record readers return
// nothing for a row that does not exist. Nothing throws.
#pragma once

#include "device/frame_scanner.h"
#include "device/frame_sink.h"
#include "device/port_failure.h"
#include "device/record.h"
#include "device/serial_backend.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace quillet {

// Announcement interface. Called on the reader thread, never under the
// records' lock. It must return promptly and must not wait for the
// controlling thread (which may be inside ClosePort, waiting for the reader):
// a window posts a queued call, the command-line tool wakes its main thread.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void RecordsArrived(std::size_t count) = 0;  // records held after this append
    virtual void LinkLost() = 0;  // the device went away; the reader has stopped; records kept
};

// A port in probe order: shown as COM<number>, opened through `device`.
struct PortCandidate {
    int number = 0;
    std::string device;  // e.g. /dev/ttyUSB0

    friend bool operator==(const PortCandidate&, const PortCandidate&) = default;
};

inline constexpr std::size_t kMaxPorts = 32;

// The probe order: `overrides` (the --port values) when not empty, else the
// discovered serial devices (serial_discovery.h); at most 32, numbered from 1.
std::vector<PortCandidate> CandidatePorts(const std::vector<std::string>& overrides = {});

class SerialPort {
public:
    SerialPort();  // the platform backend
    // A backend of the caller's choosing (tests play the operating system's
    // part with it). A null backend gives a port that never opens.
    explicit SerialPort(std::unique_ptr<SerialBackend> backend);
    ~SerialPort();  // ClosePort()

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // --- port side -------------------------------------------------------
    // Opens and configures `device` (closing what was open, reader included).
    OpenResult OpenPort(const std::string& device);
    bool IsOpen() const;
    // Writes every byte, resuming after a partial write from the first unsent
    // byte. False when the port is closed, a write call fails, or the driver
    // accepts nothing many times in a row.
    bool Write(std::span<const std::uint8_t> bytes);
    // Stops the reader (if any) and waits for it, then closes the port.
    // Harmless when nothing is open; never call it from a RecordSink.
    void ClosePort();

    // --- instrument commands ---------------------------------------------
    bool SendProbe();  // writes the 10-byte probe
    // One read of up to 64 bytes under the read time-out: what arrived
    // (empty when the port is closed, silent or failing).
    std::vector<std::uint8_t> ReadProbeReplyBytes();
    // The identifier of the probe reply, or empty when the reply is not the
    // instrument's (see ParseProbeReply in protocol.h).
    std::u16string ReadProbeReply();
    // Empties the records, then writes the read command. False when the write
    // failed (the records are emptied all the same).
    bool RequestRecords();

    // --- reader ----------------------------------------------------------
    // Opens `device` afresh and starts the reader thread on it, announcing to
    // `sink` (may be null), which must outlive the reader (until ClosePort or
    // the port's destruction). Any earlier reader is stopped first. On
    // failure no reader runs and the port is closed.
    OpenResult StartReader(RecordSink* sink, const std::string& device);
    // True from a successful StartReader until ClosePort or a lost link.
    bool IsReaderRunning() const;
    // How the reader waits before it tries a failing port again (kReadTimeout
    // each time); by default it sleeps. A test may count the waits instead of
    // timing the reader. Set before StartReader.
    using RetryPause = std::function<void(std::chrono::milliseconds)>;
    void SetRetryPause(RetryPause pause) { m_retryPause = std::move(pause); }
    // Every complete frame also goes, raw, to `sink` (null: nowhere), on the
    // reader thread, before its record is announced. May be changed at any
    // time; the sink must outlive the reader (ClosePort, or until replaced).
    void SetFrameSink(FrameSink* sink);

    // --- records (all under the lock) ------------------------------------
    std::size_t RecordCount() const;
    std::optional<Record> RecordAt(std::size_t index) const;  // a copy
    // The list's cell text (RecordCellText) of row/column, read in one access;
    // false (and `out` untouched) when row >= RecordCount().
    bool CellText(std::size_t row, int column, std::u16string& out) const;
    std::vector<Record> Records() const;  // a copy of all
    void SetTestModeTexts(TestModeTexts texts);
    TestModeTexts GetTestModeTexts() const;

private:
    void ReaderThreadProc(RecordSink* sink);
    void StopReader();

    std::unique_ptr<SerialBackend> m_backend;

    std::thread m_reader;
    std::atomic<bool> m_stopReader{false};
    std::atomic<bool> m_readerDone{true};
    // Bumped by RequestRecords so that the reader drops a frame half-received
    // from the previous request instead of gluing it to the new stream.
    std::atomic<unsigned> m_requestGeneration{0};
    FrameScanner m_scanner;  // the reader's alone while it runs
    std::atomic<FrameSink*> m_frameSink{nullptr};
    RetryPause m_retryPause;  // read by the reader only while it runs

    mutable std::mutex m_lock;  // guards m_records and m_testModes
    std::vector<Record> m_records;
    TestModeTexts m_testModes;
};

// What went wrong with one port during a Connect.
struct PortAttempt {
    PortCandidate port;
    PortFailure failure = PortFailure::None;
    std::string detail;  // e.g. the system's error text, or "17 bytes"
};

struct ConnectOutcome {
    bool connected = false;        // true only when the reader runs on the answering port
    std::u16string deviceId;       // identifier from the reply (empty when none answered)
    std::optional<PortCandidate> port;  // the port that answered
    std::vector<PortAttempt> attempts;  // every port that failed, in probe order
};

// The Connect scan: ClosePort, then each candidate in order: open, probe,
// 50 ms, one read of up to 64 bytes; exactly 18 bytes with a non-zero byte 10
// wins. The winning port is closed, and after 100 ms reopened with the reader
// (StartReader(sink, device)). When that reopen fails the outcome is not
// connected, with the identifier and port set and a ReopenFailed attempt.
// Blocks the calling thread for about 60 ms per port that opens.
ConnectOutcome ConnectInstrument(SerialPort& port, const std::vector<PortCandidate>& candidates,
                                 RecordSink* sink);

}  // namespace quillet
