// The central archive's statistics over a force's ten million records.
// Runs under tests/central/with_server.sh (a server of its own); prints its
// figures. Not a test: it fails only when a case that should match finds
// nothing, or the server refuses.
//
//   central_statistics_bench [RECORDS]     (10,000,000 by default)
//
// The records are generated straight into the server (generate_series): 200
// instruments, 5,000 officers, dates spread over 2021 to 2025, most tests
// active, some passive, a few refused, readings from 0.000 to 1.499 mg/L.
// Each frame is a real one that the server's check passes; the statement
// trigger that asks a desk's own provenance for each new record is off while
// they are generated (the owner adds them, not a desk). Then, through the same layer
// as `quillet-cli central stats`:
//   - tests per month of one year, for the whole force;
//   - tests per officer over that year;
// and a few more (per instrument, per hour, readings), each with the time
// and the tests it matched (and how many of them no valid calibration
// covered). Every case runs first with no ledger on the server (every test
// then counts as not covered, without a join), then again once half of the
// instruments have a calibration a year, valid from 1 January to 30
// September, as a desk's push would have filed them (written by the owner,
// the entries' chain check off: the bench has no desk files).
#include "archive/statistics_source.h"
#include "central/central.h"
#include "central/central_statistics.h"
#include "central/pq.h"
#include "statistics/statistics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace quillet;
using namespace quillet::statistics;
namespace pq = quillet::central::pq;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Fail(const std::string& what) {
    std::fprintf(stderr, "central_statistics_bench: %s\n", what.c_str());
    return 1;
}

// Records $1 to $2 (1-based), each a row of quillet.record; the 200
// instruments made first in a fresh schema have the ids 1 to 200. Each frame
// is a real one (magic, identifier, record number, date and time digits,
// mode byte, reading, licence and officer at their offsets, zero padded to
// 269 bytes), so the server's check of every row's fields against its frame
// passes as it does for a desk's push.
constexpr const char* kGenerate = R"sql(
INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key, date_key_md,
                            mode, alcohol, license, officer, archived_at)
SELECT f.instrument_id, sha256(f.frame), f.frame, f.i, f.date, f.time, f.date_key, quillet.frame_day_key(f.frame, true),
       f.mode, f.alcohol, f.license, f.officer, '2025-01-01T00:00:00.000Z'
FROM (SELECT g.*,
             '\x544f564952'::bytea || convert_to(g.identifier, 'LATIN1')
             || decode(lpad(to_hex(g.i % 256), 2, '0') || lpad(to_hex(g.i / 256 % 256), 2, '0')
                       || lpad(to_hex(g.i / 65536 % 256), 2, '0'), 'hex')
             || convert_to(to_char(g.day, 'DDMMYY') || replace(g.time, ':', ''), 'LATIN1')
             || decode(repeat('00', 12) || lpad(to_hex(g.mode), 2, '0'), 'hex')
             || convert_to(g.alcohol, 'LATIN1') || decode(repeat('00', 14 - length(g.alcohol) + 138), 'hex')
             || convert_to(g.license, 'LATIN1') || decode(repeat('00', 19 - length(g.license)), 'hex')
             || convert_to(g.officer, 'LATIN1') || decode(repeat('00', 59 - length(g.officer)), 'hex') AS frame
      FROM (SELECT i, 1 + i % 200 AS instrument_id, 'AL' || lpad((1 + i % 200)::text, 6, '0') AS identifier, day,
                   to_char(day, 'DD/MM/YYYY') AS date, to_char(day, 'YYYYMMDD')::integer AS date_key,
                   lpad(((i * 37) % 24)::text, 2, '0') || ':' || lpad(((i * 13) % 60)::text, 2, '0') AS time,
                   CASE WHEN i % 100 < 85 THEN 0 WHEN i % 100 < 95 THEN 1 ELSE 2 END AS mode,
                   CASE WHEN i % 10 < 7 THEN '0.000 mg/L'
                        ELSE to_char(((i * 7) % 1500) / 1000.0, 'FM0.000') || ' mg/L' END AS alcohol,
                   'DL' || lpad(((i * 7919) % 100000000)::text, 8, '0') AS license,
                   'P' || lpad(((i * 7919) % 5000)::text, 4, '0') AS officer
            FROM (SELECT i, date '2021-01-01' + (i % 1826)::integer AS day
                  FROM generate_series($1::bigint, $2::bigint) AS i) AS d) AS g) AS f
)sql";

// The tests of each day and instrument, as a desk's push counts them.
constexpr const char* kDayRows = R"sql(
INSERT INTO quillet.day_tally
SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
       count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
FROM quillet.record GROUP BY 1, 2, 3
)sql";

// The ledger: a station, then a calibration a year for instruments 1 to 100
// (as the owner: the desks' checks are left out).
constexpr const char* kLedger[] = {
    "INSERT INTO quillet.station (name) VALUES ('bench')",
    "ALTER TABLE quillet.ledger_entry DISABLE TRIGGER ledger_entry_check",
    "ALTER TABLE quillet.ledger_entry DISABLE TRIGGER ledger_entry_allowed",
    R"sql(INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, on_day, until_day,
    check_kind, certificate, party, result, reference, notes, scan_name, entered_at, entered_by, chain)
SELECT s.id, decode(repeat('00', 16), 'hex'), row_number() OVER (ORDER BY k, y), k, 0, y * 10000 + 101,
       y * 10000 + 930, 0, 'BENCH-' || k || '-' || y, '', '', '', '', '', '2025-01-01T00:00:00Z', 'bench',
       decode(repeat('00', 32), 'hex')
FROM quillet.station s, generate_series(1, 100) k, generate_series(2021, 2025) y WHERE s.name = 'bench')sql",
    "ALTER TABLE quillet.ledger_entry ENABLE TRIGGER ledger_entry_check",
    "ALTER TABLE quillet.ledger_entry ENABLE TRIGGER ledger_entry_allowed",
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long long total = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const char* server = std::getenv("QUILLET_TEST_PG");
    if (!server) return Fail("run me through tests/central/with_server.sh");
    const std::string owner = std::string(server) + " user=quillet_owner";

    {
        pq::Connection c(owner, {});
        if (!c.Ok()) return Fail(c.Error());
        c.Exec("DROP SCHEMA IF EXISTS quillet CASCADE");
        central::CentralStatus status;
        auto central = central::CentralArchive::Connect(owner, status);
        if (!central) return Fail(status.message);
        int from = 0;
        if (status = central->Migrate(from); !status.Ok()) return Fail(status.message);
        pq::Result r = c.Exec("INSERT INTO quillet.instrument (identifier) SELECT 'AL' || lpad(k::text, 6, '0')"
                              " FROM generate_series(1, 200) k");
        if (!r.Ok()) return Fail(r.Error());
        std::printf("generating %lld records on the server ...\n", total);
        const auto began = Clock::now();
        // The records come from the owner, not a desk: no provenance, and
        // the day rows a desk's push would add are counted once at the end.
        const long long step = 1000000;
        for (long long at = 1; at <= total; at += step) {
            r = c.Exec(kGenerate, {std::to_string(at), std::to_string(std::min(total, at + step - 1))});
            if (!r.Ok()) return Fail(r.Error());
        }
        if (r = c.Exec(kDayRows); !r.Ok()) return Fail(r.Error());
        for (const char* table : {"quillet.record", "quillet.day_tally"}) {
            r = c.Exec(std::string("VACUUM ANALYZE ") + table);
            if (!r.Ok()) return Fail(r.Error());
        }
        std::printf("generated and vacuumed in %.0f s\n", Seconds(Clock::now() - began));
    }

    archive::ArchiveStatus status;
    // Counted as the owner: the bench makes the schema without the grants
    // of central/sql/grants.sql, and an analyst's reads are the same queries.
    auto source = central::OpenCentralTallySource(owner, status);
    if (!source) return Fail(status.message);
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    archive::StatisticsFilter year;
    year.records.fromDate = 20230101;
    year.records.toDate = 20231231;
    const std::vector<Threshold> thresholds = {*ParseThreshold(u"0.25 mg/L")};
    struct Case {
        const char* name;
        Grouping grouping;
        const archive::StatisticsFilter& filter;
        std::vector<Threshold> thresholds;
        double goal;  // seconds; 0: none
    };
    const archive::StatisticsFilter everything;
    const Case cases[] = {
        {"tests per month of 2023, whole force", Grouping::Month, year, {}, 1},
        {"tests per officer in 2023", Grouping::Officer, year, {}, 2},
        {"per month of 2023, above 0.25 mg/L too", Grouping::Month, year, thresholds, 0},
        {"per officer in 2023, above 0.25 mg/L too", Grouping::Officer, year, thresholds, 0},
        {"per instrument in 2023", Grouping::Instrument, year, {}, 0},
        {"per hour in 2023", Grouping::Hour, year, {}, 0},
        {"per month, every year", Grouping::Month, everything, {}, 0},
    };
    bool ok = true;
    for (const bool ledger : {false, true}) {
        if (ledger) {
            pq::Connection c(owner, {});
            if (!c.Ok()) return Fail(c.Error());
            for (const char* statement : kLedger)
                if (pq::Result r = c.Exec(statement); !r.Ok()) return Fail(r.Error());
        }
        std::printf("%s\n", ledger ? "with a ledger for half of the instruments:" : "with no ledger:");
        for (const Case& c : cases) {
            for (int run = 0; run < 3; ++run) {
                std::vector<GroupCounts> rows;
                const auto began = Clock::now();
                const CountStatus s =
                    CountByGroup(archive::SelectedRecords(*source, c.filter), c.grouping, c.thresholds, modes, rows);
                const double seconds = Seconds(Clock::now() - began);
                if (!s.Ok()) return Fail(s.message);
                long long matched = 0, uncovered = 0;
                for (const auto& g : rows) {
                    matched += g.tests;
                    uncovered += g.uncovered;
                }
                std::printf("%-42s run %d: %.2f s%s, %zu groups, %lld tests matched, %lld not covered\n", c.name,
                            run + 1, seconds,
                            c.goal > 0 ? (seconds < c.goal ? " (goal met)" : " (goal missed)") : "", rows.size(),
                            matched, uncovered);
                if (matched == 0) {
                    std::printf("FAILED: '%s' found no tests\n", c.name);
                    ok = false;
                }
            }
        }
    }
    return ok ? 0 : 1;
}
