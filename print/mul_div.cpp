#include "print/mul_div.h"

#include <cstdint>
#include <limits>

namespace quillet {

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const std::int64_t product = std::int64_t{number} * std::int64_t{numerator};
    const bool negative = (product < 0) != (denominator < 0);
    // |product| <= 2^62 and |denominator| <= 2^31: every step fits in 64 bits.
    const std::uint64_t p = product < 0 ? std::uint64_t(-(product + 1)) + 1 : std::uint64_t(product);
    const std::uint64_t d = denominator < 0 ? std::uint64_t(-(std::int64_t{denominator})) : std::uint64_t(denominator);
    // For an even d, adding d/2 carries exact halves up; for an odd d no
    // quotient ends in an exact half, and adding (d-1)/2 still rounds to nearest.
    const std::uint64_t q = (p + d / 2) / d;
    if (negative) {
        if (q > std::uint64_t(std::numeric_limits<int>::max()) + 1) return -1;
        return int(-std::int64_t(q));
    }
    if (q > std::uint64_t(std::numeric_limits<int>::max())) return -1;
    return int(q);
}

}  // namespace quillet
