/*
 * Works out the three states from one snapshot of inputs, keeping nothing between calls.
 */
#include "app/main_window/button_rule.h"

namespace quillet {

ButtonStates ComputeButtonStates(const ButtonInputs& in) {
    ButtonStates out;
    out.exportList = in.rows > 0;
    out.print = in.rows > 0 && in.selected > 0;
    if (!in.connected) return out;  // Read needs an instrument
    // The empty result also drops Export and Print set above; 199 ms is too soon, 200 is enough.
    if (TicksElapsed(in.lastArrival, in.now) < kQuietPeriodMs) return {};
    out.read = true;
    return out;
}

}  // namespace quillet
