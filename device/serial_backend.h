// serial_backend.h - the byte stream under SerialPort, one implementation per platform.
//
// A backend owns at most one open device. It knows nothing of frames, records
// or threads: it opens and configures a device for the instrument's line
// (115200 baud, 8 data bits, no parity, one stop bit), reads with the time-out
// rule, writes what it can and closes.
//
// The frames are binary, so every setting that could drop, change or insert a
// data byte is forced off on every open, whatever the device had before:
// software flow control (XON/XOFF), CR/LF mapping, bit stripping, parity
// marks, break and error characters, line editing, echo and signals (the
// POSIX backend lists them one by one). Hardware flow control and the modem
// lines stay as the device has them.
//
// The implementation is chosen by the build (serial_posix.cpp here, a Win32
// file later); tests may hand SerialPort their own backend to play the
// operating system's part, e.g. a driver that accepts writes in pieces.
//
// Threading: Read is called by the reader thread while WriteSome may be called
// by the user-interface thread at the same time; Open and Close are never
// called while a read is in progress (SerialPort stops its reader first).
#pragma once

#include "device/port_failure.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillet {

// The instrument's read time-out: a read returns at once with whatever has
// arrived, or after this long with nothing.
inline constexpr std::chrono::milliseconds kReadTimeout{10};

struct OpenResult {
    PortFailure failure = PortFailure::None;
    std::string detail;  // the system's own words, for the curious (may be empty)
    bool ok() const { return failure == PortFailure::None; }
};

enum class ReadStatus {
    Data,     // `count` bytes arrived (at least one)
    Timeout,  // nothing arrived within the read time-out
    Error,    // the read failed for a reason that may pass (the caller paces its retries)
    Gone,     // the device went away (hang-up, unplugged adapter): it will not come back
};

struct ReadResult {
    ReadStatus status = ReadStatus::Timeout;
    std::size_t count = 0;
};

struct WriteResult {
    bool ok = false;          // false: the write failed; `written` bytes went out before
    std::size_t written = 0;  // may be less than asked, even 0, when ok
};

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    // Opens `device` exclusively and configures it. A backend that is already
    // open is closed first. On failure nothing stays open.
    virtual OpenResult Open(const std::string& device) = 0;
    virtual bool IsOpen() const = 0;
    // Reads up to buffer.size() bytes under the time-out rule.
    virtual ReadResult Read(std::span<std::uint8_t> buffer) = 0;
    // One attempt to write: may write only a part. SerialPort::Write loops.
    virtual WriteResult WriteSome(std::span<const std::uint8_t> bytes) = 0;
    // Closes the device; harmless when closed.
    virtual void Close() = 0;
};

// The backend of the platform this program was built for.
std::unique_ptr<SerialBackend> MakePlatformBackend();

}  // namespace quillet
