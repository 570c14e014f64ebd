/*
 * Turns readiness of the watch's descriptor into the arrived signal, but only when TakeArrivals
 * confirms an arrival, so other activity in the folder stays silent.
 */
#include "app/main_window/device_arrival_notifier.h"

#include "device/device_arrival.h"

#include <QSocketNotifier>

namespace quillet {
namespace {

class InotifyNotifier final : public DeviceArrivalNotifier {
public:
    explicit InotifyNotifier(std::unique_ptr<DeviceArrivalWatch> watch)
        : m_watch(std::move(watch)), m_notifier(m_watch->Descriptor(), QSocketNotifier::Read) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            if (m_watch->TakeArrivals()) emit arrived();
        });
    }

private:
    // Must stay declared before the notifier, which takes its descriptor during construction and
    // is destroyed first, while the watch still exists.
    std::unique_ptr<DeviceArrivalWatch> m_watch;
    QSocketNotifier m_notifier;
};

}  // namespace

std::unique_ptr<DeviceArrivalNotifier> WatchDeviceArrivals(const std::filesystem::path& folder) {
    std::unique_ptr<DeviceArrivalWatch> watch = DeviceArrivalWatch::Open(folder);
    if (!watch) return nullptr;
    return std::make_unique<InotifyNotifier>(std::move(watch));
}

}  // namespace quillet
