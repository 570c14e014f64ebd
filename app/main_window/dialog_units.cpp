/*
 * Maps dialog rectangles to pixels in integer arithmetic, with a 64-bit product.
 */
#include "app/main_window/dialog_units.h"

#include <cstdint>

namespace quillet {

int MulDivRound(int a, int b, int c) {
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    // Rounds the magnitude, then restores the sign: -3 * 6 / 4 gives (18 + 2) / 4 = 5, so -5. c
    // must not be zero.
    const std::int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

PixelRect MapDialogUnits(const DluRect& dlu, DialogBaseUnits base) {
    const int left = MulDivRound(dlu.x, base.x, 4);
    const int top = MulDivRound(dlu.y, base.y, 8);
    const int right = MulDivRound(dlu.x + dlu.width, base.x, 4);
    const int bottom = MulDivRound(dlu.y + dlu.height, base.y, 8);
    // With x 1 and width 1 the edges are 2 and 3, so the width is 1, not 2.
    return {left, top, right - left, bottom - top};
}

}  // namespace quillet
