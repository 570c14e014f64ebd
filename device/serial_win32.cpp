// serial_win32.cpp - the Win32 serial backend.
//
// A plain synchronous handle. The read time-outs (interval MAXDWORD, total
// multiplier 0, total constant 10 ms) make ReadFile return at once with what
// has arrived, or after 10 ms with nothing.
//
// The line carries binary frames: every byte value, 0x00, XON (0x11) and
// XOFF (0x13) included, must arrive as sent. So software flow control,
// parity checking, error-character replacement and NUL stripping are off;
// the hardware handshake stays as the driver reports it.
//
// A port may be named COM5 or \\.\COM5; the short form reaches only COM1 to
// COM9 through CreateFile, so it is given the device prefix here.
#include "device/serial_backend.h"

#include <windows.h>

#include <string>

namespace quillet {
namespace {

// The one place where the system's error codes become reasons.
PortFailure FailureFromError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
            return PortFailure::Absent;
        case ERROR_ACCESS_DENIED:  // what Windows says for a port another program holds
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortFailure::Busy;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return PortFailure::NotSerial;
        default:
            return PortFailure::OpenFailed;
    }
}

OpenResult Failed(DWORD error, const char* step) {
    return {FailureFromError(error), std::string(step) + ": error " + std::to_string(error)};
}

bool IsGoneError(DWORD error) {
    return error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND || error == ERROR_INVALID_HANDLE ||
           error == ERROR_DEV_NOT_EXIST || error == ERROR_GEN_FAILURE;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// "COM5" (any case, any number) becomes "\\.\COM5"; other names stay as given.
std::string DeviceName(const std::string& port) {
    if (port.size() < 4 || port.size() > 6) return port;
    for (std::size_t i = 0; i < 3; ++i)
        if ((port[i] | 0x20) != "com"[i]) return port;
    for (std::size_t i = 3; i < port.size(); ++i)
        if (port[i] < '0' || port[i] > '9') return port;
    return "\\\\.\\" + port;
}

class Win32SerialBackend final : public SerialBackend {
public:
    ~Win32SerialBackend() override { Close(); }

    OpenResult Open(const std::string& device) override {
        Close();
        HANDLE h = CreateFileW(Widen(DeviceName(device)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return Failed(GetLastError(), "CreateFile");

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(h, &dcb)) {
            const DWORD error = GetLastError();
            CloseHandle(h);
            return {error == ERROR_INVALID_FUNCTION ? PortFailure::NotSerial : FailureFromError(error),
                    "GetCommState: error " + std::to_string(error)};
        }
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        // The frames are binary: nothing may drop, replace or hold back a
        // byte. XON/XOFF would take 0x11/0x13 out of the stream, fNull would
        // discard the zero bytes frames are full of, fErrorChar would replace
        // bytes, and fAbortOnError would stop every later read after one line
        // error. The hardware handshake (fOutxCtsFlow, fOutxDsrFlow,
        // fDtrControl, fRtsControl, fDsrSensitivity) stays as the driver has it.
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        (void)SetCommState(h, &dcb);  // a port that refuses keeps its own settings

        COMMTIMEOUTS timeouts{};
        (void)GetCommTimeouts(h, &timeouts);
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(kReadTimeout.count());
        if (!SetCommTimeouts(h, &timeouts)) {
            const DWORD error = GetLastError();
            CloseHandle(h);
            return Failed(error, "SetCommTimeouts");
        }
        (void)PurgeComm(h, PURGE_RXCLEAR);
        m_handle = h;
        return {};
    }

    bool IsOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }

    ReadResult Read(std::span<std::uint8_t> buffer) override {
        if (m_handle == INVALID_HANDLE_VALUE) return {ReadStatus::Gone, 0};
        DWORD got = 0;
        if (!ReadFile(m_handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return {IsGoneError(GetLastError()) ? ReadStatus::Gone : ReadStatus::Error, 0};
        }
        if (got == 0) return {ReadStatus::Timeout, 0};
        return {ReadStatus::Data, got};
    }

    WriteResult WriteSome(std::span<const std::uint8_t> bytes) override {
        if (m_handle == INVALID_HANDLE_VALUE) return {false, 0};
        DWORD written = 0;
        if (!WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return {false, 0};
        return {true, written};
    }

    void Close() override {
        if (m_handle == INVALID_HANDLE_VALUE) return;
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformBackend() {
    return std::make_unique<Win32SerialBackend>();
}

}  // namespace quillet
