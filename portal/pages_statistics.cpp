// The statistics with their charts and the month at a glance (pages.h):
// the central archive's own counts (archive/statistics.h, counted on the
// server as for the Statistics window), drawn as SVG by svg_chart.h.
#include "calendar/calendar.h"
#include "ledger/calibration_status.h"
#include "ledger/ledger.h"
#include "archive/statistics_source.h"
#include "statistics/tally.h"
#include "portal/html.h"
#include "portal/pages.h"
#include "portal/portal.h"
#include "portal/svg_chart.h"

#include <cstdio>
#include <map>

namespace quillet::portal {
namespace {

// Builds two read-only pages from tallies the central archive makes: counts grouped as the visitor
// chooses, and one month set against the month before it. Both put tally rows into labelled
// groups, adding them up with AddTo where several rows fall together, and hand them to
// ChartAndTable, which draws the same groups as bars and as a table. Days travel as yyyymmdd
// integers, so the helpers here do month arithmetic by division and leave day steps to the
// calendar functions. A failed archive call ends the page at once through Failure.
std::string Month(std::int32_t day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d", day / 10000, day / 100 % 100);
    return text;
}

// "YYYY-MM" as the first day of that month; none when it does not read.
std::optional<std::int32_t> MonthStart(std::string_view text) {
    // Only the shape is checked here. The day added below lets ParseIsoDay judge the digits and
    // the month, so 2024-05 is read as 2024-05-01.
    if (text.size() != 7 || text[4] != '-') return std::nullopt;
    return calendar::ParseIsoDay(std::string(text) + "-01");
}

// Expects the first day of a month. 20240501 gains 100 and gives 20240601; December rolls the
// year, so 20241201 gives 2025 * 10000 + 101 = 20250101.
std::int32_t NextMonth(std::int32_t first) {
    return first / 100 % 100 == 12 ? (first / 10000 + 1) * 10000 + 101 : first + 100;
}

// The mirror of NextMonth: 20240601 gives 20240501, and 20250101 gives 2024 * 10000 + 1201 =
// 20241201.
std::int32_t MonthBefore(std::int32_t first) {
    return first / 100 % 100 == 1 ? (first / 10000 - 1) * 10000 + 1201 : first - 100;
}

// The order must stay that of modes[0], modes[1] and modes[2], because ChartAndTable fills each
// bar's values by those indexes.
std::vector<std::string> ModeSeries(const PageContext& c) {
    return {c.Text("GD_ACTIVE"), c.Text("GD_PASSIVE"), c.Text("ST_REFUSALS")};
}

// The label is plain text, not HTML: ChartAndTable escapes it for the table and passes it
// unescaped to the chart.
struct Group {
    std::string label;
    statistics::TallyRow counts;
};

// Adds the counts only. The day, hour and text of the sum are left as they were, so a caller that
// needs the group's key keeps it outside, as the maps below do.
void AddTo(statistics::TallyRow& sum, const statistics::TallyRow& row) {
    sum.tests += row.tests;
    for (std::size_t m = 0; m < sum.modes.size(); ++m) sum.modes[m] += row.modes[m];
    sum.uncovered += row.uncovered;
}

// The chart and its table of `groups`.
std::string ChartAndTable(const PageContext& c, std::string_view title, std::string_view groupTitle,
                          const std::vector<Group>& groups) {
    BarChart chart{std::string(title), ModeSeries(c), {}};
    std::vector<std::vector<std::string>> rows;
    for (const Group& g : groups) {
        // The bar carries just the three modes; the number of tests and the uncovered ones appear
        // in the table alone.
        chart.bars.push_back({g.label, {g.counts.modes[0], g.counts.modes[1], g.counts.modes[2]}});
        rows.push_back({Escape(g.label), std::to_string(g.counts.tests), std::to_string(g.counts.modes[0]),
                        std::to_string(g.counts.modes[1]), std::to_string(g.counts.modes[2]),
                        std::to_string(g.counts.uncovered)});
    }
    return "<figure>" + DrawBarChart(chart) + "</figure>" +
           Table(title, {std::string(groupTitle), c.Text("ST_TESTS"), c.Text("GD_ACTIVE"), c.Text("GD_PASSIVE"),
                         c.Text("ST_REFUSALS"), c.Text("ST_NOT_COVERED")},
                 rows);
}

}  // namespace

Response StatisticsPage(PageContext& c) {
    const Fields& q = c.request.query;
    std::string by(FieldOf(q, "by"));
    const std::string instrument(FieldOf(q, "instrument"));
    std::string from(FieldOf(q, "from")), to(FieldOf(q, "to"));
    // The current year is filled in only when both ends are missing. On 20240517 the division
    // gives 20240000, hence 20240101 and 20241231; the filled texts also show in the form.
    if (from.empty() && to.empty()) {
        const std::int32_t today = TodayUtc();
        from = calendar::IsoDayText(today / 10000 * 10000 + 101);
        to = calendar::IsoDayText(today / 10000 * 10000 + 1231);
    }
    archive::TallyQuery query;
    query.filter.dateOrder = c.settings.dateOrder;
    if (!instrument.empty()) query.filter.instruments.push_back(FromUtf8(instrument));
    query.filter.fromDate = calendar::ParseIsoDay(from);
    query.filter.toDate = calendar::ParseIsoDay(to);
    constexpr std::pair<std::string_view, std::string_view> kGroupings[] = {
        {"month", "ST_PER_MONTH"}, {"day", "ST_PER_DAY"}, {"instrument", "ST_INSTRUMENTS"},
        {"officer", "ST_OFFICERS"}, {"hour", "ST_HOURS"}};
    // Starts as the month title so that it fits the fallback below when no grouping matches.
    std::string_view titleKey = "ST_PER_MONTH";
    bool known = false;
    for (const auto& [name, key] : kGroupings)
        if (name == by) titleKey = key, known = true;
    // An unknown or missing grouping becomes month here, before the select field and the later
    // comparisons use the name.
    if (!known) by = "month";
    // Month and day both ask for a tally by day; the months are added up from those rows further
    // down.
    query.key = by == "instrument" ? statistics::TallyKey::Instrument
                : by == "officer"  ? statistics::TallyKey::Officer
                : by == "hour"     ? statistics::TallyKey::Hour
                                   : statistics::TallyKey::Day;

    std::vector<std::u16string> identifiers;
    // Read before the dates are judged, because the form with its instrument list is also part of
    // the 400 answer.
    central::CentralStatus status = c.central.InstrumentIdentifiers(identifiers);
    if (!status.Ok()) return c.Failure(status);
    std::vector<std::pair<std::string, std::string>> instruments = {{"", c.Text("AW_ALL_INSTRUMENTS")}};
    for (const auto& id : identifiers) instruments.emplace_back(ToUtf8(id), ToUtf8(id));
    std::vector<std::pair<std::string, std::string>> groupings;
    for (const auto& [name, key] : kGroupings) groupings.emplace_back(std::string(name), c.Text(key));
    std::string body = "<form class=\"filters\" method=\"get\" action=\"/statistics\">";
    body += SelectField("by", c.Text("PORTAL_BY"), groupings, by);
    body += SelectField("instrument", c.Text("AW_INSTRUMENT"), instruments, instrument);
    body += InputField("from", c.Text("AW_FROM"), from, "date");
    body += InputField("to", c.Text("AW_TO"), to, "date");
    body += "<div><button class=\"primary\" type=\"submit\">" + Escape(c.Text("PORTAL_SHOW")) + "</button></div></form>";
    // Stops before the tally when a day does not read. The message names the start if that one
    // failed, otherwise the end, so with two bad days only the start is named.
    if (!query.filter.fromDate || !query.filter.toDate) {
        body += "<p class=\"message\" role=\"alert\">" +
                Escape(c.texts.Format(c.language, "AW_NOT_A_DAY", {query.filter.fromDate ? to : from})) + "</p>";
        return HtmlResponse(400, Page(c.MakeFrame(), c.Text("PORTAL_STATISTICS"), body));
    }

    std::vector<statistics::TallyRow> rows;
    status = c.central.Tally(query, rows);
    if (!status.Ok()) return c.Failure(status);
    std::vector<Group> groups;
    if (by == "month" || by == "day") {
        // The ordered map gives the groups in time order, with the undated sum first because its
        // key 0 is lowest.
        std::map<std::int32_t, statistics::TallyRow> sums;  // by day or month; 0: no date
        for (const auto& row : rows) {
            // Dropping the last two digits turns 20240517 into the month key 202405, so the days
            // of one month meet in one sum.
            const std::int32_t key = row.day ? (by == "month" ? *row.day / 100 : *row.day) : 0;
            AddTo(sums[key], row);
        }
        for (const auto& [key, sum] : sums) {
            // A month key gets a day back before Month formats it: 202405 becomes 20240501 and
            // reads 2024-05.
            std::string label = key == 0                ? c.Text("ST_NO_DATE")
                                : by == "month"         ? Month(key * 100 + 1)
                                                        : calendar::IsoDayText(key);
            groups.push_back({label, sum});
        }
    } else {
        for (const auto& row : rows) {
            std::string label = by == "hour" ? (row.hour ? std::to_string(*row.hour) : c.Text("ST_NO_DATE"))
                                             : ToUtf8(row.text);
            // A row without a text still needs a visible name in the chart and the table.
            if (label.empty()) label = c.Text("PORTAL_NONE");
            groups.push_back({label, row});
        }
        if (by == "hour")
            std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
                // Rows without an hour count as -1 and so stand before hour 0.
                return a.counts.hour.value_or(-1) < b.counts.hour.value_or(-1);
            });
        else
            std::stable_sort(groups.begin(), groups.end(),
                             [](const Group& a, const Group& b) { return a.counts.tests > b.counts.tests; });
        // The cut must follow the sort: for instruments and officers it keeps the 30 groups with
        // the most tests.
        if (groups.size() > 30) groups.resize(30);
    }
    body += ChartAndTable(c, c.Text(titleKey), by == "hour" ? c.Text("PORTAL_HOUR") : c.Text("ST_PERIOD"), groups);
    return HtmlResponse(200, Page(c.MakeFrame(), c.Text("PORTAL_STATISTICS"), body));
}

Response GlancePage(PageContext& c) {
    const std::string monthText(FieldOf(c.request.query, "month"));
    // Without a month in the query the current one is shown: 20240517 / 100 * 100 + 1 is 20240501.
    std::optional<std::int32_t> first = monthText.empty() ? std::optional<std::int32_t>(TodayUtc() / 100 * 100 + 1)
                                                          : MonthStart(monthText);
    if (!first) return ErrorPage(c.MakeFrame(), 400, "PORTAL_BAD_REQUEST");
    const std::int32_t before = MonthBefore(*first);
    // One day back from the next month's first gives the right end for a month of any length: for
    // February 2024 it is 20240301 less a day, 20240229.
    const std::int32_t last = calendar::AddDays(NextMonth(*first), -1);
    const std::int32_t lastBefore = calendar::AddDays(*first, -1);

    struct Counts {
        statistics::TallyRow all;
        std::int64_t missing = 0;
        std::vector<Group> days;
    };
    // Fills one month's counts and returns the first failure; after a failure the output may be
    // partly filled, so the caller must not use it.
    auto count = [&](std::int32_t from, std::int32_t to, Counts& out) {
        archive::TallyQuery query;
        query.filter.dateOrder = c.settings.dateOrder;
        query.filter.fromDate = from;
        query.filter.toDate = to;
        query.key = statistics::TallyKey::Day;
        std::vector<statistics::TallyRow> rows;
        central::CentralStatus status = c.central.Tally(query, rows);
        if (!status.Ok()) return status;
        std::map<std::int32_t, statistics::TallyRow> byDay;
        for (const auto& row : rows) {
            // A row without a day still counts in the month's total, though it gets no bar among
            // the days.
            AddTo(out.all, row);
            if (row.day) AddTo(byDay[*row.day], row);
        }
        // Steps through the calendar, since adding 1 to 20240531 would give no real day. A day
        // without a row gets an empty one from the map and keeps its place in the chart. The label
        // is what follows the eighth character, so 2024-05-17 shows as 17.
        for (std::int32_t day = from; day <= to; day = calendar::AddDays(day, 1))
            out.days.push_back({calendar::IsoDayText(day).substr(8), byDay[day]});
        return c.central.ReadableMissingNumbers(from, to, c.settings.dateOrder, out.missing);
    };
    Counts now, then;
    central::CentralStatus status = count(*first, last, now);
    // Runs only if the first month succeeded, so the status reported is that of the first call
    // that failed.
    if (status.Ok()) status = count(before, lastBefore, then);
    if (!status.Ok()) return c.Failure(status);

    // Instruments whose calibration is not valid today, by every desk's ledger.
    std::vector<std::u16string> identifiers;
    status = c.central.InstrumentIdentifiers(identifiers);
    std::vector<central::CentralArchive::LedgerRow> ledger;
    if (status.Ok()) status = c.central.LedgerEntries({}, ledger);
    if (!status.Ok()) return c.Failure(status);
    std::map<std::u16string, std::vector<ledger::LedgerEntry>> byInstrument;
    // Entries are gathered by instrument over the whole ledger, because one instrument may have
    // entries in several rows.
    for (const auto& row : ledger) byInstrument[row.entry.instrument].push_back(row.entry);
    std::int64_t notValid = 0;
    const std::int32_t today = TodayUtc();
    for (const auto& id : identifiers) {
        // An instrument without ledger entries is judged on an empty list, which the map lookup
        // creates. Every state other than Valid is counted below.
        const auto state = ledger::CalibrationStatusOn(byInstrument[id], today, c.settings.dueDays).state;
        if (state != ledger::CalibrationState::Valid) ++notValid;
    }

    std::string body = "<form class=\"filters\" method=\"get\" action=\"/glance\">" +
                       InputField("month", c.Text("PORTAL_MONTH"), Month(*first), "month", "pattern=\"[0-9]{4}-[0-9]{2}\"") +
                       "<div><button class=\"primary\" type=\"submit\">" + Escape(c.Text("PORTAL_SHOW")) +
                       "</button></div></form>";
    auto line = [&](std::string_view key, std::int64_t a, std::int64_t b) {
        // Only a rise needs its sign added, as to_string writes the minus itself: 8 against 5
        // shows +3, 5 against 8 shows -3 and equal counts show 0.
        const std::int64_t change = a - b;
        return std::vector<std::string>{Escape(c.Text(key)), std::to_string(a), std::to_string(b),
                                        (change > 0 ? "+" : "") + std::to_string(change)};
    };
    std::vector<std::vector<std::string>> rows = {
        line("ST_TESTS", now.all.tests, then.all.tests),
        line("ST_REFUSALS", now.all.modes[2], then.all.modes[2]),
        line("ST_NOT_COVERED", now.all.uncovered, then.all.uncovered),
        line("PORTAL_GAPS", now.missing, then.missing),
    };
    // This count is as of today and not of the chosen month, so the columns for the month before
    // and the change stay blank.
    rows.push_back({Escape(c.Text("PORTAL_DUE_OR_EXPIRED")), std::to_string(notValid), "", ""});
    body += Table(Month(*first), {"", Month(*first), Month(before), c.Text("PORTAL_CHANGE")}, rows);
    body += ChartAndTable(c, c.Text("ST_PER_DAY"), c.Text("GD_DATE"), now.days);
    return HtmlResponse(200, Page(c.MakeFrame(), c.Text("PORTAL_GLANCE"), body));
}

}  // namespace quillet::portal
