#include "archive/statistics_sqlite.h"

#include "archive/archive_impl.h"
#include "archive/listing.h"
#include "calendar/calendar.h"
#include "ledger/coverage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <thread>
#include <unordered_map>

namespace quillet::archive {
namespace {

// What every row counts: its tests, those of each mode, those no valid
// calibration covered (kUncoveredCount, "%1" the date key column; or
// kAllUncovered), and (one column per threshold) those whose reading is in
// that threshold's list.
constexpr std::string_view kCounts =
    "count(*), sum(r.mode = 0), sum(r.mode = 1), sum(r.mode NOT IN (0, 1)), ";
constexpr std::string_view kUncoveredCount = "sum(quillet_stat_uncovered(r.instrument_id, %1))";
// Every test is not covered: the ledger covers no day, or the filter keeps
// only the tests not covered.
constexpr std::string_view kAllUncovered = "count(*)";
constexpr const char* kUncoveredFunction = "quillet_stat_uncovered";
constexpr std::string_view kAboveCount = ", sum(r.alcohol IN (SELECT value FROM json_each(?)))";

// The hour of "hh:mm" (00-23, minutes 00-59); NULL for any other time text.
constexpr std::string_view kHour =
    "CASE WHEN r.time GLOB '[01][0-9]:[0-5][0-9]' OR r.time GLOB '2[0-3]:[0-5][0-9]'"
    " THEN CAST(substr(r.time, 1, 2) AS INTEGER) END";
// The ISO weekday (1 Monday ... 7 Sunday) of a date key yyyymmdd ("%1"), NULL
// for none: calendar::IsoWeekday, given to the connection for a statement
// that groups by it (WeekdayCall).
constexpr const char* kWeekdayFunction = "quillet_iso_weekday";
constexpr std::string_view kWeekday = "quillet_iso_weekday(%1)";
// The three mode groups: 0, 1 and every other byte.
constexpr std::string_view kModeGroup = "CASE WHEN r.mode IN (0, 1) THEN r.mode ELSE 2 END";

constexpr std::string_view kFromRecords = " FROM record r";
constexpr std::string_view kFromInstrument = " FROM record r JOIN instrument i ON i.id = r.instrument_id";
// Departments come from the details: only records that have one are read.
constexpr std::string_view kFromDetails = " FROM subject_details d JOIN record r ON r.id = d.record_id";
constexpr std::string_view kHasDepartment = "d.department <> ''";

// quillet_iso_weekday(date key).
void WeekdayCall(sqlite3_context* context, int, sqlite3_value** args) {
    const sqlite3_int64 key = sqlite3_value_int64(args[0]);
    const int weekday = sqlite3_value_type(args[0]) == SQLITE_NULL || key < 0 || key > calendar::kLastDay
                            ? 0
                            : calendar::IsoWeekday(static_cast<std::int32_t>(key));
    if (weekday == 0) sqlite3_result_null(context);
    else sqlite3_result_int(context, weekday);
}

std::u16string Text(sqlite3_stmt* s, int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? Utf16Text(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))))
             : std::u16string();
}

std::optional<std::int32_t> OptionalInt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return static_cast<std::int32_t>(sqlite3_column_int64(s, column));
}

// ---------------------------------------------------------------------------
// A page in one pass: the aggregate quillet_page_tally(instrument id,
// officer, mode, alcohol, date key, time) counts every group of the page as
// SQLite walks the filter's records (the index of the listed columns holds
// every one of these columns), so no record is sorted or handed out. Its
// memory grows with the number of groups, never with the records.

constexpr const char* kPageTallyFunction = "quillet_page_tally";
constexpr std::string_view kPageTallyCall = "SELECT quillet_page_tally(r.instrument_id, r.officer, r.mode, r.alcohol, ";
constexpr std::string_view kPageTallyTail = ", r.time) FROM record r";
constexpr std::string_view kInstrumentIdentifiers = "SELECT id, identifier, NULL FROM instrument ORDER BY id";
// With the records of each, as the archive keeps them (from version 5).
constexpr std::string_view kInstrumentRecords =
    "SELECT i.id, i.identifier, coalesce(c.records, 0) FROM instrument i"
    " LEFT JOIN instrument_records c ON c.instrument_id = i.id ORDER BY i.id";
constexpr int kInstrumentRecordsVersion = 5;
// The bounds of a part: the range of the leading column of the index of
// the listed columns, so that each part walks its own stretch of it.
constexpr const char* kPartFrom = "r.instrument_id >= ?";
constexpr const char* kPartBefore = "r.instrument_id < ?";

struct Instrument {
    std::int64_t id = 0;
    std::u16string identifier;
    std::int64_t records = 0;
};

// Where the parts of a split tally begin: the first instrument id of each
// part but the first (the first part has no lower bound and the last no
// upper one, so the parts hold every record between them, each once).
// Empty: not split.
std::vector<std::int64_t> PartStarts(const RecordFilter& filter, const std::vector<Instrument>& instruments,
                                     const PageTallySplit& split) {
    if (!filter.search.empty() || !filter.license.empty() || filter.downloadId || filter.afterId) return {};
    std::vector<const Instrument*> walked;
    std::int64_t total = 0;
    for (const Instrument& i : instruments) {
        const bool named = filter.instruments.empty() || std::find(filter.instruments.begin(), filter.instruments.end(),
                                                                   i.identifier) != filter.instruments.end();
        if (!named || i.records <= 0) continue;
        walked.push_back(&i);
        total += i.records;
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min<std::size_t>(walked.size(), split.parts ? split.parts : processors);
    if (total <= split.above || parts < 2) return {};
    // A part ends before the instrument whose middle lies past the records
    // of as many parts' shares as there are parts so far.
    std::vector<std::int64_t> starts;
    std::int64_t sofar = 0;
    for (std::size_t k = 0; k + 1 < walked.size() && starts.size() + 1 < parts; ++k) {
        sofar += walked[k]->records;
        const auto share = static_cast<std::int64_t>((starts.size() + 1) * static_cast<std::size_t>(total) / parts);
        if (sofar + walked[k + 1]->records / 2 >= share) starts.push_back(walked[k + 1]->id);
    }
    return starts;
}

constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

// The covered days of each instrument by its id, read once from the ledger
// for a whole count: whether a record of an instrument on a day (kNoDay:
// none) is covered is then a binary search among its instrument's spans,
// which are in order and apart (CoverageIndex::CoveredDays). Read only once
// made, so the parts of a split tally share one.
class CoveredSpans {
public:
    // Nothing covered: every test counts as not covered.
    bool Empty() const { return m_spans.empty(); }
    void Add(std::int64_t instrumentId, std::vector<ledger::DaySpan> spans) {
        if (!spans.empty()) m_spans[instrumentId] = std::move(spans);
    }
    // The spans of `instrumentId`; null when none is covered.
    const std::vector<ledger::DaySpan>* Of(std::int64_t instrumentId) const {
        const auto found = m_spans.find(instrumentId);
        return found == m_spans.end() ? nullptr : &found->second;
    }
    static bool Uncovered(const std::vector<ledger::DaySpan>* spans, std::int64_t day) {
        return !spans || day == kNoDay || !ledger::DayInSpans(*spans, day);
    }

private:
    std::unordered_map<std::int64_t, std::vector<ledger::DaySpan>> m_spans;
};

// quillet_stat_uncovered(instrument id, date key): 1 for a test not
// covered, 0 for one covered; given to a connection for one statement.
void UncoveredCall(sqlite3_context* context, int, sqlite3_value** args) {
    const auto& spans = *static_cast<const CoveredSpans*>(sqlite3_user_data(context));
    const std::int64_t day = sqlite3_value_type(args[1]) == SQLITE_NULL ? kNoDay : sqlite3_value_int64(args[1]);
    sqlite3_result_int(context, CoveredSpans::Uncovered(spans.Of(sqlite3_value_int64(args[0])), day) ? 1 : 0);
}

constexpr std::size_t kNoWeekday = 0, kNoHour = 24;

struct Counts {
    std::int64_t tests = 0;
    std::array<std::int64_t, 3> modes{};
    std::array<std::int64_t, kMaxThresholds> above{};
    std::int64_t uncovered = 0;

    void Add(const Counts& one) {
        tests += one.tests;
        for (std::size_t m = 0; m < 3; ++m) modes[m] += one.modes[m];
        for (std::size_t t = 0; t < kMaxThresholds; ++t) above[t] += one.above[t];
        uncovered += one.uncovered;
    }
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The text of a value as stored (UTF-8); empty for NULL.
std::string_view ValueText(sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The hour of "hh:mm" (00-23, minutes 00-59), as kHour reads it; kNoHour
// for any other time text.
std::size_t HourOf(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || t[3] < '0' || t[3] > '5' || !digit(t[4]))
        return kNoHour;
    const auto hour = static_cast<std::size_t>((t[0] - '0') * 10 + (t[1] - '0'));
    return hour <= 23 ? hour : kNoHour;
}

// Aligned to a cache line: the counters of the parts of a split tally
// stand side by side, each written with every record by its own thread.
class alignas(64) PageCounter {
public:
    // `covered` null: every test counts as not covered.
    PageCounter(const std::vector<Threshold>& thresholds, const CoveredSpans* covered)
        : m_thresholds(thresholds), m_covered(covered) {}

    // One record: args as kPageTallyCall names them.
    void Step(sqlite3_value** args) {
        Counts one;
        one.tests = 1;
        if (sqlite3_value_type(args[2]) != SQLITE_NULL) {
            const std::int64_t mode = sqlite3_value_int64(args[2]);
            one.modes[mode == 0 ? 0 : mode == 1 ? 1 : 2] = 1;
        }
        Reading& reading = ReadingOf(ValueText(args[3]));
        for (std::size_t t = 0; t < kMaxThresholds; ++t) one.above[t] = reading.above[t] ? 1 : 0;
        const std::int64_t day = sqlite3_value_type(args[4]) == SQLITE_NULL ? kNoDay : sqlite3_value_int64(args[4]);
        const std::int64_t instrument = sqlite3_value_int64(args[0]);
        one.uncovered = CoveredSpans::Uncovered(SpansOf(instrument), day) ? 1 : 0;
        reading.counts.Add(one);
        all.Add(one);
        DayOf(day, one);
        InstrumentOf(instrument).Add(one);
        OfficerOf(ValueText(args[1])).Add(one);
        ++weekdayHours[m_day->second.weekday][HourOf(ValueText(args[5]))];
    }

    // Adds the counts of `other` (another part of the same selection).
    void Merge(const PageCounter& other) {
        all.Add(other.all);
        for (const auto& [text, reading] : other.readings) {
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

    struct Reading {
        Counts counts;
        std::array<bool, kMaxThresholds> above{};
    };
    struct Day {
        Counts counts;
        std::size_t weekday = kNoWeekday;  // 1 Monday ... 7 Sunday
    };

    Counts all;
    TextMap<Reading> readings;
    std::unordered_map<std::int64_t, Day> days;  // by date key; kNoDay: none
    std::unordered_map<std::int64_t, Counts> instruments;  // by instrument id
    TextMap<Counts> officers;
    std::array<std::array<std::int64_t, kNoHour + 1>, 8> weekdayHours{};  // [weekday][hour]

private:
    // The records come in the index's order, so the same instrument, day,
    // officer and reading often follow each other: the last of each is kept
    // at hand (an unordered_map's elements stay where they are).
    Reading& ReadingOf(std::string_view text) {
        if (m_reading && m_readingText == text) return *m_reading;
        auto found = readings.find(text);
        if (found == readings.end()) {
            Reading r;
            if (const std::optional<archive::Reading> value = ReadReading(Utf16Text(text)))
                for (std::size_t t = 0; t < m_thresholds.size() && t < kMaxThresholds; ++t)
                    r.above[t] = IsAbove(*value, m_thresholds[t]);
            found = readings.emplace(std::string(text), r).first;
        }
        m_readingText = found->first;
        return *(m_reading = &found->second);
    }
    void DayOf(std::int64_t key, const Counts& one) {
        if (!m_day || m_day->first != key) {
            auto found = days.find(key);
            if (found == days.end()) {
                Day d;
                if (key != kNoDay && key > 0 && key <= std::numeric_limits<std::int32_t>::max())
                    d.weekday = static_cast<std::size_t>(calendar::IsoWeekday(static_cast<std::int32_t>(key)));
                found = days.emplace(key, d).first;
            }
            m_day = &*found;
        }
        m_day->second.counts.Add(one);
    }
    const std::vector<ledger::DaySpan>* SpansOf(std::int64_t id) {
        if (!m_covered) return nullptr;
        if (!m_spansHeld || m_spansId != id) {
            m_spans = m_covered->Of(id);
            m_spansId = id;
            m_spansHeld = true;
        }
        return m_spans;
    }
    Counts& InstrumentOf(std::int64_t id) {
        if (!m_instrument || m_instrument->first != id) m_instrument = &*instruments.try_emplace(id).first;
        return m_instrument->second;
    }
    Counts& OfficerOf(std::string_view text) {
        if (!m_officer || m_officer->first != text) {
            auto found = officers.find(text);
            if (found == officers.end()) found = officers.emplace(std::string(text), Counts{}).first;
            m_officer = &*found;
        }
        return m_officer->second;
    }

    const std::vector<Threshold>& m_thresholds;
    const CoveredSpans* m_covered;
    const std::vector<ledger::DaySpan>* m_spans = nullptr;  // those of m_spansId, when m_spansHeld
    std::int64_t m_spansId = 0;
    bool m_spansHeld = false;
    Reading* m_reading = nullptr;
    std::string_view m_readingText;
    std::pair<const std::int64_t, Day>* m_day = nullptr;
    std::pair<const std::int64_t, Counts>* m_instrument = nullptr;
    std::pair<const std::string, Counts>* m_officer = nullptr;
};

void PageTallyStep(sqlite3_context* context, int, sqlite3_value** args) {
    static_cast<PageCounter*>(sqlite3_user_data(context))->Step(args);
}

void PageTallyFinal(sqlite3_context* context) {
    sqlite3_result_int64(context, static_cast<PageCounter*>(sqlite3_user_data(context))->all.tests);
}

// The archive's instruments: id, identifier and, from version 5, records.
ArchiveStatus ReadInstruments(Archive::Impl& m, std::vector<Instrument>& out) {
    out.clear();
    return m.db.EachRow(m.version >= kInstrumentRecordsVersion ? kInstrumentRecords : kInstrumentIdentifiers, {},
                        [&](const Statement& s) {
                            out.push_back({sqlite3_column_int64(s.get(), 0), Text(s.get(), 1),
                                           sqlite3_column_int64(s.get(), 2)});
                            return true;
                        });
}

// What a count needs to tell the tests not covered: its filter with the
// covered days a "not covered" filter leaves out, and otherwise the covered
// days of every instrument by its id (`each` then says whether any day is
// covered at all; when none is, or the filter keeps only tests not covered,
// every test counts as not covered). The ledger is read once.
ArchiveStatus CoverageFor(Archive& archive, const std::vector<Instrument>& instruments, RecordFilter& filter,
                          CoveredSpans& spans, bool& each) {
    each = false;
    if (filter.notCovered) return FillCoveredDays(archive, filter);
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return s;
    for (const Instrument& i : instruments) spans.Add(i.id, coverage.CoveredDays(i.identifier));
    each = !spans.Empty();
    return {};
}

TallyRow RowOf(const Counts& c) {
    TallyRow row;
    row.tests = c.tests;
    row.modes = c.modes;
    row.above = c.above;
    row.uncovered = c.uncovered;
    return row;
}

}  // namespace

std::string LocalTallySql(TallyKey key, std::string_view dateKey, std::size_t thresholds, std::string_view where,
                          bool hasDetails, bool eachUncovered) {
    std::string counts(kCounts);
    if (eachUncovered) {
        std::string uncovered(kUncoveredCount);
        uncovered.replace(uncovered.find("%1"), 2, dateKey);
        counts += uncovered;
    } else {
        counts += kAllUncovered;
    }
    for (std::size_t t = 0; t < thresholds; ++t) counts += kAboveCount;
    const std::string day(dateKey);
    const std::string hour(kHour);
    std::string sql;
    auto select = [&](const std::string& columns, std::string_view from, const std::string& tail) {
        sql = "SELECT " + columns + (columns.empty() ? "" : ", ") + counts + std::string(from) + std::string(where) +
              tail;
    };
    switch (key) {
        case TallyKey::All: select("", kFromRecords, ""); break;
        // By instrument first: the index of the listed columns then hands
        // the records over in the groups' order, without a sort.
        case TallyKey::Day: select(day, kFromRecords, " GROUP BY r.instrument_id, " + day); break;
        case TallyKey::Hour: select(hour, kFromRecords, " GROUP BY 1"); break;
        case TallyKey::WeekdayHour: {
            std::string weekday(kWeekday);
            for (std::size_t at; (at = weekday.find("%1")) != std::string::npos;) weekday.replace(at, 2, day);
            select(weekday + ", " + hour, kFromRecords, " GROUP BY 1, 2");
            break;
        }
        case TallyKey::Instrument: select("i.identifier", kFromInstrument, " GROUP BY r.instrument_id"); break;
        case TallyKey::Officer: select("r.officer", kFromRecords, " GROUP BY r.officer"); break;
        case TallyKey::Mode: select(std::string(kModeGroup), kFromRecords, " GROUP BY 1"); break;
        case TallyKey::Reading: select("r.alcohol", kFromRecords, " GROUP BY r.alcohol"); break;
        case TallyKey::Department: {
            if (!hasDetails) return "SELECT NULL WHERE 0";  // no details before version 2
            const std::string department = std::string(where.empty() ? " WHERE " : " AND ") + std::string(kHasDepartment);
            sql = "SELECT d.department, " + counts + std::string(kFromDetails) + std::string(where) + department +
                  " GROUP BY d.department";
            break;
        }
    }
    return sql;
}

TallyRow ReadLocalTallyRow(sqlite3_stmt* s, TallyKey key, std::size_t thresholds) {
    TallyRow row;
    int first = 1;  // the first counting column
    switch (key) {
        case TallyKey::All: first = 0; break;
        case TallyKey::Day: row.day = OptionalInt(s, 0); break;
        case TallyKey::Hour: row.hour = OptionalInt(s, 0); break;
        case TallyKey::WeekdayHour:
            row.weekday = OptionalInt(s, 0);
            row.hour = OptionalInt(s, 1);
            first = 2;
            break;
        case TallyKey::Instrument:
        case TallyKey::Officer:
        case TallyKey::Department:
        case TallyKey::Reading: row.text = Text(s, 0); break;
        case TallyKey::Mode: row.mode = static_cast<int>(sqlite3_column_int64(s, 0)); break;
    }
    row.tests = sqlite3_column_int64(s, first);
    for (int m = 0; m < 3; ++m) row.modes[static_cast<std::size_t>(m)] = sqlite3_column_int64(s, first + 1 + m);
    row.uncovered = sqlite3_column_int64(s, first + 4);
    for (std::size_t t = 0; t < thresholds && t < kMaxThresholds; ++t)
        row.above[t] = sqlite3_column_int64(s, first + 5 + static_cast<int>(t));
    return row;
}

std::string JsonTextList(const std::vector<std::u16string>& texts) {
    std::string out = "[";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k) out += ',';
        out += '"';
        for (char c : Utf8Text(texts[k])) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (b < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace quillet::archive

namespace quillet::archive {

ArchiveStatus Archive::Tally(const TallyQuery& query, std::vector<TallyRow>& out) {
    out.clear();
    if (!query.station.empty()) {
        ArchiveStatus status = m_impl->db.Failure(ArchiveError::Io, 0, "read");
        status.message = "A desk's archive has no stations; only the central archive is counted by station.";
        return status;
    }
    const std::size_t thresholds = std::min(query.aboveTexts.size(), kMaxThresholds);
    // The lists come first: their parameters stand in the select list,
    // before the filter's in its WHERE.
    std::vector<Binding> binds;
    for (std::size_t t = 0; t < thresholds; ++t) binds.emplace_back(JsonTextList(query.aboveTexts[t]));
    RecordFilter filter = query.filter;
    std::vector<Instrument> instruments;
    if (ArchiveStatus s = ReadInstruments(*m_impl, instruments); !s.Ok()) return s;
    CoveredSpans spans;
    bool each = false;
    if (ArchiveStatus s = CoverageFor(*this, instruments, filter, spans, each); !s.Ok()) return s;
    const std::string where = WhereClause(FilterTerms(*m_impl, filter, binds));
    const std::string sql = LocalTallySql(query.key, DateKeyColumn(*m_impl, query.filter.dateOrder), thresholds,
                                          where, m_impl->version >= 2, each);
    // The test of each record against the covered days, for this statement.
    sqlite3* db = m_impl->db.get();
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    if (each && sqlite3_create_function_v2(db, kUncoveredFunction, 2, kFlags, &spans, UncoveredCall, nullptr,
                                           nullptr, nullptr) != SQLITE_OK)
        return m_impl->db.Failure(ArchiveError::Io, sqlite3_errcode(db), "read");
    if (query.key == TallyKey::WeekdayHour &&
        sqlite3_create_function_v2(db, kWeekdayFunction, 1, kFlags, nullptr, WeekdayCall, nullptr, nullptr, nullptr) !=
            SQLITE_OK)
        return m_impl->db.Failure(ArchiveError::Io, sqlite3_errcode(db), "read");
    ArchiveStatus status = m_impl->db.EachRow(sql, binds, [&](const Statement& s) {
        out.push_back(ReadLocalTallyRow(s.get(), query.key, thresholds));
        return true;
    });
    if (each)
        sqlite3_create_function_v2(db, kUncoveredFunction, 2, kFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
    return status;
}

ArchiveStatus Archive::TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds,
                                 PageTallies& out) {
    return TallyPage(query, thresholds, out, PageTallySplit{});
}

ArchiveStatus Archive::TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds, PageTallies& out,
                                 const PageTallySplit& split) {
    out = {};
    if (!query.station.empty()) {
        ArchiveStatus status = m_impl->db.Failure(ArchiveError::Io, 0, "read");
        status.message = "A desk's archive has no stations; only the central archive is counted by station.";
        return status;
    }
    Impl::TallyParts& parts = m_impl->tallyParts;
    {
        std::lock_guard lock(parts.mutex);
        parts.interrupted = false;
    }
    RecordFilter filter = query.filter;
    std::vector<Instrument> instruments;
    if (ArchiveStatus s = ReadInstruments(*m_impl, instruments); !s.Ok()) return s;
    CoveredSpans spans;
    bool each = false;
    if (ArchiveStatus s = CoverageFor(*this, instruments, filter, spans, each); !s.Ok()) return s;
    const std::vector<std::int64_t> starts = PartStarts(filter, instruments, split);
    const std::size_t count = starts.size() + 1;

    // Part 0 is counted on this connection, on this thread; every other on a
    // connection of its own (opened the first time, then kept) and a thread.
    while (parts.connections.size() + 1 < count) parts.connections.push_back(nullptr);
    std::vector<PageCounter> counters(count, PageCounter(thresholds, each ? &spans : nullptr));
    std::vector<ArchiveStatus> statuses(count);
    auto interruptAll = [&parts] {
        std::lock_guard lock(parts.mutex);
        parts.interrupted = true;
        for (sqlite3* db : parts.counting) sqlite3_interrupt(db);
    };
    auto countPart = [&](std::size_t k) -> ArchiveStatus {
        std::unique_ptr<Archive>* own = k ? &parts.connections[k - 1] : nullptr;
        if (own && !*own) {
            ArchiveStatus opened;
            *own = Archive::Open(m_impl->db.File(), OpenMode::ReadOnly, opened);
            if (!*own) return opened;
        }
        Impl& m = own ? *(*own)->m_impl : *m_impl;
        std::vector<Binding> binds;
        std::vector<std::string> terms = FilterTerms(m, filter, binds);
        if (k > 0) {
            terms.emplace_back(kPartFrom);
            binds.emplace_back(starts[k - 1]);
        }
        if (k + 1 < count) {
            terms.emplace_back(kPartBefore);
            binds.emplace_back(starts[k]);
        }
        const std::string sql = std::string(kPageTallyCall) + DateKeyColumn(m, query.filter.dateOrder) +
                                std::string(kPageTallyTail) + WhereClause(terms);
        sqlite3* db = m.db.get();
        {
            std::lock_guard lock(parts.mutex);
            if (parts.interrupted) {
                // Stopped before it began: failed as a statement sqlite3_interrupt stops.
                ArchiveStatus stopped = m.db.Failure(ArchiveError::Io, 0, "read");
                stopped.sqliteCode = SQLITE_INTERRUPT;
                stopped.message.pop_back();
                stopped.message += std::string(" (") + sqlite3_errstr(SQLITE_INTERRUPT) + ").";
                return stopped;
            }
            parts.counting.push_back(db);
        }
        // The function lives only for this statement: it points at the part's counter.
        constexpr int kFlags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
        ArchiveStatus result;
        if (sqlite3_create_function_v2(db, kPageTallyFunction, 6, kFlags, &counters[k], nullptr, PageTallyStep,
                                       PageTallyFinal, nullptr) != SQLITE_OK)
            result = m.db.Failure(ArchiveError::Io, sqlite3_errcode(db), "read");
        else
            result = m.db.EachRow(sql, binds, [](const Statement&) { return true; });
        sqlite3_create_function_v2(db, kPageTallyFunction, 6, kFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
        std::lock_guard lock(parts.mutex);
        std::erase(parts.counting, db);
        return result;
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < count; ++k)
            threads.emplace_back([&, k] {
                statuses[k] = countPart(k);
                if (!statuses[k].Ok()) interruptAll();  // the whole tally has failed: stop the others
            });
        statuses[0] = countPart(0);
        if (!statuses[0].Ok()) interruptAll();
    }
    for (const ArchiveStatus& s : statuses)
        if (!s.Ok()) return s;
    out.parts = count;
    PageCounter& counter = counters[0];
    for (std::size_t k = 1; k < count; ++k) counter.Merge(counters[k]);

    std::unordered_map<std::int64_t, std::u16string> identifiers;
    for (const Instrument& i : instruments) identifiers[i.id] = i.identifier;
    if (counter.all.tests > 0) out.all.push_back(RowOf(counter.all));
    for (const auto& [text, reading] : counter.readings) {
        out.readings.push_back(RowOf(reading.counts));
        out.readings.back().text = Utf16Text(text);
    }
    for (const auto& [key, day] : counter.days) {
        out.days.push_back(RowOf(day.counts));
        if (key != kNoDay) out.days.back().day = static_cast<std::int32_t>(key);
    }
    for (const auto& [id, counts] : counter.instruments) {
        out.instruments.push_back(RowOf(counts));
        out.instruments.back().text = identifiers[id];
    }
    for (const auto& [text, counts] : counter.officers) {
        out.officers.push_back(RowOf(counts));
        out.officers.back().text = Utf16Text(text);
    }
    for (std::size_t weekday = 0; weekday < counter.weekdayHours.size(); ++weekday)
        for (std::size_t hour = 0; hour <= kNoHour; ++hour) {
            const std::int64_t tests = counter.weekdayHours[weekday][hour];
            if (tests == 0) continue;
            TallyRow row;
            if (weekday != kNoWeekday) row.weekday = static_cast<std::int32_t>(weekday);
            if (hour != kNoHour) row.hour = static_cast<std::int32_t>(hour);
            row.tests = tests;
            out.weekdayHours.push_back(row);
        }
    return {};
}

void Archive::Interrupt() {
    sqlite3_interrupt(m_impl->db.get());
    Impl::TallyParts& parts = m_impl->tallyParts;
    std::lock_guard lock(parts.mutex);
    parts.interrupted = true;
    for (sqlite3* db : parts.counting) sqlite3_interrupt(db);
}

namespace {

class LocalTallySource final : public TallySource {
public:
    LocalTallySource(std::unique_ptr<Archive> archive, PageTallySplit split)
        : m_archive(std::move(archive)), m_split(split) {}
    ArchiveStatus Tally(const TallyQuery& query, std::vector<TallyRow>& out) override {
        return m_archive->Tally(query, out);
    }
    ArchiveStatus TallyPage(const TallyQuery& query, const std::vector<Threshold>& thresholds, PageTallies& out,
                            bool& counted) override {
        counted = true;
        return m_archive->TallyPage(query, thresholds, out, m_split);
    }
    void Interrupt() override { m_archive->Interrupt(); }

private:
    std::unique_ptr<Archive> m_archive;
    PageTallySplit m_split;
};

}  // namespace

std::unique_ptr<TallySource> OpenLocalTallySource(const std::filesystem::path& file, ArchiveStatus& status,
                                                  PageTallySplit split) {
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) return nullptr;
    return std::make_unique<LocalTallySource>(std::move(archive), split);
}

TallySourceFactory LocalTallySourceFactory(std::filesystem::path file, PageTallySplit split) {
    return [file = std::move(file), split](ArchiveStatus& status) { return OpenLocalTallySource(file, status, split); };
}

}  // namespace quillet::archive
