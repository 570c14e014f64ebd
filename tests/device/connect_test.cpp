// Finding the instrument: the probe scan over real pseudo-terminals, with the
// simulated instrument among devices that are absent, silent, not serial or
// answer the wrong way.
#include "device/protocol.h"
#include "device/serial_port.h"
#include "tests/device/device_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillet {
namespace {

using testing::WaitingSink;

// Checks how a probe reply becomes an identifier, and how ConnectInstrument walks a list of
// candidate ports until one answers properly. A port that fails leaves an entry with its reason in
// the outcome's attempts; success fills in the identifier and port and leaves the reader running.
// Connecting takes two opens, one to probe and one to read, and the last test makes the second
// fail through a wrapped backend. The simulators and silent terminals have to outlive the scan
// that uses them.
TEST(ProbeReplyTest, OnlyEighteenBytesWithAnIdentifierCount) {
    struct Case {
        std::size_t length;
        bool zeroId;
        std::optional<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {18, false, u"AB12CD34"}, {17, false, std::nullopt}, {19, false, std::nullopt},
        {18, true, std::nullopt}, {0, false, std::nullopt},  {64, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(ParseProbeReply(MakeProbeReply("AB12CD34", c.length, c.zeroId)), c.expected);
    }
    // A short identifier is zero padded; bytes 0-9 are not looked at.
    std::vector<std::uint8_t> reply(18, 0xEE);
    // The bytes after the zero stay 0xEE, so the parser has to stop at the first zero; merely
    // trimming zeros from the end would give a longer identifier.
    reply[10] = 'X';
    reply[11] = 0;
    EXPECT_EQ(ParseProbeReply(reply), std::optional<std::u16string>(u"X"));
}

TEST(ConnectTest, FindsTheInstrumentBehindPortsThatCannotAnswer) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quillet-connect-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // scan opens it.
    std::ofstream(dir / "plain") << "not a port";
    testing::SilentPty silent;

    SimOptions options;
    options.identifier = "ALC00042";
    InstrumentSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;

    // One candidate for each way to fail, then the instrument: ttyUSB7 is not created, "plain" is
    // an ordinary file, and the silent terminal opens but does not reply. The fifth entry would
    // add a fourth attempt if the scan went on after its success.
    const std::vector<PortCandidate> candidates = {
        {1, (dir / "ttyUSB7").string()}, {2, (dir / "plain").string()}, {3, silent.Path()},
        {4, sim.DevicePath()},           {5, silent.Path()},
    };
    // Declared before the port so that it is destroyed after it: the reader is still running when
    // the test ends.
    WaitingSink sink;
    SerialPort port;
    const ConnectOutcome outcome = ConnectInstrument(port, candidates, &sink);
    EXPECT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.deviceId, u"ALC00042");
    ASSERT_TRUE(outcome.port.has_value());
    EXPECT_EQ(outcome.port->number, 4);
    EXPECT_TRUE(port.IsReaderRunning());
    // The port that connected is not among the attempts, which hold failures. The assertion also
    // guards the indexing below.
    ASSERT_EQ(outcome.attempts.size(), 3u);  // port 5 is never tried
    EXPECT_EQ(outcome.attempts[0].failure, PortFailure::Absent);
    EXPECT_EQ(outcome.attempts[1].failure, PortFailure::NotSerial);
    EXPECT_EQ(outcome.attempts[2].failure, PortFailure::NoReply);
    EXPECT_EQ(sim.ProbesAnswered(), 1u);
    std::filesystem::remove_all(dir);
}

TEST(ConnectTest, RepliesThatAreNotTheInstrumentsAreSkipped) {
    struct Case {
        const char* name;
        std::size_t replyLength;
        bool zeroId;
    };
    const std::vector<Case> impostors = {{"17 bytes", 17, false}, {"19 bytes", 19, false},
                                         {"zero identifier", 18, true}};
    for (const Case& c : impostors) {
        SCOPED_TRACE(c.name);
        SimOptions wrong;
        wrong.replyLength = c.replyLength;
        wrong.zeroIdentifier = c.zeroId;
        InstrumentSimulator impostor(wrong);
        SimOptions right;
        right.identifier = "REAL0001";
        InstrumentSimulator instrument(right);
        std::string error;
        ASSERT_TRUE(impostor.Start(error)) << error;
        ASSERT_TRUE(instrument.Start(error)) << error;

        SerialPort port;
        const ConnectOutcome outcome =
            ConnectInstrument(port, {{1, impostor.DevicePath()}, {2, instrument.DevicePath()}}, nullptr);
        // Shows that the impostor did reply and was turned down for what it sent, which is why
        // BadReply and not NoReply is expected below.
        EXPECT_EQ(impostor.ProbesAnswered(), 1u);
        EXPECT_TRUE(outcome.connected);
        EXPECT_EQ(outcome.deviceId, u"REAL0001");
        ASSERT_EQ(outcome.attempts.size(), 1u);
        EXPECT_EQ(outcome.attempts[0].failure, PortFailure::BadReply);
    }
}

TEST(ConnectTest, NothingAnsweringIsNotConnected) {
    testing::SilentPty silent;
    SerialPort port;
    const ConnectOutcome outcome = ConnectInstrument(port, {{1, silent.Path()}, {2, "/nonexistent/tty"}}, nullptr);
    EXPECT_FALSE(outcome.connected);
    EXPECT_TRUE(outcome.deviceId.empty());
    EXPECT_FALSE(outcome.port.has_value());
    EXPECT_FALSE(port.IsReaderRunning());
    // A scan that finds nothing leaves the port closed, and the same object is used again for the
    // empty list below.
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(outcome.attempts.size(), 2u);

    const ConnectOutcome none = ConnectInstrument(port, {}, nullptr);
    EXPECT_FALSE(none.connected);
    EXPECT_TRUE(none.attempts.empty());
}

// A backend over a real pseudo-terminal whose second and later opens fail,
// as when an adapter is pulled between the probe and the reader's open.
class ReopenFailsBackend final : public SerialBackend {
public:
    // The first open, for the probe, reaches the real terminal; from the second on the device is
    // reported as absent. The count is not reset by Close.
    OpenResult Open(const std::string& device) override {
        if (++m_opens > 1) return {PortFailure::Absent, "gone"};
        return m_real->Open(device);
    }
    bool IsOpen() const override { return m_real->IsOpen(); }
    ReadResult Read(std::span<std::uint8_t> b) override { return m_real->Read(b); }
    WriteResult WriteSome(std::span<const std::uint8_t> b) override { return m_real->WriteSome(b); }
    void Close() override { m_real->Close(); }

private:
    std::unique_ptr<SerialBackend> m_real = MakePlatformBackend();
    int m_opens = 0;
};

TEST(ConnectTest, AFailedReopenForReadingIsReportedAsFailure) {
    InstrumentSimulator sim(SimOptions{});
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    SerialPort port(std::make_unique<ReopenFailsBackend>());
    const ConnectOutcome outcome = ConnectInstrument(port, {{1, sim.DevicePath()}}, nullptr);
    EXPECT_FALSE(outcome.connected);
    EXPECT_FALSE(port.IsReaderRunning());
    // The identifier learned from the probe is kept although the connection failed, so a filled
    // deviceId does not mean connected; callers have to look at the flag.
    EXPECT_EQ(outcome.deviceId, u"AL000123");
    ASSERT_EQ(outcome.attempts.size(), 1u);
    // The backend itself said Absent. The scan reports ReopenFailed instead, which tells a port
    // lost after a good reply from one that was not there at the start.
    EXPECT_EQ(outcome.attempts[0].failure, PortFailure::ReopenFailed);
}

}  // namespace
}  // namespace quillet
