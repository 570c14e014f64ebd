// One tally counted in one pass (see group_tally.h).
#include "archive/group_tally.h"

#include "archive/archived_record.h"

#include <optional>

namespace quillet::archive {

using statistics::TallyKey;
using statistics::TallyRow;

namespace {

// A NULL date key becomes kNoDay, the marker that RowsInto leaves out of the row, because
// sqlite3_value_int64 would read NULL as 0 and give an undated record a number like any other.
std::int64_t DayOf(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL ? kNoDay : sqlite3_value_int64(v); }

// The slots of the keys counted in a few of them.
constexpr std::size_t kHourSlots = kNoHour + 1;
// The keys that get 0 here (Instrument, Day, Officer, Reading) are counted in the maps instead.
// GroupOf indexes m_slots without a bounds check, so the sizes given here must cover every slot it
// can work out.
std::size_t SlotsOf(TallyKey key) {
    switch (key) {
        case TallyKey::All:
        case TallyKey::Department: return 1;
        case TallyKey::Hour: return kHourSlots;
        // Weekday w and hour h share slot w * kHourSlots + h. With weekdays 0 to 7 the last one is
        // 7 * kHourSlots + kNoHour, one less than this size.
        case TallyKey::WeekdayHour: return 8 * kHourSlots;
        case TallyKey::Mode: return 3;
        default: return 0;
    }
}

// Any mode other than 0 and 1, negative numbers included, falls into slot 2, so an unexpected
// stored value stays within the three slots.
std::size_t ModeSlot(std::int64_t mode) { return mode == 0 ? 0 : mode == 1 ? 1 : 2; }

}  // namespace

// A threshold with no texts still gets its empty set, which keeps a set's index equal to its
// threshold's. Thresholds past kMaxThresholds are dropped, which keeps Above inside its fixed
// array.
AboveTextSets::AboveTextSets(const statistics::AboveTexts& texts) {
    for (std::size_t t = 0; t < texts.size() && t < statistics::kMaxThresholds; ++t) {
        m_sets.emplace_back();
        for (const std::u16string& text : texts[t]) m_sets.back().insert(Utf8Text(text));
    }
}

std::array<bool, statistics::kMaxThresholds> AboveTextSets::Above(std::string_view alcohol) const {
    std::array<bool, statistics::kMaxThresholds> above{};
    for (std::size_t t = 0; t < m_sets.size(); ++t) above[t] = m_sets[t].find(alcohol) != m_sets[t].end();
    return above;
}

GroupCounter::GroupCounter(TallyKey key, const AboveTextSets& above, const CoveredSpans* covered,
                           const QaLookup* qa)
    : m_key(key), m_above(above), m_covered(covered), m_qa(qa), m_slots(SlotsOf(key)) {}

// Step reads its arguments by position, so a column that is not needed is passed as NULL and never
// left out. Hour with nothing else counted gives quillet_group_tally(r.instrument_id, NULL,
// r.mode, NULL, NULL, r.time).
std::string GroupCounter::Call(TallyKey key, std::string_view dateKey, bool aboveCounted, bool eachCovered,
                               bool qaCounted) {
    const bool officer = key == TallyKey::Officer || qaCounted;
    const bool alcohol = key == TallyKey::Reading || aboveCounted;
    // The weekday is worked out from the day, so WeekdayHour needs both the date key and the time.
    const bool day = key == TallyKey::Day || key == TallyKey::WeekdayHour || eachCovered || qaCounted;
    const bool time = key == TallyKey::Hour || key == TallyKey::WeekdayHour;
    return std::string("quillet_group_tally(r.instrument_id, ") + (officer ? "r.officer" : "NULL") + ", r.mode, " +
           (alcohol ? "r.alcohol" : "NULL") + ", " + (day ? std::string(dateKey) : std::string("NULL")) + ", " +
           (time ? "r.time" : "NULL") + ")";
}

void GroupCounter::Step(sqlite3_value** args) {
    Counts one;
    one.tests = 1;
    if (sqlite3_value_type(args[2]) != SQLITE_NULL) one.modes[ModeSlot(sqlite3_value_int64(args[2]))] = 1;
    if (m_above.Count() > 0) {
        const auto& above = AboveOf(StoredValueText(args[3]));
        for (std::size_t t = 0; t < statistics::kMaxThresholds; ++t) one.above[t] = above[t] ? 1 : 0;
    }
    const std::int64_t instrument = sqlite3_value_int64(args[0]);
    const std::int64_t day = DayOf(args[4]);
    // The order matters: SpansOf reads through m_covered, so the null test has to come first.
    one.uncovered = !m_covered || CoveredSpans::Uncovered(SpansOf(instrument), day) ? 1 : 0;
    // kNoDay is only a marker, so a test without a date goes to the look-up with no day at all.
    if (m_qa)
        one.qa.AddTest(m_qa->Of(m_qaCursor, instrument, day == kNoDay ? std::nullopt : std::optional<std::int64_t>(day),
                                StoredValueText(args[1])));
    GroupOf(args).Add(one);
}

Counts& GroupCounter::GroupOf(sqlite3_value** args) {
    switch (m_key) {
        // Departments are never counted so (they come from the details): as All.
        case TallyKey::All:
        case TallyKey::Department: return m_slots[0];
        case TallyKey::Hour: return m_slots[HourOfTime(StoredValueText(args[5]))];
        case TallyKey::Mode: return m_slots[ModeSlot(sqlite3_value_int64(args[2]))];
        case TallyKey::WeekdayHour: {
            const std::int64_t day = DayOf(args[4]);
            // m_weekdayDay starts as kNoDay and m_weekday as kNoWeekday, so undated records are
            // right even before the first call of WeekdayOfDay.
            if (day != m_weekdayDay) {
                m_weekdayDay = day;
                m_weekday = WeekdayOfDay(day);
            }
            return m_slots[m_weekday * kHourSlots + HourOfTime(StoredValueText(args[5]))];
        }
        case TallyKey::Instrument:
        case TallyKey::Day: {
            const std::int64_t number = m_key == TallyKey::Day ? DayOf(args[4]) : sqlite3_value_int64(args[0]);
            // The pointer may be kept while other groups are added, since an unordered_map does
            // not move its elements when it grows.
            if (!m_number || m_number->first != number) m_number = &*m_byNumber.try_emplace(number).first;
            return m_number->second;
        }
        case TallyKey::Officer:
        case TallyKey::Reading: {
            const std::string_view text = StoredValueText(args[m_key == TallyKey::Officer ? 1 : 3]);
            // The text is compared with the last group first, then looked up as a view; a
            // std::string is built only for a group not seen before.
            if (!m_text || m_text->first != text) {
                auto found = m_byText.find(text);
                if (found == m_byText.end()) found = m_byText.emplace(std::string(text), Counts{}).first;
                m_text = &*found;
            }
            return m_text->second;
        }
    }
    return m_slots[0];  // not reached: every key has its case
}

const std::vector<ledger::DaySpan>* GroupCounter::SpansOf(std::int64_t id) {
    // m_spansHeld is needed beside the id because m_spansId starts at 0: without it, a first
    // record with instrument id 0 would be taken as already looked up.
    if (!m_spansHeld || m_spansId != id) {
        m_spans = m_covered->Of(id);
        m_spansId = id;
        m_spansHeld = true;
    }
    return m_spans;
}

const std::array<bool, statistics::kMaxThresholds>& GroupCounter::AboveOf(std::string_view alcohol) {
    if (!m_lastAbove || m_lastAbove->first != alcohol) {
        auto found = m_aboveOf.find(alcohol);
        if (found == m_aboveOf.end()) found = m_aboveOf.emplace(std::string(alcohol), m_above.Above(alcohol)).first;
        m_lastAbove = &*found;
    }
    return m_lastAbove->second;
}

// Both counters must have been made for the same key, or slots of different meaning would be added
// together. `other` must no longer be counting on its thread.
void GroupCounter::Merge(const GroupCounter& other) {
    for (std::size_t s = 0; s < m_slots.size() && s < other.m_slots.size(); ++s) m_slots[s].Add(other.m_slots[s]);
    for (const auto& [number, counts] : other.m_byNumber) m_byNumber[number].Add(counts);
    for (const auto& [text, counts] : other.m_byText) {
        auto [at, added] = m_byText.try_emplace(text, counts);
        // A text new to this counter was inserted with its counts already in place; adding them
        // again would count them twice.
        if (!added) at->second.Add(counts);
    }
}

void GroupCounter::RowsInto(const std::unordered_map<std::int64_t, std::u16string>& identifiers,
                            std::vector<TallyRow>& out) const {
    for (std::size_t s = 0; s < m_slots.size(); ++s) {
        // Slots stand ready whether or not a record fell into them, while a map entry exists only
        // once a record was counted.
        if (m_slots[s].tests == 0) continue;
        TallyRow row = m_slots[s].Row();
        if (m_key == TallyKey::Hour && s != kNoHour) row.hour = static_cast<std::int32_t>(s);
        if (m_key == TallyKey::Mode) row.mode = static_cast<int>(s);
        if (m_key == TallyKey::WeekdayHour) {
            // This undoes the slot number of GroupOf: slot 3 * kHourSlots + 5 gives weekday 3 and
            // hour 5. A missing weekday or hour leaves its field unset.
            if (s / kHourSlots != kNoWeekday) row.weekday = static_cast<std::int32_t>(s / kHourSlots);
            if (s % kHourSlots != kNoHour) row.hour = static_cast<std::int32_t>(s % kHourSlots);
        }
        out.push_back(row);
    }
    for (const auto& [number, counts] : m_byNumber) {
        out.push_back(counts.Row());
        if (m_key == TallyKey::Day) {
            if (number != kNoDay) out.back().day = static_cast<std::int32_t>(number);
        } else if (const auto name = identifiers.find(number); name != identifiers.end()) {
            // None for an instrument first archived while the tally was counted.
            out.back().text = name->second;
        }
    }
    for (const auto& [text, counts] : m_byText) {
        out.push_back(counts.Row());
        out.back().text = Utf16Text(text);
    }
}

// The counts go into the user data and not into SQLite's aggregate context, so a GROUP BY around
// the call would not separate them, and parts that run at once need a GroupCounter each.
void GroupTallyStep(sqlite3_context* context, int, sqlite3_value** args) {
    static_cast<GroupCounter*>(sqlite3_user_data(context))->Step(args);
}

// The SQL result carries nothing; the counts are taken from the GroupCounter once the statement
// has run.
void GroupTallyFinal(sqlite3_context* context) { sqlite3_result_null(context); }

}  // namespace quillet::archive
