/*
 * Numbers the given devices, or the discovered ones when none are given, from 1 in list order, and
 * drops those beyond kMaxPorts.
 */
#include "device/serial_discovery.h"
#include "device/serial_port.h"

namespace quillet {

std::vector<PortCandidate> CandidatePorts(const std::vector<std::string>& overrides) {
    const std::vector<std::string> devices = overrides.empty() ? DiscoverSerialDevices() : overrides;
    std::vector<PortCandidate> ports;
    for (const std::string& device : devices) {
        if (ports.size() == kMaxPorts) break;
        ports.push_back({static_cast<int>(ports.size()) + 1, device});
    }
    return ports;
}

}  // namespace quillet
