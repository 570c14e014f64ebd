// Which devices become COM1, COM2, ...: a fake /dev and /sys/class/tty.
#include "device/serial_discovery.h"
#include "device/serial_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillet {
namespace {

namespace fs = std::filesystem;

class FakeSystem {
public:
    // The process id keeps test programs running side by side out of each other's folders;
    // leftovers under the same id are cleared first.
    FakeSystem() : m_root(fs::temp_directory_path() / ("quillet-discovery-" + std::to_string(::getpid()))) {
        fs::remove_all(m_root);
        fs::create_directories(Dev());
        fs::create_directories(Sys());
    }
    ~FakeSystem() { fs::remove_all(m_root); }
    fs::path Dev() const { return m_root / "dev"; }
    fs::path Sys() const { return m_root / "sys"; }

    void Node(const std::string& name) { std::ofstream(Dev() / name); }
    // A ttyS entry in sysfs: `driver` empty means no device behind it.
    void Uart(const std::string& name, const std::string& driver, int type) {
        Node(name);
        const fs::path entry = Sys() / name;
        fs::create_directories(entry);
        std::ofstream(entry / "type") << type << "\n";
        // Leaving here gives an entry that has a type but no device/driver link, as for ttyS2 in
        // the test below.
        if (driver.empty()) return;
        fs::create_directories(entry / "device");
        fs::create_directories(m_root / "drivers" / driver);
        // The link's target carries the driver's name, as in the real sysfs, so that folder is
        // made first.
        fs::create_directory_symlink(m_root / "drivers" / driver, entry / "device" / "driver");
    }

private:
    fs::path m_root;
};

TEST(SerialDiscoveryTest, GroupsInOrderNumericWithinAndOnlyRealUarts) {
    FakeSystem sys;
    // Listed out of order on purpose. tty0, ttyUSBx, console and ttyACM must drop out: a name
    // needs both a known prefix and a number after it.
    for (const char* n : {"ttyUSB10", "ttyUSB2", "ttyACM0", "rfcomm1", "ttyUSB0", "tty0", "ttyUSBx",
                          "console", "ttyACM"})
        sys.Node(n);
    sys.Uart("ttyS0", "serial8250", 4);   // a 16550A
    sys.Uart("ttyS1", "serial8250", 0);   // registered, no chip
    sys.Uart("ttyS2", "", 0);             // no device at all
    sys.Uart("ttyS10", "pl011", 0);       // another driver: hardware

    const auto base = sys.Dev().string() + "/";
    // ttyUSB2 precedes ttyUSB10 because numbers are compared, not text. ttyS1 and ttyS10 both have
    // type 0, yet ttyS10 stays: here type 0 rules out the serial8250 entry but not the pl011 one.
    EXPECT_EQ(DiscoverSerialDevicesIn(sys.Dev(), sys.Sys()),
              (std::vector<std::string>{base + "ttyUSB0", base + "ttyUSB2", base + "ttyUSB10",
                                        base + "ttyACM0", base + "rfcomm1", base + "ttyS0",
                                        base + "ttyS10"}));
}

TEST(SerialDiscoveryTest, MissingFoldersGiveNoPorts) {
    EXPECT_TRUE(DiscoverSerialDevicesIn("/nonexistent/dev", "/nonexistent/sys").empty());
}

TEST(CandidatePortsTest, OverridesReplaceDiscoveryAndAreNumberedUpTo32) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("/dev/pts/" + std::to_string(i));
    // Numbering starts at 1, so index 31 becomes port 32 and the last eight of the 40 paths are
    // dropped.
    const std::vector<PortCandidate> ports = CandidatePorts(many);
    ASSERT_EQ(ports.size(), 32u);
    EXPECT_EQ(ports.front(), (PortCandidate{1, "/dev/pts/0"}));
    EXPECT_EQ(ports.back(), (PortCandidate{32, "/dev/pts/31"}));

    // Given paths keep their order and need not match the names discovery looks for.
    const std::vector<PortCandidate> given = CandidatePorts({"/dev/serial/by-id/x", "/dev/pts/3"});
    EXPECT_EQ(given, (std::vector<PortCandidate>{{1, "/dev/serial/by-id/x"}, {2, "/dev/pts/3"}}));
}

}  // namespace
}  // namespace quillet
