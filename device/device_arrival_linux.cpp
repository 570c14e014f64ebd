/*
 * Watches a folder through inotify and reports whether a new entry is named like a serial device.
 * Open creates the descriptor, the caller waits on it, and TakeArrivals empties it.
 */
#include "device/device_arrival.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillet {

bool IsSerialDeviceName(std::string_view name) {
    // The name must go on after the prefix: "ttyS0" matches, plain "ttyS" does not.
    for (std::string_view group : {"ttyUSB", "ttyACM", "rfcomm", "ttyS"})
        if (name.size() > group.size() && name.substr(0, group.size()) == group) return true;
    return false;
}

std::unique_ptr<DeviceArrivalWatch> DeviceArrivalWatch::Open(const std::filesystem::path& folder) {
    // Without IN_NONBLOCK the read loop in TakeArrivals would block once the queue is empty.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    // Device nodes are created in place; a rename covers tools that build
    // a node under another name first.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DeviceArrivalWatch>(new DeviceArrivalWatch(fd));
}

DeviceArrivalWatch::~DeviceArrivalWatch() { ::close(fd_); }

bool DeviceArrivalWatch::TakeArrivals() {
    bool serial = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            if (event.len > 0 && IsSerialDeviceName(buffer.data() + at + sizeof event)) serial = true;
            // Records vary in length: event.len counts the name with its zero padding, so this
            // step lands on the next header.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return serial;
}

}  // namespace quillet
