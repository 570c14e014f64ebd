// How the statistics' charts are drawn (see chart_rules.h).
#include "statistics/chart_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace quillet::statistics {
namespace {

// Colours that stay apart for most kinds of colour blindness (after
// Okabe and Ito's palette), one per category and threshold.
constexpr Rgb kBlue{0, 114, 178};
constexpr Rgb kOrange{230, 159, 0};
constexpr Rgb kVermilion{213, 94, 0};
constexpr Rgb kSky{86, 180, 233};
constexpr Rgb kGreen{0, 158, 115};
constexpr Rgb kPurple{204, 121, 167};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{120, 120, 120};

}  // namespace

Rgb CategoryColour(ChartCategory category) {
    switch (category) {
        case ChartCategory::Active: return kBlue;
        case ChartCategory::Passive: return kOrange;
        case ChartCategory::Refusals: return kVermilion;
        case ChartCategory::OtherTests: return kSky;
        case ChartCategory::Readings: return kGreen;
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return kGrey;
}

Fill CategoryFill(ChartCategory category) {
    switch (category) {
        case ChartCategory::Passive: return Fill::Dotted;
        case ChartCategory::Refusals: return Fill::Hatched;
        case ChartCategory::Active:
        case ChartCategory::OtherTests:
        case ChartCategory::Readings: return Fill::Solid;
    }
    return Fill::Solid;
}

ThresholdStyle ThresholdLineStyle(std::size_t index) {
    // None of them a category's colour.
    constexpr ThresholdStyle kStyles[] = {{kBlack, Dash::Dashed}, {kPurple, Dash::DashDotted}, {kGrey, Dash::Dotted}};
    // The index wraps, so a fourth threshold (index 3) looks like the first: black and dashed.
    return kStyles[index % std::size(kStyles)];
}

CountScale CountScaleFor(std::int64_t most, int maxSteps) {
    most = std::max<std::int64_t>(most, 1);
    maxSteps = std::max(maxSteps, 1);
    // Tries steps 1, 2, 5, 10, 20, 50 and so on, and takes the first that fits. For most = 23 and
    // maxSteps = 5 they need 23, 12 and then 5 steps, so the step is 5 and the top 25.
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t factor : {1, 2, 5}) {
            const std::int64_t step = factor * power;
            // Rounds the division up, so that the top never falls below the largest count.
            const std::int64_t steps = (most + step - 1) / step;
            if (steps <= maxSteps) return {steps * step, step};
        }
        // Ends the search before power can outgrow 64 bits; the axis is then a single step from 0
        // to most.
        if (power > INT64_MAX / 100) return {most, most};
    }
}

LabelPlan PlanLabels(std::size_t count, double slot, double widest, double height) {
    if (count == 0 || widest <= slot) return {};
    // Without a positive width there is nothing to divide by: a step of count draws the first
    // label alone.
    if (slot <= 0) return {true, std::max<std::size_t>(count, 1)};
    // With slots 10 wide and upright labels 24 wide, 2.4 rounds up to 3, so every third label is
    // drawn.
    return {true, std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(height / slot)))};
}

}  // namespace quillet::statistics
