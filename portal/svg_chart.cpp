// Bar charts as SVG (svg_chart.h).
#include "portal/svg_chart.h"

#include "portal/html.h"

#include <algorithm>
#include <cstdio>

namespace quillet::portal {
namespace {

// One colour per series, the same in every chart, told apart also by those
// who do not see red from green (the Okabe-Ito palette's order).
constexpr const char* kColours[] = {"#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442"};

// One decimal place is a tenth of a view box unit, and the fixed format keeps exponents out of the
// SVG attributes.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

// Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first step that fits fewer than `ticks` whole
// times into `highest`. For 23 and 5 ticks the quotients are 23, 11 and 4, so the step is 5.
std::int64_t TickStep(std::int64_t highest, int ticks) {
    if (highest <= 0 || ticks < 1) return 1;
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            const std::int64_t step = m * power;
            if (highest / step < ticks) return step;
        }
        // The next round multiplies power by up to 50 in all, which is sure to fit in 64 bits only
        // while power is at most INT64_MAX / 100.
        if (power > INT64_MAX / 100) return power;
    }
}

std::string DrawBarChart(const BarChart& chart, int width, int height) {
    const double left = 56, right = 12, top = 28, bottom = 64;
    const double plotW = width - left - right, plotH = height - top - bottom;
    std::int64_t highest = 0;
    for (const ChartBar& bar : chart.bars) {
        std::int64_t sum = 0;
        // Negative parts count as 0 here and in the drawing loop below, so the axis matches the
        // height of the drawn stack.
        for (const std::int64_t part : bar.parts) sum += std::max<std::int64_t>(part, 0);
        highest = std::max(highest, sum);
    }
    const std::int64_t step = TickStep(highest);
    // Rounds up to a whole number of steps, so the top grid line is at or above the tallest bar:
    // 23 with step 5 gives 25. With no counts the step is 1 and so is axisTop, which keeps y from
    // dividing by zero.
    const std::int64_t axisTop = std::max<std::int64_t>(step, (highest + step - 1) / step * step);
    // SVG's y grows downwards, so larger counts give smaller values: at the default height, 0 lies
    // at 256 and axisTop at 28.
    const auto y = [&](std::int64_t v) { return top + plotH - plotH * static_cast<double>(v) / static_cast<double>(axisTop); };

    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" role=\"img\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(height) + "\" aria-labelledby=\"chart-title\">";
    out += "<title id=\"chart-title\">" + Escape(chart.title) + "</title>";
    // Axis and ticks.
    for (std::int64_t v = 0; v <= axisTop; v += step) {
        const std::string ty = Number(y(v));
        out += "<line x1=\"" + Number(left) + "\" x2=\"" + Number(left + plotW) + "\" y1=\"" + ty + "\" y2=\"" + ty +
               "\" class=\"grid\"/>";
        out += "<text x=\"" + Number(left - 6) + "\" y=\"" + ty + "\" class=\"tick\" text-anchor=\"end\">" +
               std::to_string(v) + "</text>";
    }
    const std::size_t n = chart.bars.size();
    const double slot = n ? plotW / static_cast<double>(n) : plotW;
    // A bar takes 70% of its slot and is centred in it; the minimum of 1 keeps bars visible when
    // there are very many.
    const double barW = std::max(1.0, slot * 0.7);
    // Labels: at most about 24 shown, evenly thinned; each bar's own title
    // names it in any case.
    const std::size_t every = n > 24 ? (n + 23) / 24 : 1;
    for (std::size_t b = 0; b < n; ++b) {
        const ChartBar& bar = chart.bars[b];
        const double x = left + slot * static_cast<double>(b) + (slot - barW) / 2;
        std::string tip = bar.label;
        std::int64_t base = 0;
        for (std::size_t p = 0; p < bar.parts.size(); ++p) {
            // Built from raw text and escaped once as a whole below. A part without a series name
            // shows its count alone.
            tip += (p ? ", " : ": ") + (p < chart.series.size() ? chart.series[p] + " " : std::string()) +
                   std::to_string(bar.parts[p]);
        }
        out += "<g><title>" + Escape(tip) + "</title>";
        for (std::size_t p = 0; p < bar.parts.size(); ++p) {
            const std::int64_t part = std::max<std::int64_t>(bar.parts[p], 0);
            if (part == 0) continue;
            // `base` is the sum of the parts already drawn, so each rectangle starts where the
            // last one ended. Parts of 3 and 2 span 0 to 3 and 3 to 5.
            const double y0 = y(base + part), y1 = y(base);
            out += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y0) + "\" width=\"" + Number(barW) + "\" height=\"" +
                   Number(y1 - y0) + "\" fill=\"" + kColours[p % std::size(kColours)] + "\"/>";
            base += part;
        }
        out += "</g>";
        // With 50 bars `every` is 3, so bars 0, 3, 6 and so on are labelled, 17 in all.
        if (b % every == 0) {
            const double cx = x + barW / 2, cy = top + plotH + 12;
            out += "<text x=\"" + Number(cx) + "\" y=\"" + Number(cy) + "\" class=\"label\" text-anchor=\"end\" transform=\"rotate(-40 " +
                   Number(cx) + " " + Number(cy) + ")\">" + Escape(bar.label) + "</text>";
        }
    }
    // Legend, along the top.
    double lx = left;
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
        out += "<rect x=\"" + Number(lx) + "\" y=\"8\" width=\"12\" height=\"12\" fill=\"" +
               kColours[s % std::size(kColours)] + "\"/>";
        out += "<text x=\"" + Number(lx + 16) + "\" y=\"18\" class=\"legend\">" + Escape(chart.series[s]) + "</text>";
        // Room for the swatch and gaps plus 8 units per byte of the name, an estimate since text
        // is not measured here. A six-letter ASCII name advances by 72.
        lx += 24 + 8 * static_cast<double>(chart.series[s].size());
    }
    out += "</svg>";
    return out;
}

}  // namespace quillet::portal
