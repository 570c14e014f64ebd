// button_rule.h - which of Read, Export and Print the user may press.
//
// The main window asks this once a second (its button timer) and never on a
// record arrival, so the buttons stay still while a download streams in and
// only come alive after a quiet spell. Connect device and Language are never
// disabled and have no say here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// While records keep arriving closer together than this, Read, Export and
// Print stay disabled: the download is not over.
inline constexpr std::uint32_t kQuietPeriodMs = 200;

struct ButtonInputs {
    std::size_t rows = 0;          // rows the list shows
    std::size_t selected = 0;      // rows selected in the list (0 or 1)
    bool connected = false;        // the instrument answered the last Connect
    std::uint32_t now = 0;         // tick count of this timer tick, milliseconds
    std::uint32_t lastArrival = 0; // tick count of the last record arrival
};

struct ButtonStates {
    bool read = false;
    bool exportList = false;
    bool print = false;

    friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
};

// Milliseconds from `earlier` to `later` on a 32-bit tick counter; right
// across one wrap of the counter (about every 49.7 days).
constexpr std::uint32_t TicksElapsed(std::uint32_t earlier, std::uint32_t later) {
    return later - earlier;  // unsigned arithmetic wraps modulo 2^32
}

// The enabling rule: Export needs rows, Print a selected row as well, Read a
// connected instrument; while records are still arriving all three are off.
ButtonStates ComputeButtonStates(const ButtonInputs& in);

}  // namespace quillet
