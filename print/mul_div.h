// mul_div.h - scaling by a fraction the way printer drivers expect.
//
// Printer layouts turn points (1/72 inch) into device units as
// MulDiv(points, dpi, 72). The product is formed in 64 bits, so it never
// overflows, and the quotient is rounded to the nearest integer with halves
// going away from zero (2.5 -> 3, -2.5 -> -3). Getting the rounding wrong moves
// every font height and margin by a device pixel.
#pragma once

namespace quillet {

// number * numerator / denominator, rounded as above. Returns -1 when the
// denominator is 0 or the result does not fit an int (the value printer code
// has always used for "no answer").
int MulDiv(int number, int numerator, int denominator);

}  // namespace quillet
