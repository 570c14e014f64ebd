#include "app/main_window/device_arrival_notifier.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>
#include <dbt.h>

namespace quillet {
namespace {

// Windows sends WM_DEVICECHANGE to every top-level window when a COM port
// arrives; the folder has no meaning here.
class PortArrivalFilter final : public DeviceArrivalNotifier, public QAbstractNativeEventFilter {
public:
    PortArrivalFilter() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~PortArrivalFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_DEVICECHANGE || msg->wParam != DBT_DEVICEARRIVAL || !msg->lParam) return false;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(msg->lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_PORT) emit arrived();
        return false;  // others may want it too
    }
};

}  // namespace

std::unique_ptr<DeviceArrivalNotifier> WatchDeviceArrivals(const std::filesystem::path&) {
    if (!QCoreApplication::instance()) return nullptr;
    return std::make_unique<PortArrivalFilter>();
}

}  // namespace quillet
