// chart_rules.h - how the statistics' charts are drawn, wherever they are
// drawn (the Statistics window and its report with Qt Charts, the web
// portal as SVG), so that a chart reads the same everywhere:
//   - one colour per category in every chart: a test mode, the refusals and
//     the other tests, the tests of the readings, each threshold (with a dash
//     of its own, so the lines differ also in grey); and a fill for each bar
//     category, so that bars side by side differ also without their colour;
//   - an axis of counts in whole steps, from 0 to a multiple of its step;
//   - which category labels are drawn, so that none runs into the next and
//     none is cut: turned upright when they do not fit lying, and only every
//     n-th when even upright they would touch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::statistics {

struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The categories the charts colour.
enum class ChartCategory {
    Active,      // mode byte 0
    Passive,     // mode byte 1
    Refusals,    // every other mode byte
    OtherTests,  // the tests that are not refusals (the groups' charts)
    Readings,    // the tests of each reading
};

Rgb CategoryColour(ChartCategory category);

// How a category's bars are filled. The categories drawn in one chart (the
// three modes of the periods; the refusals beside the other tests of a
// group) each have a fill of their own; the refusals are hatched wherever
// they stand, so they read as refusals in grey, in print or to a reader who
// tells the colours apart badly.
enum class Fill {
    Solid,
    Dotted,    // a dense dot pattern, nearly solid
    Hatched,   // lines rising to the right
};
Fill CategoryFill(ChartCategory category);

// A threshold's line: its colour and dash, by its place among the
// thresholds (0, 1, 2; others repeat them).
enum class Dash { Dashed, DashDotted, Dotted };
struct ThresholdStyle {
    Rgb colour;
    Dash dash = Dash::Dashed;
};
ThresholdStyle ThresholdLineStyle(std::size_t index);

// An axis of counts: from 0 to `top` in steps of `step`, both whole numbers,
// top a multiple of step and at least the largest count (and 1).
struct CountScale {
    std::int64_t top = 1;
    std::int64_t step = 1;
    int Ticks() const { return static_cast<int>(top / step) + 1; }  // the labels 0, step, ..., top
    friend bool operator==(const CountScale&, const CountScale&) = default;
};
// A step of 1, 2 or 5 times a power of ten, the smallest that needs no more
// than `maxSteps` steps to reach `most`.
CountScale CountScaleFor(std::int64_t most, int maxSteps = 5);

// How a category axis draws its labels in a row of `count` slots, each
// `slot` wide: lying when the widest label (`widest`, with its margin) fits
// a slot; else upright, every `step`-th label from the first, so that each
// drawn label (`height` wide when upright, its margin too) fits the slots up
// to the next one drawn.
struct LabelPlan {
    bool upright = false;
    std::size_t step = 1;
    friend bool operator==(const LabelPlan&, const LabelPlan&) = default;
};
LabelPlan PlanLabels(std::size_t count, double slot, double widest, double height);

}  // namespace quillet::statistics
