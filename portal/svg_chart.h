// svg_chart.h - bar charts drawn by the server as SVG, inline in a page (no
// script, no request of its own), from the same counts as the Statistics
// window (archive/statistics.h: the Tally rows the central archive counts).
//
// A chart is bars of stacked parts: each bar a label and a count per series
// (e.g. active, passive, refusals), each series a colour of its own in every
// chart, with its name in a legend. The vertical axis counts in whole
// numbers, its ticks at 1, 2 or 5 times a power of ten. Every text (title,
// labels, series) is escaped (html.h); each bar carries a <title> with its
// label and counts, and the whole chart a title and a description for a
// screen reader. The same counts are in the table the page shows beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::portal {

struct ChartBar {
    std::string label;                // UTF-8
    std::vector<std::int64_t> parts;  // one per series, stacked bottom up
};

struct BarChart {
    std::string title;                // UTF-8
    std::vector<std::string> series;  // UTF-8, one name per part
    std::vector<ChartBar> bars;
};

// The chart as an <svg> element (UTF-8), `width` x `height` in CSS pixels as
// its view box (it scales with the page).
std::string DrawBarChart(const BarChart& chart, int width = 720, int height = 320);

// The step of the axis' ticks for counts up to `highest`: 1, 2 or 5 times a
// power of ten, so that there are at most `ticks` of them (at least 1).
std::int64_t TickStep(std::int64_t highest, int ticks = 5);

}  // namespace quillet::portal
