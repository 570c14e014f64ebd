// window_timing.h - how the window benchmarks time a window: milliseconds
// of the steady clock, and the longest stall of the user-interface thread
// (the largest gap between the ticks of a 1 ms timer while a meter lives).
#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest gap between the ticks of a 1 ms timer while it lives.
struct StallMeter {
    QTimer timer;
    Clock::time_point last = Clock::now();
    double worst = 0;
    StallMeter() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst = std::max(worst, Ms(now - last));
            last = now;
        });
        timer.start(1);
    }
};

}  // namespace quillet::bench
