/*
 * Builds the ordered device list by scanning one folder, sorting each matching name into a group,
 * and then joining the groups. DeviceNumber decides whether a name belongs to a group and extracts
 * the sort key; HasHardware filters the ttyS names through sysfs. The folders are parameters, and
 * DiscoverSerialDevices supplies the real ones.
 */
#include "device/serial_discovery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The position here is the group's index in `found`, so this order is the output order.
constexpr std::array<std::string_view, 4> kGroups = {"ttyUSB", "ttyACM", "rfcomm", "ttyS"};

// The number after `prefix` when the whole rest of `name` is decimal digits.
bool DeviceNumber(std::string_view name, std::string_view prefix, unsigned long& number) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = name.substr(prefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Both tests matter: "ttyUSB1x" parses 1 but stops before the x, and a number too large for
    // unsigned long reports an error.
    return error == std::errc() && end == digits.data() + digits.size();
}

// A ttyS has a UART behind it when its sysfs entry has a device, and, for the
// 8250 driver (which registers every ttyS whether or not a chip answers), when
// the port type is not 0 (unknown).
bool HasHardware(const fs::path& sysTtyDir, const std::string& name) {
    std::error_code ec;
    const fs::path entry = sysTtyDir / name;
    if (!fs::exists(entry / "device", ec)) return false;
    const fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
    // A driver other than serial8250 settles it; an unreadable driver link falls through to the
    // type check, as serial8250 does.
    if (!ec && driver.filename() != "serial8250") return true;
    std::ifstream typeFile(entry / "type");
    int type = 0;
    // A missing or unreadable type file counts as no hardware.
    if (!(typeFile >> type)) return false;
    return type != 0;
}

}  // namespace

std::vector<std::string> DiscoverSerialDevicesIn(const fs::path& devDir, const fs::path& sysTtyDir) {
    std::array<std::vector<std::pair<unsigned long, std::string>>, kGroups.size()> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(devDir, ec)) {
        const std::string name = entry.path().filename().string();
        for (std::size_t g = 0; g < kGroups.size(); ++g) {
            unsigned long number = 0;
            if (!DeviceNumber(name, kGroups[g], number)) continue;
            if (kGroups[g] == "ttyS" && !HasHardware(sysTtyDir, name)) break;
            found[g].emplace_back(number, entry.path().string());
            break;
        }
    }
    std::vector<std::string> devices;
    for (auto& group : found) {
        // Pairs compare by number first, so 2 sorts before 10, where plain text order would put
        // "ttyUSB10" ahead of "ttyUSB2".
        std::sort(group.begin(), group.end());
        for (auto& [number, path] : group) devices.push_back(std::move(path));
    }
    return devices;
}

std::vector<std::string> DiscoverSerialDevices() {
    return DiscoverSerialDevicesIn("/dev", "/sys/class/tty");
}

std::string DescribePortNaming() {
    return "Ports: COM1 ... COM32 are the first 32 of /dev/ttyUSB*, /dev/ttyACM*,\n"
           "/dev/rfcomm* and the /dev/ttyS* with hardware behind them, in that order.\n"
           "Use --port for /dev/serial/by-id/... links, pseudo-terminals (quillet-sim)\n"
           "and unusual adapters.\n";
}

}  // namespace quillet
