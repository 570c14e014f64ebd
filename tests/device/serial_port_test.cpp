// The port side of SerialPort: opening real (pseudo-)terminals, the reasons a
// port cannot be used, the write loop and closing.
#include "device/protocol.h"
#include "device/serial_port.h"
#include "tests/device/device_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

using namespace std::chrono_literals;

// Plays a driver that accepts writes in pieces of the sizes it is given.
class PieceWriteBackend final : public SerialBackend {
public:
    // The port owns the backend, so the script and the log live in a separate object that the test
    // holds too and can inspect after a write.
    struct Shared {
        std::deque<WriteResult> answers;        // consumed one per WriteSome; then "all written"
        std::vector<std::vector<std::uint8_t>> calls;  // the bytes offered on each call
    };
    explicit PieceWriteBackend(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    OpenResult Open(const std::string&) override {
        m_open = true;
        return {};
    }
    bool IsOpen() const override { return m_open; }
    ReadResult Read(std::span<std::uint8_t>) override { return {ReadStatus::Timeout, 0}; }
    WriteResult WriteSome(std::span<const std::uint8_t> bytes) override {
        // Logged before the answer is chosen, so calls that take nothing or fail are counted as
        // well.
        m_shared->calls.emplace_back(bytes.begin(), bytes.end());
        if (m_shared->answers.empty()) return {true, bytes.size()};
        WriteResult r = m_shared->answers.front();
        m_shared->answers.pop_front();
        return r;
    }
    void Close() override { m_open = false; }

private:
    std::shared_ptr<Shared> m_shared;
    bool m_open = false;
};

TEST(SerialPortWriteTest, ResumesFromTheFirstUnsentByte) {
    auto shared = std::make_shared<PieceWriteBackend::Shared>();
    // Write must offer 10 bytes, then 6 twice, then 3: after 4 are taken it goes on at byte 5, the
    // answer of 0 moves nothing, and after 3 more it goes on at byte 8. The fourth call finds no
    // scripted answer and takes the rest.
    shared->answers = {{true, 4}, {true, 0}, {true, 3}};  // 4, nothing, 3, then the rest
    SerialPort port(std::make_unique<PieceWriteBackend>(shared));
    ASSERT_TRUE(port.OpenPort("test").ok());

    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(port.Write(bytes));
    ASSERT_EQ(shared->calls.size(), 4u);
    EXPECT_EQ(shared->calls[0], bytes);
    EXPECT_EQ(shared->calls[1], (std::vector<std::uint8_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(shared->calls[2], (std::vector<std::uint8_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(shared->calls[3], (std::vector<std::uint8_t>{8, 9, 10}));
}

TEST(SerialPortWriteTest, FailsWhenTheDriverFailsOrNeverTakesAnything) {
    auto failing = std::make_shared<PieceWriteBackend::Shared>();
    // Part of the data goes out before the failure. The driver's error ends the write at once, so
    // there is no third call.
    failing->answers = {{true, 4}, {false, 0}};
    SerialPort port(std::make_unique<PieceWriteBackend>(failing));
    ASSERT_TRUE(port.OpenPort("test").ok());
    EXPECT_FALSE(port.Write(std::vector<std::uint8_t>(10, 0xAA)));
    EXPECT_EQ(failing->calls.size(), 2u);

    auto stuck = std::make_shared<PieceWriteBackend::Shared>();
    // A driver that keeps taking nothing must not hold Write for ever. Once the answers ran out
    // the backend would accept everything, so fewer than 1000 calls together with the false result
    // show that Write gave up by itself.
    stuck->answers.assign(1000, WriteResult{true, 0});
    SerialPort stuckPort(std::make_unique<PieceWriteBackend>(stuck));
    ASSERT_TRUE(stuckPort.OpenPort("test").ok());
    EXPECT_FALSE(stuckPort.Write(std::vector<std::uint8_t>(10, 0xAA)));
    EXPECT_LT(stuck->calls.size(), 1000u);

    // No OpenPort here: a write to a port that was not opened fails, although this backend would
    // accept the bytes.
    SerialPort closed(std::make_unique<PieceWriteBackend>(std::make_shared<PieceWriteBackend::Shared>()));
    EXPECT_FALSE(closed.Write(std::vector<std::uint8_t>(3, 1)));
}

TEST(SerialPortOpenTest, ReasonsForPortsThatCannotBeUsed) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillet-port-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path plainFile = dir / "not-a-port";
    std::ofstream(plainFile) << "x";

    testing::SilentPty pty;
    ASSERT_FALSE(pty.Path().empty());
    // Stays open through the loop below; closing it earlier would take away the reason for the
    // Busy case.
    SerialPort holder;
    ASSERT_TRUE(holder.OpenPort(pty.Path()).ok());

    struct Case {
        std::string device;
        PortFailure expected;
    };
    const std::vector<Case> cases = {
        {(dir / "ttyUSB99").string(), PortFailure::Absent},
        {plainFile.string(), PortFailure::NotSerial},
        {"/dev/null", PortFailure::NotSerial},
        {dir.string(), PortFailure::NotSerial},
        {pty.Path(), PortFailure::Busy},  // held by `holder`
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        SerialPort port;
        const OpenResult r = port.OpenPort(c.device);
        EXPECT_EQ(r.failure, c.expected) << r.detail;
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(DescribePortFailure(r.failure).empty());
    }
    // Once the holder lets go, the port opens.
    holder.ClosePort();
    // The same path opening now shows that Busy came from the holder and not from the terminal
    // itself.
    SerialPort again;
    EXPECT_TRUE(again.OpenPort(pty.Path()).ok());
    std::filesystem::remove_all(dir);
}

// A new line has the kernel's terminal defaults (XON/XOFF, CR/LF mapping,
// canonical mode, echo, output processing). Whatever the line had, opening it
// leaves 8N1 at 115200 with every byte filter off; hardware flow control stays
// as the device had it.
TEST(SerialPortOpenTest, ForcesEveryByteFilterOffAndKeepsHardwareFlowControl) {
    for (const bool hardwareFlow : {false, true}) {
        SCOPED_TRACE(hardwareFlow ? "CRTSCTS on" : "CRTSCTS off");
        testing::SilentPty pty;
        termios tio{};
        // The settings belong to the line, not to a descriptor, so the test can prepare them and
        // later inspect them through its own slave descriptor while SerialPort opens the same
        // terminal by path.
        ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
        ASSERT_NE(tio.c_iflag & IXON, 0u) << "a new pseudo-terminal should start with XON/XOFF on";
        // Everything a line may come with, switched on before we open it.
        tio.c_iflag |= IXON | IXOFF | IXANY | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | PARMRK | IGNPAR | BRKINT;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
        // Parity and two stop bits, so that arriving at 8N1 takes an actual change.
        tio.c_cflag |= PARENB | CSTOPB;
        if (hardwareFlow) tio.c_cflag |= CRTSCTS;
        else tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &tio), 0);

        SerialPort port;
        ASSERT_TRUE(port.OpenPort(pty.Path()).ok());
        ASSERT_EQ(::tcgetattr(pty.Slave(), &tio), 0);
        EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
        EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_NE(tio.c_cflag & CREAD, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control eats 0x11 and 0x13";
        EXPECT_EQ(tio.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL | INPCK | PARMRK | IGNPAR | BRKINT), 0u);
        EXPECT_NE(tio.c_iflag & IGNBRK, 0u) << "a break is no data byte";
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        // With both at 0 a read() returns at once with whatever is there, so waiting for data has
        // to be done apart from it.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, hardwareFlow) << "hardware flow control is the device's";
    }
}

// Every byte value, both ways, through a line left at its defaults.
TEST(SerialPortOpenTest, EveryByteValuePassesUnchangedBothWays) {
    testing::SilentPty pty;
    SerialPort port;
    ASSERT_TRUE(port.OpenPort(pty.Path()).ok());

    std::vector<std::uint8_t> all(256);
    // An int counter, because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    ASSERT_EQ(::write(pty.Master(), all.data(), all.size()), 256);
    std::vector<std::uint8_t> received;
    // Bytes may come back in several parts and a read may time out empty, so the parts are joined,
    // over at most 100 tries.
    for (int tries = 0; tries < 100 && received.size() < all.size(); ++tries) {
        const std::vector<std::uint8_t> part = port.ReadProbeReplyBytes();
        received.insert(received.end(), part.begin(), part.end());
    }
    EXPECT_EQ(received, all) << "the line dropped, changed or added received bytes";

    ASSERT_TRUE(port.Write(all));
    // Twice the size needed, so surplus bytes fit and show: with output processing on, 0x0A could
    // go out as 0x0D 0x0A and make 257 bytes.
    std::vector<std::uint8_t> sent(512);
    std::size_t got = 0;
    for (int tries = 0; tries < 100 && got < all.size(); ++tries) {
        pollfd p{pty.Master(), POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(pty.Master(), sent.data() + got, sent.size() - got);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    sent.resize(got);
    EXPECT_EQ(sent, all) << "the line dropped, changed or added sent bytes";
}

// With XON/XOFF left on, an XOFF from the device stops our output until an
// XON comes: the read command would never reach the instrument.
TEST(SerialPortOpenTest, AnXoffFromTheDeviceDoesNotHoldBackTheReadCommand) {
    // Collects what reaches the instrument's end, waiting about half a second at most (50 times 10
    // ms) on a silent line. The exact comparison also fails on bytes read beyond the command.
    const auto commandArrives = [](testing::SilentPty& pty) {
        std::vector<std::uint8_t> got;
        for (int tries = 0; tries < 50 && got.size() < kReadCommand.size(); ++tries) {
            pollfd p{pty.Master(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got == std::vector<std::uint8_t>(kReadCommand.begin(), kReadCommand.end());
    };
    const std::uint8_t xoff = 0x13;
    {
        SCOPED_TRACE("XOFF received before the port was opened");
        testing::SilentPty pty;
        // The line still has its defaults here, so the kernel takes this byte as a stop order and
        // holds output. Switching XON/XOFF off while opening must also release a stop already in
        // force.
        ASSERT_EQ(::write(pty.Master(), &xoff, 1), 1);
        std::this_thread::sleep_for(10ms);
        SerialPort port;
        ASSERT_TRUE(port.OpenPort(pty.Path()).ok());
        ASSERT_TRUE(port.RequestRecords());
        EXPECT_TRUE(commandArrives(pty));
    }
    {
        SCOPED_TRACE("XOFF received while the port is open");
        testing::SilentPty pty;
        SerialPort port;
        ASSERT_TRUE(port.OpenPort(pty.Path()).ok());
        // Software flow control is off by now, so 0x13 is an ordinary received byte and must leave
        // the output running.
        ASSERT_EQ(::write(pty.Master(), &xoff, 1), 1);
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(port.RequestRecords());
        EXPECT_TRUE(commandArrives(pty));
    }
}

TEST(SerialPortOpenTest, ReadReturnsWhatArrivedOrNothingAfterTheTimeout) {
    testing::SilentPty pty;
    SerialPort port;
    ASSERT_TRUE(port.OpenPort(pty.Path()).ok());

    // Bounded, not blocking: on a silent line the read comes back, empty.
    // (Were it to block, the byte written after the deadline releases it.)
    auto silentRead = std::async(std::launch::async, [&] { return port.ReadProbeReplyBytes(); });
    // The read runs on another thread and is awaited with a limit, so one that blocks is reported
    // as a failure.
    const bool returned = silentRead.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a read of a silent line did not come back";
    if (!returned) {
        // The future from std::async waits for its thread when destroyed, so without this byte a
        // blocked read would hang the test for good.
        const std::uint8_t release = 'x';
        ASSERT_EQ(::write(pty.Master(), &release, 1), 1);
    }
    // get() also waits for the read to finish, so the reads below do not compete with it for the
    // bytes.
    EXPECT_TRUE(silentRead.get().empty());

    // What arrived comes back, read after read, until all of it is in.
    const std::uint8_t sent[] = {'a', 'b', 'c'};
    ASSERT_EQ(::write(pty.Master(), sent, 3), 3);
    std::vector<std::uint8_t> got;
    // Three bytes written together may still arrive in separate reads; empty reads in between are
    // tolerated until the deadline.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         got.size() < 3 && std::chrono::steady_clock::now() < deadline;) {
        const std::vector<std::uint8_t> more = port.ReadProbeReplyBytes();
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(SerialPortCloseTest, CloseIsHarmlessWhenRepeatedOrNeverOpened) {
    SerialPort never;
    // Nothing was opened, so there is neither a device to close nor a thread to stop, the first
    // time or the second.
    never.ClosePort();
    never.ClosePort();
    EXPECT_FALSE(never.IsOpen());
    EXPECT_FALSE(never.IsReaderRunning());

    testing::SilentPty pty;
    testing::WaitingSink sink;
    SerialPort port;
    // StartReader opens the device itself from the path; no OpenPort comes before it.
    ASSERT_TRUE(port.StartReader(&sink, pty.Path()).ok());
    EXPECT_TRUE(port.IsReaderRunning());
    port.ClosePort();
    // No wait is allowed for: the reader has to be finished when ClosePort returns.
    EXPECT_FALSE(port.IsReaderRunning());
    EXPECT_FALSE(port.IsOpen());
    port.ClosePort();
    EXPECT_FALSE(port.Write(std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(sink.Lost()) << "closing is not losing the link";
}

}  // namespace
}  // namespace quillet
