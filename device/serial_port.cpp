/*
 * Runs the link to the instrument: commands go out on the calling thread while a reader thread
 * turns incoming bytes into records. StartReader opens the port and launches ReaderThreadProc,
 * which passes each chunk through the scanner, hands every frame to the frame sink, appends the
 * decoded record under m_lock and then announces the new count. Atomics carry the stop request,
 * the finished state and the request generation between the threads. Closing joins the reader
 * before it touches the backend, and opening begins with a close.
 */
#include "device/serial_port.h"

#include "device/frame.h"
#include "device/protocol.h"
#include "device/record_cells.h"

#include <array>
#include <chrono>
#include <system_error>

namespace quillet {
namespace {

// A driver that keeps accepting nothing is given this many tries before the
// write counts as failed, so a dead line cannot hold Write for ever.
constexpr int kMaxIdleWrites = 100;

// Bytes asked of one read. A burst fills several frames per wake-up; the
// scanner does not care how the stream is cut.
constexpr std::size_t kReadChunk = 4096;

}  // namespace

SerialPort::SerialPort() : SerialPort(MakePlatformBackend()) {}

SerialPort::SerialPort(std::unique_ptr<SerialBackend> backend) : m_backend(std::move(backend)) {}

SerialPort::~SerialPort() { ClosePort(); }

OpenResult SerialPort::OpenPort(const std::string& device) {
    ClosePort();
    if (!m_backend) return {PortFailure::OpenFailed, "no serial backend"};
    return m_backend->Open(device);
}

bool SerialPort::IsOpen() const { return m_backend && m_backend->IsOpen(); }

bool SerialPort::Write(std::span<const std::uint8_t> bytes) {
    if (!IsOpen()) return false;
    int idle = 0;
    while (!bytes.empty()) {
        const WriteResult r = m_backend->WriteSome(bytes);
        if (!r.ok) return false;
        if (r.written == 0) {
            // Only consecutive empty writes count: after 99 of them, a single accepted byte starts
            // the count again.
            if (++idle >= kMaxIdleWrites) return false;
            continue;
        }
        idle = 0;
        // If 4 of 10 bytes were accepted, the next attempt offers the last 6. The min keeps
        // subspan in range should a backend report more than it was given.
        bytes = bytes.subspan(std::min(r.written, bytes.size()));
    }
    return true;
}

void SerialPort::StopReader() {
    m_stopReader.store(true);
    // Without a started thread joinable() is false, so repeated calls do nothing here. A running
    // reader notices the flag after its current read, which the read time-out keeps short.
    if (m_reader.joinable()) m_reader.join();
    m_readerDone.store(true);
}

void SerialPort::ClosePort() {
    // The reader goes first, so no read is ever made on a closed device.
    StopReader();
    if (m_backend) m_backend->Close();
}

bool SerialPort::SendProbe() { return Write(kProbeCommand); }

std::vector<std::uint8_t> SerialPort::ReadProbeReplyBytes() {
    if (!IsOpen()) return {};
    std::array<std::uint8_t, kProbeReadSize> buffer{};
    const ReadResult r = m_backend->Read(buffer);
    if (r.status != ReadStatus::Data) return {};
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count)};
}

std::u16string SerialPort::ReadProbeReply() {
    return ParseProbeReply(ReadProbeReplyBytes()).value_or(std::u16string());
}

bool SerialPort::RequestRecords() {
    {
        std::lock_guard lock(m_lock);
        m_records.clear();
    }
    // Bumped before the command is written, so the reader, which loads this value after each read,
    // already sees the change when the first bytes of the answer arrive.
    m_requestGeneration.fetch_add(1);
    return Write(kReadCommand);
}

OpenResult SerialPort::StartReader(RecordSink* sink, const std::string& device) {
    OpenResult opened = OpenPort(device);  // stops any earlier reader
    if (!opened.ok()) return opened;

    // OpenPort went through StopReader, which left this flag true; a new thread would otherwise
    // leave its loop at once.
    m_stopReader.store(false);
    m_readerDone.store(false);  // before the thread exists: ClosePort must wait for it
    // Resetting here needs no lock, because the old reader has been joined and the new one does
    // not exist yet.
    m_scanner.Reset();
    try {
        m_reader = std::thread(&SerialPort::ReaderThreadProc, this, sink);
    } catch (const std::system_error& e) {
        // No thread came into being, so the state set above is undone and the port closed, leaving
        // the object as after ClosePort.
        m_readerDone.store(true);
        m_backend->Close();
        return {PortFailure::OpenFailed, std::string("reader thread: ") + e.what()};
    }
    return opened;
}

bool SerialPort::IsReaderRunning() const { return !m_readerDone.load(); }

void SerialPort::SetFrameSink(FrameSink* sink) { m_frameSink.store(sink); }

void SerialPort::ReaderThreadProc(RecordSink* sink) {
    std::array<std::uint8_t, kReadChunk> buffer;
    unsigned generation = m_requestGeneration.load();
    bool lost = false;

    while (!m_stopReader.load()) {
        const ReadResult r = m_backend->Read(buffer);
        // The stop may have been requested during the read; leaving now drops that chunk, so no
        // further records are appended or announced from it.
        if (m_stopReader.load()) break;
        if (r.status == ReadStatus::Gone) {
            lost = true;
            break;
        }
        if (r.status == ReadStatus::Error) {
            // A failing port may fail at once on every call: pace the retries.
            if (m_retryPause) m_retryPause(kReadTimeout);
            else std::this_thread::sleep_for(kReadTimeout);
            continue;
        }
        if (r.status != ReadStatus::Data) continue;

        const unsigned now = m_requestGeneration.load();
        if (now != generation) {
            generation = now;
            // For example, 100 bytes of a 269-byte frame left from the previous request are
            // discarded before the new chunk is fed.
            m_scanner.Reset();
        }
        m_scanner.Feed(std::span<const std::uint8_t>(buffer.data(), r.count),
                       [&](FrameScanner::Frame frame) {
                           if (FrameSink* raw = m_frameSink.load()) raw->FrameReceived(frame);
                           // The count is taken under the same lock as the append, but the sink is
                           // called after the lock is released: m_lock is not recursive, so a sink
                           // calling RecordCount would otherwise deadlock.
                           std::size_t count;
                           {
                               std::lock_guard lock(m_lock);
                               m_records.push_back(DecodeFrame(frame, m_testModes));
                               count = m_records.size();
                           }
                           if (sink) sink->RecordsArrived(count);
                       });
    }

    // Set before LinkLost, so a handler that asks IsReaderRunning gets false. A requested stop
    // ends without any LinkLost call.
    m_readerDone.store(true);
    if (lost && sink) sink->LinkLost();
}

std::size_t SerialPort::RecordCount() const {
    std::lock_guard lock(m_lock);
    return m_records.size();
}

std::optional<Record> SerialPort::RecordAt(std::size_t index) const {
    std::lock_guard lock(m_lock);
    // The bounds check and the copy share one lock, so the row cannot vanish between them when
    // RequestRecords empties the list.
    if (index >= m_records.size()) return std::nullopt;
    return m_records[index];
}

bool SerialPort::CellText(std::size_t row, int column, std::u16string& out) const {
    std::lock_guard lock(m_lock);
    if (row >= m_records.size()) return false;
    out = RecordCellText(m_records[row], row, column);
    return true;
}

std::vector<Record> SerialPort::Records() const {
    std::lock_guard lock(m_lock);
    return m_records;
}

void SerialPort::SetTestModeTexts(TestModeTexts texts) {
    std::lock_guard lock(m_lock);
    // Affects only frames decoded from now on; records already stored keep the text they were
    // given.
    m_testModes = std::move(texts);
}

TestModeTexts SerialPort::GetTestModeTexts() const {
    std::lock_guard lock(m_lock);
    return m_testModes;
}

}  // namespace quillet
