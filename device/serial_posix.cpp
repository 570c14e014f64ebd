// serial_posix.cpp - the POSIX (termios) serial backend.
//
// The device is opened non-blocking and stays so: every wait is a poll(), so a
// read returns as soon as bytes arrive and otherwise after kReadTimeout, and a
// write waits for room in the output queue without blocking for ever.
#include "device/serial_backend.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace quillet {
namespace {

// How long one WriteSome waits for room in a full output queue before it gives
// up. The commands are a few bytes long, so a queue that stays full this long
// belongs to a line that does not move.
constexpr int kWriteWaitMs = 1000;

// The one place where the system's error codes become reasons.
PortFailure FailureFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return PortFailure::Absent;
        case EBUSY:
        case EWOULDBLOCK:
            return PortFailure::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortFailure::NoPermission;
        case ENOTTY:
        case EISDIR:
        case EINVAL:
            return PortFailure::NotSerial;
        default:
            return PortFailure::OpenFailed;
    }
}

OpenResult Failed(int error, const char* step) {
    return {FailureFromErrno(error), std::string(step) + ": " + std::strerror(error)};
}

// The instrument's frames are binary: any byte value may appear anywhere, so
// the line discipline must hand every received byte over exactly as it came
// and send ours exactly as written. A newly plugged adapter (or a fresh
// pseudo-terminal) starts with the kernel's terminal defaults, which are made
// for a person typing: XON/XOFF flow control, CR/LF mapping, line editing,
// echo, signals. Each of those would drop, change or insert data bytes, so
// they are all forced off here, whatever the line had before.
//
// Forced:
//   IXON, IXOFF, IXANY    0x11/0x13 would be taken out of the stream as XON/XOFF
//                         and a received 0x13 would hold back our next command
//   ISTRIP                would clear bit 7
//   INLCR, IGNCR, ICRNL   would change or drop 0x0A and 0x0D (IUCLC too, where it exists)
//   INPCK, PARMRK         parity checking off, and no 0xFF 0x00 marks inserted
//   IGNPAR off            a byte with a framing error still counts as one byte,
//                         so the bytes after it keep their places in the frame
//   IGNBRK on, BRKINT off a break condition is not a byte the instrument sent:
//                         it is neither read as 0x00 nor turned into a signal
//   OPOST                 would turn our 0x0A into 0x0D 0x0A
//   ICANON, ECHO, ECHONL, ISIG, IEXTEN
//                         line editing, echo, signal and literal-next characters
//   CS8, no parity, one stop bit, CREAD, CLOCAL, 115200 baud; reads return at
//   once (VMIN = VTIME = 0; the wait is our own poll()).
// Kept as the device has it: hardware flow control (CRTSCTS) and the modem
// lines, which some adapters and cables need as they are.
void ConfigureInstrumentLine(termios& tio) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL |
                                          INPCK | PARMRK | IGNPAR | BRKINT);
#ifdef IUCLC
    tio.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    tio.c_iflag |= IGNBRK;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

// Errors after which the device will not come back without being opened anew.
bool IsGoneErrno(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

class PosixSerialBackend final : public SerialBackend {
public:
    ~PosixSerialBackend() override { Close(); }

    OpenResult Open(const std::string& device) override {
        Close();
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Failed(errno, "open");

        // Settings are read first: a device without them is no serial device.
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) {
            const int error = errno;
            ::close(fd);
            return Failed(error, "tcgetattr");
        }
        // Exclusive use: TIOCEXCL keeps other programs' opens out, and the
        // advisory lock covers programs running as root (which TIOCEXCL does
        // not stop) and those that only check the lock.
        if (::ioctl(fd, TIOCEXCL) != 0) {
            const int error = errno;
            ::close(fd);
            return Failed(error, "TIOCEXCL");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            return Failed(error == EWOULDBLOCK ? EBUSY : error, "flock");
        }

        ConfigureInstrumentLine(tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        // A device that refuses the settings keeps its own and stays usable.
        (void)::tcsetattr(fd, TCSANOW, &tio);
        // Bytes left in the input queue from before belong to no request of ours.
        (void)::tcflush(fd, TCIFLUSH);

        m_fd = fd;
        return {};
    }

    bool IsOpen() const override { return m_fd >= 0; }

    ReadResult Read(std::span<std::uint8_t> buffer) override {
        if (m_fd < 0) return {ReadStatus::Gone, 0};
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kReadTimeout.count()));
        if (ready < 0) return {errno == EINTR ? ReadStatus::Timeout : ReadStatus::Error, 0};
        if (ready == 0) return {ReadStatus::Timeout, 0};
        if (p.revents & POLLNVAL) return {ReadStatus::Gone, 0};

        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n > 0) return {ReadStatus::Data, static_cast<std::size_t>(n)};
        if (n < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EINTR) return {ReadStatus::Timeout, 0};
            return {IsGoneErrno(error) ? ReadStatus::Gone : ReadStatus::Error, 0};
        }
        // Readable with nothing to read is how a hung-up terminal looks.
        if (p.revents & (POLLHUP | POLLERR)) return {ReadStatus::Gone, 0};
        return {ReadStatus::Timeout, 0};
    }

    WriteResult WriteSome(std::span<const std::uint8_t> bytes) override {
        if (m_fd < 0) return {false, 0};
        for (;;) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n >= 0) return {true, static_cast<std::size_t>(n)};
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return {false, 0};
            pollfd p{m_fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, kWriteWaitMs);
            if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return {false, 0};
        }
    }

    void Close() override {
        if (m_fd < 0) return;
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);  // also releases the flock
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformBackend() {
    return std::make_unique<PosixSerialBackend>();
}

}  // namespace quillet
