// The reader thread: records downloaded from the simulated instrument through
// a pseudo-terminal arrive whole, once and in order however they are
// delivered; Read, reconnects and lost links keep the list consistent.
#include "device/download.h"
#include "device/protocol.h"
#include "device/record_cells.h"
#include "device/serial_port.h"
#include "tests/device/device_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::Decoded;
using testing::EnglishModes;
using testing::WaitingSink;

// A simulator with a port already connected to it. gtest's ASSERT macros cannot be used in a
// constructor, so problems are noted with EXPECT and kept in the two flags; a test asserts
// `connected` before it uses the link.
struct Connected {
    explicit Connected(SimOptions options) : sim(std::move(options)) {
        std::string error;
        started = sim.Start(error);
        EXPECT_TRUE(started) << error;
        port.SetTestModeTexts(EnglishModes());
        if (started) connected = ConnectInstrument(port, {{1, sim.DevicePath()}}, &sink).connected;
        EXPECT_TRUE(connected);
    }
    InstrumentSimulator sim;
    WaitingSink sink;  // outlives the port's reader
    // Members are destroyed in reverse order, so the port goes before the sink it reports to, and
    // the simulator goes last. Moving `port` above `sink` would break this.
    SerialPort port;
    bool started = false;
    bool connected = false;
};

// The running counts a sink should see when each announcement adds one record: OneTo(3) is 1, 2,
// 3. A lost announcement leaves a gap and a doubled one repeats a number.
std::vector<std::size_t> OneTo(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i + 1;
    return v;
}

// The line is left as the pseudo-terminal came up (XON/XOFF, echo, CR/LF
// mapping on) and the frames are made of the bytes those settings act on, so
// only the port's own configuration can bring every record through.
TEST(ReaderTest, EveryDeliveryGivesEveryRecordOnceInOrder) {
    struct Case {
        const char* name;
        Delivery delivery;
        std::chrono::microseconds pause;
    };
    const std::vector<Case> cases = {
        {"whole", Delivery::Whole, 0us},
        {"chunked", Delivery::Chunked, 300us},
        {"noisy", Delivery::Noisy, 300us},
        {"burst", Delivery::Burst, 0us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.frames = MakeControlByteFrames(150, "DELIVERY");
        options.delivery = c.delivery;
        options.pause = c.pause;
        options.seed = 7;
        Connected link(options);
        ASSERT_TRUE(link.connected);

        ASSERT_TRUE(link.port.RequestRecords());
        ASSERT_TRUE(link.sink.WaitForCount(150));
        // The full count can be reached while the simulator still has bytes to send, so its end is
        // awaited before looking for surplus records.
        ASSERT_TRUE(link.sim.WaitUntilSent(5s));
        std::this_thread::sleep_for(30ms);  // anything extra would show up now
        // The expected list comes from the same frames decoded without the line in between, so a
        // lost, doubled, damaged or swapped record makes the two differ.
        EXPECT_EQ(link.port.Records(), Decoded(options.frames, EnglishModes()));
        EXPECT_EQ(link.sink.Counts(), OneTo(150));
    }
}

TEST(ReaderTest, ReadTwiceEmptiesAndAsksAgain) {
    SimOptions options;
    options.frames = MakeSampleFrames(40, "TWICE001");
    Connected link(options);
    ASSERT_TRUE(link.connected);

    ASSERT_TRUE(link.port.RequestRecords());
    ASSERT_TRUE(link.sink.WaitForCount(40));
    ASSERT_TRUE(link.sim.WaitUntilSent(5s));
    // Cleared between the downloads, so that the counts compared below belong to the second one.
    // Had the list not been emptied, they would run from 41 to 80 instead of 1 to 40.
    link.sink.ClearCounts();
    ASSERT_TRUE(link.port.RequestRecords());
    ASSERT_TRUE(link.sink.WaitForCount(40));
    ASSERT_TRUE(link.sim.WaitUntilSent(5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(link.sink.Counts(), OneTo(40)) << "the second download starts from an empty list";
    EXPECT_EQ(link.sim.ReadRequests(), 2u);
    EXPECT_EQ(link.port.Records(), Decoded(options.frames, EnglishModes()));
}

TEST(ReaderTest, ReconnectDuringADownloadKeepsWhatArrived) {
    SimOptions options;
    options.frames = MakeSampleFrames(400, "RECON001");
    options.pause = 2ms;  // slow enough to be interrupted
    Connected link(options);
    ASSERT_TRUE(link.connected);
    ASSERT_TRUE(link.port.RequestRecords());
    ASSERT_TRUE(link.sink.WaitForCount(20));

    // Same port, same sink, with the first download still under way: connecting has to deal with
    // the running reader itself, as no ClosePort comes before it.
    const ConnectOutcome again = ConnectInstrument(link.port, {{1, link.sim.DevicePath()}}, &link.sink);
    EXPECT_TRUE(again.connected);
    EXPECT_EQ(again.deviceId, u"AL000123");
    const std::vector<Record> kept = link.port.Records();
    ASSERT_GE(kept.size(), 20u);
    ASSERT_LT(kept.size(), 400u) << "the download should have been cut off";
    const std::vector<Record> expected = Decoded(options.frames, EnglishModes());
    // What was kept has to be an unbroken start of the full list. This form of std::equal reads
    // kept.size() elements of `expected`, which is why the upper bound is asserted first.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), expected.begin()));

    // The new connection downloads afresh.
    link.sink.ClearCounts();
    ASSERT_TRUE(link.port.RequestRecords());
    ASSERT_TRUE(link.sink.WaitForCount(400));
    ASSERT_TRUE(link.sim.WaitUntilSent(10s));
    std::this_thread::sleep_for(50ms);
    // Exact equality also shows that the part kept from the first connection was not left in front
    // of the new download.
    EXPECT_EQ(link.port.Records(), expected);
}

TEST(ReaderTest, APulledCableStopsTheReaderAndKeepsTheRecords) {
    SimOptions options;
    options.frames = MakeSampleFrames(30, "UNPLUG01");
    Connected link(options);
    ASSERT_TRUE(link.connected);
    ASSERT_TRUE(link.port.RequestRecords());
    ASSERT_TRUE(link.sink.WaitForCount(30));

    link.sim.Hangup();
    ASSERT_TRUE(link.sink.WaitForLinkLost());
    // Checked straight after the notice, with no wait: the reader has to count as stopped by the
    // time the sink hears of the lost link.
    EXPECT_FALSE(link.port.IsReaderRunning());
    EXPECT_EQ(link.port.RecordCount(), 30u);
    link.port.ClosePort();
    EXPECT_EQ(link.port.RecordCount(), 30u);
}

// A port whose every read fails the same way, counting the attempts.
class FailingReadBackend final : public SerialBackend {
public:
    // The counter is borrowed from the test, because the port takes the backend over. It has to
    // outlive the port, and it is atomic because the reads happen on the reader's thread.
    FailingReadBackend(ReadStatus status, std::atomic<int>& reads) : m_status(status), m_reads(reads) {}
    OpenResult Open(const std::string&) override {
        m_open = true;
        return {};
    }
    bool IsOpen() const override { return m_open; }
    ReadResult Read(std::span<std::uint8_t>) override {
        m_reads.fetch_add(1);
        return {m_status, 0};
    }
    WriteResult WriteSome(std::span<const std::uint8_t> b) override { return {true, b.size()}; }
    void Close() override { m_open = false; }

private:
    ReadStatus m_status;
    std::atomic<int>& m_reads;
    bool m_open = false;
};

TEST(ReaderTest, AFailingPortIsRetriedAtAPaceAndAVanishedOneEndsTheReader) {
    // Every failed read is followed by a pause of the read time-out before
    // the next try: a reader that spins would make reads without pauses.
    std::atomic<int> reads{0};
    std::atomic<int> pauses{0};
    std::atomic<bool> otherPause{false};
    WaitingSink sink;
    SerialPort failing(std::make_unique<FailingReadBackend>(ReadStatus::Error, reads));
    // Runs on the reader's thread, hence the atomics. A wrong pause length is flagged here and
    // asserted later on the test's own thread.
    failing.SetRetryPause([&](std::chrono::milliseconds pause) {
        if (pause != kReadTimeout) otherPause = true;
        pauses.fetch_add(1);
        std::this_thread::sleep_for(1ms);  // the test's own pace; nothing is timed
    });
    ASSERT_TRUE(failing.StartReader(&sink, "x").ok());
    // Bounded, so that a reader which gives up retrying fails the checks below instead of hanging
    // the test.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         pauses.load() < 20 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(failing.IsReaderRunning());
    failing.ClosePort();
    EXPECT_GE(pauses.load(), 20);
    // Closing may catch the reader between a read and its pause, so one read may lack its pause:
    // 21 reads with 20 pauses pass, 22 with 20 do not.
    EXPECT_GE(pauses.load(), reads.load() - 1) << "reads without a pause between them";
    EXPECT_FALSE(otherPause.load());
    EXPECT_FALSE(sink.Lost());

    std::atomic<int> goneReads{0};
    WaitingSink goneSink;
    SerialPort gone(std::make_unique<FailingReadBackend>(ReadStatus::Gone, goneReads));
    ASSERT_TRUE(gone.StartReader(&goneSink, "x").ok());
    ASSERT_TRUE(goneSink.WaitForLinkLost());
    EXPECT_FALSE(gone.IsReaderRunning());
    // ReadStatus::Gone is final: the first such read ends the reader, whereas ReadStatus::Error
    // was retried and reported no lost link.
    EXPECT_EQ(goneReads.load(), 1);
}

// Announces only counts the controlling thread can already read.
class CheckingSink final : public RecordSink {
public:
    explicit CheckingSink(const SerialPort& port) : m_port(port) {}
    void RecordsArrived(std::size_t count) override {
        // A count larger than the list means the announcement came before the record was stored.
        // Such cases are tallied here for the test to assert once the download is over.
        if (m_port.RecordCount() < count) m_aheadOfList.fetch_add(1);
        m_last.store(count);
    }
    void LinkLost() override {}
    std::atomic<int> m_aheadOfList{0};
    std::atomic<std::size_t> m_last{0};

private:
    const SerialPort& m_port;
};

TEST(ReaderTest, TheListCanBeReadWhileRecordsPourIn) {
    SimOptions options;
    options.frames = MakeSampleFrames(2000, "BURST001");
    options.delivery = Delivery::Burst;
    // Built by hand, not with Connected, because this sink needs the port to exist first.
    InstrumentSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    SerialPort port;
    CheckingSink sink(port);
    ASSERT_TRUE(ConnectInstrument(port, {{1, sim.DevicePath()}}, &sink).connected);
    ASSERT_TRUE(port.RequestRecords());

    // Plays the window: paints rows, prints one, switches language.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t painted = 0;
    while (port.RecordCount() < 2000 && std::chrono::steady_clock::now() < deadline) {
        // The announced count is used here, not RecordCount: row count - 1 must be readable from
        // the moment the sink was told of it.
        const std::size_t count = sink.m_last.load();
        std::u16string cell;
        if (count > 0) {
            ASSERT_TRUE(port.CellText(count - 1, 2, cell));
            EXPECT_EQ(cell.size(), 6u);  // the record number, as the list shows it
            ASSERT_TRUE(port.RecordAt(count - 1).has_value());
            ++painted;
        }
        // Rows run from 0 to 1999, so row 2000 is past the end however far the download has come.
        EXPECT_FALSE(port.CellText(2000, 0, cell));
        port.SetTestModeTexts(painted % 2 ? EnglishModes() : TestModeTexts{u"Aktywny", u"Pasywny", u"Resufe"});
    }
    EXPECT_EQ(port.RecordCount(), 2000u);
    EXPECT_EQ(sink.m_aheadOfList.load(), 0);
    const std::vector<Record> records = port.Records();
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].strRecordID, RecordCellText(records[i], i, 2));
    port.ClosePort();  // the sink refers to the port: stop the reader first
}

TEST(DownloadTest, DownloadsEverythingThenStopsWhenTheInstrumentFallsQuiet) {
    SimOptions options;
    options.frames = MakeSampleFrames(60, "CLI00001");
    options.delivery = Delivery::Noisy;
    options.pause = 200us;
    InstrumentSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    testing::SilentPty silent;

    // The silent terminal is listed first, so the search has to give up on port 1 and go on to
    // port 2.
    const DownloadResult result =
        DownloadRecords({{1, silent.Path()}, {2, sim.DevicePath()}}, EnglishModes(), {2000ms, 300ms});
    EXPECT_TRUE(result.connect.connected);
    EXPECT_TRUE(result.requestSent);
    EXPECT_FALSE(result.linkLost);
    EXPECT_EQ(result.records, Decoded(options.frames, EnglishModes()));
}

TEST(DownloadTest, NoInstrumentMeansNoRequest) {
    testing::SilentPty silent;
    const DownloadResult result = DownloadRecords({{1, silent.Path()}}, EnglishModes(), {200ms, 100ms});
    EXPECT_FALSE(result.connect.connected);
    EXPECT_FALSE(result.requestSent);
    EXPECT_TRUE(result.records.empty());
    ASSERT_EQ(result.connect.attempts.size(), 1u);
    // The one candidate leaves one attempt, and its reason is a missing answer, which is kept
    // apart from a port that is absent or busy.
    EXPECT_EQ(result.connect.attempts[0].failure, PortFailure::NoReply);
}

}  // namespace
}  // namespace quillet
