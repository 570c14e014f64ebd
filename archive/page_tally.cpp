// A page of statistics counted in one pass (see page_tally.h).
#include "archive/page_tally.h"

#include "archive/archived_record.h"
#include "calendar/calendar.h"

#include <optional>

namespace quillet::archive {

// Counts every record of a page once into all the page's groups. Step turns one row into a Counts
// of a single test and adds it to the total, to its reading, day, instrument and officer, and to
// one weekday and hour cell. Each group looked up last stays cached by pointer, which holds
// because no group is ever erased. Parts counted separately are joined by Merge, and TalliesInto
// then writes the groups out as rows.
std::string_view StoredValueText(sqlite3_value* v) {
    // The text is asked for before the byte count: this call may convert the value, and the count
    // is then that of the UTF-8 text.
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Only the counts are filled in; what names the group (text, day, weekday, hour) is left for
// TalliesInto to set.
statistics::TallyRow Counts::Row() const {
    statistics::TallyRow row;
    row.tests = tests;
    row.modes = modes;
    row.above = above;
    row.uncovered = uncovered;
    row.qa = qa;
    return row;
}

std::size_t HourOfTime(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || t[3] < '0' || t[3] > '5' || !digit(t[4]))
        return kNoHour;
    const auto hour = static_cast<std::size_t>((t[0] - '0') * 10 + (t[1] - '0'));
    // The pattern above still lets 24 to 99 through: "09:45" gives 9, while "24:10" comes this far
    // and gives kNoHour.
    return hour <= 23 ? hour : kNoHour;
}

std::size_t WeekdayOfDay(std::int64_t day) {
    // The range is checked on the 64-bit key, since the cast below would cut a larger one down to
    // some other day.
    if (day == kNoDay || day < 0 || day > calendar::kLastDay) return kNoWeekday;
    return static_cast<std::size_t>(calendar::IsoWeekday(static_cast<std::int32_t>(day)));
}

void PageCounter::Step(sqlite3_value** args) {
    Counts one;
    one.tests = 1;
    if (sqlite3_value_type(args[2]) != SQLITE_NULL) {
        const std::int64_t mode = sqlite3_value_int64(args[2]);
        // Modes 0 and 1 have their own slots and any other number shares the third. A NULL mode is
        // counted in none, so the three can add up to less than tests.
        one.modes[mode == 0 ? 0 : mode == 1 ? 1 : 2] = 1;
    }
    Reading& reading = ReadingOf(StoredValueText(args[3]));
    for (std::size_t t = 0; t < statistics::kMaxThresholds; ++t) one.above[t] = reading.above[t] ? 1 : 0;
    const std::int64_t day = sqlite3_value_type(args[4]) == SQLITE_NULL ? kNoDay : sqlite3_value_int64(args[4]);
    const std::int64_t instrument = sqlite3_value_int64(args[0]);
    // A record without a day counts as uncovered, whatever spans its instrument has.
    one.uncovered = CoveredSpans::Uncovered(SpansOf(instrument), day) ? 1 : 0;
    // kNoDay becomes an empty optional here, because the lookup would otherwise search the spans
    // for it as if it were a day.
    one.qa.AddTest(m_qa->Of(m_qaCursor, instrument, day == kNoDay ? std::nullopt : std::optional<std::int64_t>(day),
                            StoredValueText(args[1])));
    reading.counts.Add(one);
    all.Add(one);
    DayOf(day, one);
    InstrumentOf(instrument).Add(one);
    OfficerOf(StoredValueText(args[1])).Add(one);
    // Reads the day DayOf has just set, so it must come after that call. The weekday is 0 to 7 and
    // the hour 0 to 24, which the 8 by 25 table holds.
    ++weekdayHours[m_day->second.weekday][HourOfTime(StoredValueText(args[5]))];
}

void PageCounter::Merge(const PageCounter& other) {
    all.Add(other.all);
    for (const auto& [text, reading] : other.readings) {
        // A group new to this part is copied whole, with its threshold flags. For a known one only
        // the counts are added: the flags follow from the text, provided both parts were made with
        // the same thresholds.
        auto [at, added] = readings.try_emplace(text, reading);
        if (!added) at->second.counts.Add(reading.counts);
    }
    for (const auto& [key, day] : other.days) {
        auto [at, added] = days.try_emplace(key, day);
        if (!added) at->second.counts.Add(day.counts);
    }
    for (const auto& [id, counts] : other.instruments) instruments[id].Add(counts);
    for (const auto& [text, counts] : other.officers) {
        auto [at, added] = officers.try_emplace(text, counts);
        if (!added) at->second.Add(counts);
    }
    for (std::size_t w = 0; w < weekdayHours.size(); ++w)
        for (std::size_t h = 0; h < weekdayHours[w].size(); ++h) weekdayHours[w][h] += other.weekdayHours[w][h];
}

void PageCounter::TalliesInto(const std::unordered_map<std::int64_t, std::u16string>& identifiers,
                              statistics::PageTallies& out) const {
    // A selection without records gives no total row, rather than a row of zeros.
    if (all.tests > 0) out.all.push_back(all.Row());
    for (const auto& [text, reading] : readings) {
        out.readings.push_back(reading.counts.Row());
        out.readings.back().text = Utf16Text(text);
    }
    for (const auto& [key, day] : days) {
        out.days.push_back(day.counts.Row());
        // The tests without a date key keep their row, with its day left unset.
        if (key != kNoDay) out.days.back().day = static_cast<std::int32_t>(key);
    }
    for (const auto& [id, counts] : instruments) {
        out.instruments.push_back(counts.Row());
        // None for an instrument first archived while the page was counted.
        const auto name = identifiers.find(id);
        if (name != identifiers.end()) out.instruments.back().text = name->second;
    }
    for (const auto& [text, counts] : officers) {
        out.officers.push_back(counts.Row());
        out.officers.back().text = Utf16Text(text);
    }
    // The hour runs up to and including kNoHour, so tests whose time did not read are kept: cell
    // [0][24] becomes a row with neither weekday nor hour.
    for (std::size_t weekday = 0; weekday < weekdayHours.size(); ++weekday)
        for (std::size_t hour = 0; hour <= kNoHour; ++hour) {
            const std::int64_t tests = weekdayHours[weekday][hour];
            if (tests == 0) continue;
            statistics::TallyRow row;
            if (weekday != kNoWeekday) row.weekday = static_cast<std::int32_t>(weekday);
            if (hour != kNoHour) row.hour = static_cast<std::int32_t>(hour);
            row.tests = tests;
            out.weekdayHours.push_back(row);
        }
}

// The records come in the index's order, so the same instrument, day,
// officer and reading often follow each other: the last of each is kept
// at hand (an unordered_map's elements stay where they are).
PageCounter::Reading& PageCounter::ReadingOf(std::string_view text) {
    // The pointer is tested too, as m_readingText starts out empty and would match an empty
    // reading before any group exists.
    if (m_reading && m_readingText == text) return *m_reading;
    auto found = readings.find(text);
    if (found == readings.end()) {
        Reading r;
        // Thresholds are compared once for each distinct text, not for each record. A text that is
        // no reading keeps all flags false and so counts as above none.
        if (const std::optional<statistics::Reading> value = statistics::ReadReading(Utf16Text(text)))
            for (std::size_t t = 0; t < m_thresholds.size() && t < statistics::kMaxThresholds; ++t)
                r.above[t] = statistics::IsAbove(*value, m_thresholds[t]);
        found = readings.emplace(std::string(text), r).first;
    }
    // The view is taken from the map's own key: the text passed in belongs to SQLite and does not
    // outlast the step.
    m_readingText = found->first;
    return *(m_reading = &found->second);
}

void PageCounter::DayOf(std::int64_t key, const Counts& one) {
    if (!m_day || m_day->first != key) {
        auto found = days.find(key);
        if (found == days.end()) {
            Day d;
            d.weekday = WeekdayOfDay(key);
            found = days.emplace(key, d).first;
        }
        m_day = &*found;
    }
    m_day->second.counts.Add(one);
}

const std::vector<ledger::DaySpan>* PageCounter::SpansOf(std::int64_t id) {
    if (!m_covered) return nullptr;
    // m_spansHeld is needed because null is a proper answer, that of an instrument with nothing
    // covered, and so cannot mean "not looked up yet".
    if (!m_spansHeld || m_spansId != id) {
        m_spans = m_covered->Of(id);
        m_spansId = id;
        m_spansHeld = true;
    }
    return m_spans;
}

Counts& PageCounter::InstrumentOf(std::int64_t id) {
    if (!m_instrument || m_instrument->first != id) m_instrument = &*instruments.try_emplace(id).first;
    return m_instrument->second;
}

Counts& PageCounter::OfficerOf(std::string_view text) {
    if (!m_officer || m_officer->first != text) {
        // The search takes the view as it is; a string is made only for an officer not met before.
        auto found = officers.find(text);
        if (found == officers.end()) found = officers.emplace(std::string(text), Counts{}).first;
        m_officer = &*found;
    }
    return m_officer->second;
}


void PageTallyStep(sqlite3_context* context, int, sqlite3_value** args) {
    static_cast<PageCounter*>(sqlite3_user_data(context))->Step(args);
}

void PageTallyFinal(sqlite3_context* context) {
    // The SQL result is just the number of tests, 0 over no record. The groups stay in the
    // counter, which is not reset, so running the statement again would add to them.
    sqlite3_result_int64(context, static_cast<PageCounter*>(sqlite3_user_data(context))->all.tests);
}

}  // namespace quillet::archive
