// On Windows the port numbers are the system's own: COMn is opened through
// the device name \\.\COMn, which also reaches ports numbered 10 and above.
#include "device/serial_discovery.h"

namespace quillet {

std::vector<std::string> DiscoverSerialDevices() {
    std::vector<std::string> devices;
    for (int n = 1; n <= 32; ++n) devices.push_back("\\\\.\\COM" + std::to_string(n));
    return devices;
}

std::vector<std::string> DiscoverSerialDevicesIn(const std::filesystem::path&, const std::filesystem::path&) {
    return DiscoverSerialDevices();
}

std::string DescribePortNaming() {
    return "Ports: COM1 ... COM32 are the system's own COM ports. --port takes a port\n"
           "as COM5 or \\\\.\\COM5 (both reach ports numbered 10 and above).\n";
}

}  // namespace quillet
