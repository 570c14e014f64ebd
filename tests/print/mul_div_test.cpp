#include "print/mul_div.h"

#include <gtest/gtest.h>

#include <climits>

namespace quillet {
namespace {

struct MulDivCase {
    int number, numerator, denominator, expected;
};

class MulDivTest : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsToNearestWithHalvesAwayFromZero) {
    const MulDivCase& c = GetParam();
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MulDivTest,
    ::testing::Values(
        // Points to 600-dpi device units, as the report uses them.
        MulDivCase{14, 600, 72, 117}, MulDivCase{16, 600, 72, 133}, MulDivCase{18, 600, 72, 150},
        MulDivCase{22, 600, 72, 183}, MulDivCase{50, 600, 72, 417}, MulDivCase{6, 600, 72, 50},
        MulDivCase{12, 600, 72, 100},
        // Exact halves go away from zero, whatever carries the sign.
        MulDivCase{5, 1, 2, 3}, MulDivCase{-5, 1, 2, -3}, MulDivCase{5, -1, 2, -3},
        MulDivCase{5, 1, -2, -3}, MulDivCase{-5, -1, 2, 3}, MulDivCase{-5, 1, -2, 3},
        MulDivCase{7, 3, 2, 11}, MulDivCase{1, 1, 2, 1}, MulDivCase{-1, 1, 2, -1},
        // Below a half goes toward zero; odd denominators have no exact half.
        MulDivCase{1, 1, 3, 0}, MulDivCase{2, 1, 3, 1}, MulDivCase{-1, 1, 3, 0},
        MulDivCase{-2, 1, 3, -1}, MulDivCase{4, 1, 3, 1}, MulDivCase{5, 1, 3, 2},
        MulDivCase{0, 600, 72, 0},
        // The product is formed in 64 bits.
        MulDivCase{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, MulDivCase{INT_MIN, 1, 1, INT_MIN},
        MulDivCase{INT_MIN, INT_MAX, INT_MAX, INT_MIN}, MulDivCase{100000, 100000, 100000, 100000},
        // No answer: a zero denominator or a result beyond int.
        MulDivCase{1, 1, 0, -1}, MulDivCase{INT_MAX, 2, 1, -1}, MulDivCase{INT_MIN, -1, 1, -1},
        MulDivCase{INT_MIN, 2, 1, -1}));

}  // namespace
}  // namespace quillet
