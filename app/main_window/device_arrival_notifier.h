// device_arrival_notifier.h - a signal when a serial device is plugged in.
//
// The window's side of device_arrival.h: `arrived` is emitted on the
// user-interface thread when the system reports a new serial device. On
// Linux a QSocketNotifier waits on the inotify watch of /dev (no polling, no
// CPU while nothing happens); on Windows a native event filter takes the
// WM_DEVICECHANGE arrival of a port. Which one is built is chosen by the
// build (device_arrival_notifier_posix.cpp or _win32.cpp).
#pragma once

#include <QObject>

#include <filesystem>
#include <memory>

namespace quillet {

class DeviceArrivalNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void arrived();
};

// Watches `folder` for new serial devices where the system works that way
// (Linux: normally /dev); null when nothing can be watched.
std::unique_ptr<DeviceArrivalNotifier> WatchDeviceArrivals(const std::filesystem::path& folder);

}  // namespace quillet
