// The button-enabling rule, against every line of its table, at the edges of
// the quiet period and across a wrap of the tick counter.
#include "app/main_window/button_rule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillet {
namespace {

struct Case {
    const char* name;
    std::size_t rows;
    std::size_t selected;
    bool connected;
    std::uint32_t elapsed;
    ButtonStates expected;  // read, export, print
};

constexpr std::uint32_t kStart = 5'000'000;

const Case kCases[] = {
    {"empty, not connected", 0, 0, false, 5000, {false, false, false}},
    {"empty, not connected, just arrived", 0, 0, false, 0, {false, false, false}},
    {"empty, connected, arriving", 0, 0, true, 199, {false, false, false}},
    {"empty, connected, quiet", 0, 0, true, 200, {true, false, false}},
    {"rows, not connected, none selected", 3, 0, false, 5000, {false, true, false}},
    {"rows, not connected, one selected", 3, 1, false, 5000, {false, true, true}},
    {"rows, not connected, arriving still exports", 3, 1, false, 10, {false, true, true}},
    {"rows, connected, arriving, none selected", 3, 0, true, 0, {false, false, false}},
    {"rows, connected, arriving, one selected", 3, 1, true, 199, {false, false, false}},
    {"rows, connected, quiet, none selected", 3, 0, true, 200, {true, true, false}},
    {"rows, connected, quiet, one selected", 3, 1, true, 200, {true, true, true}},
    {"rows, connected, long quiet", 10000, 1, true, 4'000'000'000u, {true, true, true}},
};

TEST(ButtonRule, FollowsTheTableOfStates) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ButtonInputs in;
        in.rows = c.rows;
        in.selected = c.selected;
        in.connected = c.connected;
        in.lastArrival = kStart;
        in.now = kStart + c.elapsed;
        EXPECT_EQ(ComputeButtonStates(in), c.expected);
    }
}

TEST(ButtonRule, ElapsedTimeSurvivesTheTickCounterWrapping) {
    ButtonInputs in;
    in.rows = 5;
    in.selected = 1;
    in.connected = true;

    // Last arrival 100 ms before the wrap, the tick 150 ms after it: 250 ms.
    in.lastArrival = 0xFFFFFFFFu - 99;
    in.now = 150;
    EXPECT_EQ(TicksElapsed(in.lastArrival, in.now), 250u);
    EXPECT_EQ(ComputeButtonStates(in), (ButtonStates{true, true, true}));

    // 100 ms before and 50 ms after: still arriving. A signed or widened
    // difference would call this billions of milliseconds and enable Read.
    in.now = 50;
    EXPECT_EQ(TicksElapsed(in.lastArrival, in.now), 150u);
    EXPECT_EQ(ComputeButtonStates(in), (ButtonStates{false, false, false}));
}

}  // namespace
}  // namespace quillet
