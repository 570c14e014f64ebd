// Each instrument a filter's records hold tests of, as the glance asks
// (Archive::InstrumentFacts; statistics/glance.h): the range of record
// numbers its selected tests have, the numbers in that range the archive
// holds no record of, and its calibration on a day.
#include "archive/archive_impl.h"

#include "lang/text_codec.h"

#include <map>

namespace quillet::archive {
namespace {

namespace sql {
// The selected tests of each instrument: one walk of the filter's records,
// grouped as the index of the listed columns hands them over.
constexpr const char* kPerInstrument =
    "SELECT r.instrument_id, count(*), min(r.record_number), max(r.record_number) FROM record r";
constexpr const char* kGroupByInstrument = " GROUP BY r.instrument_id";
constexpr const char* kIdentifiers = "SELECT id, identifier FROM instrument";
// The numbers held between two numbers: from the runs the archive keeps
// (version 5 on; instrument_numbers.h), else counted from the records.
constexpr const char* kRunsBetween =
    "SELECT first, last FROM instrument_numbers WHERE instrument_id = ? AND last >= ? AND first <= ?";
constexpr const char* kNumbersBetween =
    "SELECT count(DISTINCT record_number) FROM record WHERE instrument_id = ? AND record_number BETWEEN ? AND ?";
constexpr int kRunsVersion = 5;
}  // namespace sql

struct Selected {
    std::int64_t tests = 0, lowest = 0, highest = 0;
};

// How many numbers from `lowest` to `highest` instrument `id` holds.
ArchiveStatus HeldBetween(Archive::Impl& m, std::int64_t id, std::int64_t lowest, std::int64_t highest,
                          std::int64_t& held) {
    held = 0;
    if (m.version < sql::kRunsVersion) return m.db.CountOf(sql::kNumbersBetween, {id, lowest, highest}, held);
    return m.db.EachRow(sql::kRunsBetween, {id, lowest, highest}, [&](const Statement& s) {
        held += std::min(s.Int(1), highest) - std::max(s.Int(0), lowest) + 1;
        return true;
    });
}

}  // namespace

ArchiveStatus RefuseStation(const Archive::Impl& m) {
    ArchiveStatus status = m.db.Failure(ArchiveError::Io, 0, "read");
    status.message = "A desk's archive has no stations; only the central archive is counted by station.";
    return status;
}

ArchiveStatus Archive::InstrumentFacts(const TallyQuery& query, std::int32_t day, int dueDays,
                                       std::vector<statistics::InstrumentFacts>& out) {
    out.clear();
    Impl& m = *m_impl;
    if (!query.station.empty()) return RefuseStation(m);
    ReadTransaction read(m.db);
    RecordFilter f = query.filter;
    if (ArchiveStatus s = FillCoveredDays(*this, f); !s.Ok()) return s;
    std::vector<Binding> binds;
    const std::string text = std::string(sql::kPerInstrument) + WhereClause(FilterTerms(m, f, binds)) +
                             sql::kGroupByInstrument;
    std::map<std::int64_t, Selected> selected;
    if (ArchiveStatus s = m.db.EachRow(text, binds, [&](const Statement& row) {
            selected[row.Int(0)] = {row.Int(1), row.Int(2), row.Int(3)};
            return true;
        });
        !s.Ok())
        return s;
    std::map<std::u16string, std::int64_t> byIdentifier;  // ordered by identifier
    if (ArchiveStatus s = m.db.EachRow(sql::kIdentifiers, {}, [&](const Statement& row) {
            if (selected.count(row.Int(0))) byIdentifier[FromUtf8(row.Text(1))] = row.Int(0);
            return true;
        });
        !s.Ok())
        return s;
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = Coverage(coverage); !s.Ok()) return s;
    for (const auto& [identifier, id] : byIdentifier) {
        const Selected& tests = selected[id];
        std::int64_t held = 0;
        if (ArchiveStatus s = HeldBetween(m, id, tests.lowest, tests.highest, held); !s.Ok()) return s;
        statistics::InstrumentFacts facts;
        facts.instrument = identifier;
        facts.tests = tests.tests;
        facts.lowest = tests.lowest;
        facts.highest = tests.highest;
        facts.missing = tests.highest - tests.lowest + 1 - held;
        facts.calibration = coverage.StatusOn(identifier, day, dueDays).state;
        out.push_back(std::move(facts));
    }
    return {};
}

}  // namespace quillet::archive
