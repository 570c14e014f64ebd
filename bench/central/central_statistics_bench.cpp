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
#include "bench/central/generated_records.h"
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
using quillet::bench::kGeneratedDayRows;
using quillet::bench::kGeneratedLedger;
using quillet::bench::kGenerateRecords;
namespace pq = quillet::central::pq;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Fail(const std::string& what) {
    std::fprintf(stderr, "central_statistics_bench: %s\n", what.c_str());
    return 1;
}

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
            r = c.Exec(kGenerateRecords, {std::to_string(at), std::to_string(std::min(total, at + step - 1))});
            if (!r.Ok()) return Fail(r.Error());
        }
        if (r = c.Exec(kGeneratedDayRows); !r.Ok()) return Fail(r.Error());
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
            for (const char* statement : kGeneratedLedger)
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
