// sort_order.h - what each sort of a listing promises, written out from the
// records' own fields: the oracle the archive's, the central archive's and
// the archive window's sorts are checked against, instead of against the
// archive's own queries (where a key sorting the wrong column passes).
//
// Texts compare as UTF-16 code units, which is UTF-8 byte order (what both
// archives sort by) for every text outside the surrogates, and the tests'
// texts are. Plain C++ (no test framework), for every test that lists.
#pragma once

#include "archive/archive.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quillet::archive::test {

// "dd/mm/yyyy" (or "mm/dd/yyyy") as yyyymmdd when it is a real calendar day.
inline std::optional<std::int32_t> PlainDateKey(const std::u16string& date, calendar::DateOrder order) {
    if (date.size() != 10 || date[2] != u'/' || date[5] != u'/') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
        int n = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (date[i] < u'0' || date[i] > u'9') return std::nullopt;
            n = n * 10 + (date[i] - u'0');
        }
        return n;
    };
    const auto first = number(0, 2), second = number(3, 2), year = number(6, 4);
    if (!first || !second || !year) return std::nullopt;
    const int day = order == calendar::DateOrder::DayMonth ? *first : *second;
    const int month = order == calendar::DateOrder::DayMonth ? *second : *first;
    const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(month)},
                                          std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return *year * 10000 + month * 100 + day;
}

// Whether `a` sorts before `b` by `key` alone (the final tie by id aside).
// Records without a date, and without details, come first.
inline bool KeyBefore(SortKey key, calendar::DateOrder dates, const ArchivedRecord& a, const ArchivedRecord& b) {
    switch (key) {
        case SortKey::Standard:
            return std::tie(a.instrument, a.recordNumber, a.archivedAt) <
                   std::tie(b.instrument, b.recordNumber, b.archivedAt);
        case SortKey::ArchiveOrder: return false;
        case SortKey::Instrument: return a.instrument < b.instrument;
        case SortKey::RecordNumber: return a.recordNumber < b.recordNumber;
        case SortKey::Date: return PlainDateKey(a.date, dates) < PlainDateKey(b.date, dates);
        case SortKey::Time: return a.time < b.time;
        case SortKey::Mode: return a.mode < b.mode;
        case SortKey::Alcohol: return a.alcohol < b.alcohol;
        case SortKey::License: return a.license < b.license;
        case SortKey::Officer: return a.officer < b.officer;
        case SortKey::ArchivedAt: return a.archivedAt < b.archivedAt;
        case SortKey::Name: return a.details.name < b.details.name;
        case SortKey::Address: return a.details.address < b.details.address;
        case SortKey::Place: return a.details.place < b.details.place;
        case SortKey::Plate: return a.details.plate < b.details.plate;
        case SortKey::Department: return a.details.department < b.details.department;
    }
    return false;
}

inline constexpr std::array<SortKey, 16> kEverySortKey = {
    SortKey::Standard, SortKey::ArchiveOrder, SortKey::Instrument, SortKey::RecordNumber,
    SortKey::Date,     SortKey::Time,         SortKey::Mode,       SortKey::Alcohol,
    SortKey::License,  SortKey::Officer,      SortKey::ArchivedAt, SortKey::Name,
    SortKey::Address,  SortKey::Place,        SortKey::Plate,      SortKey::Department,
};

// Empty when `rows` are in the order `key` and `descending` promise, ties
// by id in the same direction; otherwise where they are not.
inline std::string SortProblem(const std::vector<ArchivedRecord>& rows, SortKey key, bool descending,
                               calendar::DateOrder dates = calendar::DateOrder::DayMonth) {
    auto before = [&](const ArchivedRecord& a, const ArchivedRecord& b) {
        const ArchivedRecord& x = descending ? b : a;
        const ArchivedRecord& y = descending ? a : b;
        if (KeyBefore(key, dates, x, y)) return true;
        return !KeyBefore(key, dates, y, x) && x.id < y.id;
    };
    const auto at = std::is_sorted_until(rows.begin(), rows.end(), before);
    if (at == rows.end()) return {};
    return "sort " + std::to_string(static_cast<int>(key)) + (descending ? " desc" : "") + ": row " +
           std::to_string(at - rows.begin()) + " (id " + std::to_string(at->id) + ") comes after id " +
           std::to_string((at - 1)->id);
}

// Record numbers of sample frames (tools/sample_frames.h) that, archived
// after the others, set the record columns' sorts apart: a number lower than
// the one before it (so number order is not archive order, nor the standard
// order the instrument's), and numbers past the wrap of the licence
// ("DL%08u" of n * 7919 mod 10^8) and of the officer ("P%04u" of n mod 10^4),
// so that neither follows the record number.
inline constexpr std::array<std::uint32_t, 4> kOrderBreakingNumbers = {12628, 12627, 9999, 10000};

// Details for three records whose five columns each sort them in another
// order (A B C, C A B, B C A, A C B, B A C), so that a details sort that
// reads the wrong column is told apart.
inline std::array<SubjectDetails, 3> DistinctDetails() {
    return {{
        {u"Adam", u"Kwiatowa 1", u"Wola", u"GD 1", u"Drogówka"},
        {u"Beata", u"Zielona 9", u"Bemowo", u"WA 9", u"Archiwum"},
        {u"Cezary", u"Akacjowa 5", u"Mokotów", u"KR 5", u"Zespół"},
    }};
}

}  // namespace quillet::archive::test
