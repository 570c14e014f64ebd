// device_arrival.h - noticing that a serial device has been plugged in.
//
// While no instrument is connected, the window runs Connect by itself when a
// serial device appears. On Linux that is a new tty node in /dev, seen
// through inotify: the watch is a descriptor that becomes readable when
// something is created in the folder, so waiting costs nothing (the caller
// waits on it with its own event loop). Windows tells windows about new
// ports with WM_DEVICECHANGE instead; that side lives with the window
// (app/device_arrival_win32.cpp), and this watch is not built there.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace quillet {

// The names of serial devices the port discovery numbers: ttyUSB*, ttyACM*,
// rfcomm* and ttyS*.
bool IsSerialDeviceName(std::string_view name);

class DeviceArrivalWatch {
public:
    // Watches `folder` (normally /dev) for new entries; null when the system
    // refuses (no inotify, folder missing).
    static std::unique_ptr<DeviceArrivalWatch> Open(const std::filesystem::path& folder);
    ~DeviceArrivalWatch();
    DeviceArrivalWatch(const DeviceArrivalWatch&) = delete;
    DeviceArrivalWatch& operator=(const DeviceArrivalWatch&) = delete;

    // Readable when entries have been created; never blocks to read.
    int Descriptor() const { return fd_; }
    // Reads what is pending; true when a serial device was among it.
    bool TakeArrivals();

private:
    explicit DeviceArrivalWatch(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace quillet
