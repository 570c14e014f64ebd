// The central archive's speed: a push of 1,000,000 records from a local
// archive (with a ledger entry or two for each instrument), then a month of
// one instrument listed from those 1,000,000, then the instruments' overview.
// Runs under tests/central/with_server.sh (a server of its own); prints its
// figures, with the rows each listing matched. Exits with 1 when a step
// failed or a listing matched nothing.
//
//   central_bench [RECORDS]     (1,000,000 by default)
#include "central/central.h"
#include "central/pq.h"
#include "tools/instrument_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Fail(const std::string& what) {
    std::fprintf(stderr, "central_bench: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const char* server = std::getenv("QUILLET_TEST_PG");
    if (!server) return Fail("run me through tests/central/with_server.sh");
    const std::string base = server;
    constexpr std::size_t kInstruments = 100;
    const std::size_t perInstrument = total / kInstruments;

    char pattern[] = "/tmp/quillet-central-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto file = folder / "archive.sqlite";

    // A local archive of `total` records: 100 instruments, their numbers
    // spread over a year, added through the archive in downloads of 10,000.
    auto start = Clock::now();
    {
        archive::ArchiveStatus status;
        auto local = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
        if (!local) return Fail(status.message);
        for (std::size_t k = 0; k < kInstruments; ++k) {
            char id[9];
            std::snprintf(id, sizeof id, "AL%06zu", k + 1);
            std::int64_t download = 0, added = 0;
            const std::u16string wide(id, id + 8);
            if (!local->BeginDownload(u"bench", wide, download).Ok()) return Fail("cannot begin a download");
            const auto frames = MakeSampleFrames(perInstrument, id);
            status = local->AddFrames(download, frames, added);
            if (!status.Ok()) return Fail(status.message);
        }
        // A certificate and a holder for each instrument: the ledger goes
        // with the push, and the overview reads it back.
        for (std::size_t k = 0; k < kInstruments; ++k) {
            char id[9];
            std::snprintf(id, sizeof id, "AL%06zu", k + 1);
            ledger::LedgerEntry calibration;
            calibration.instrument = std::u16string(id, id + 8);
            calibration.certificate = u"C-" + calibration.instrument;
            calibration.date = 20250101;
            calibration.enteredBy = u"bench";
            ledger::LedgerEntry custody = calibration;
            custody.kind = ledger::LedgerKind::Custody;
            custody.certificate.clear();
            custody.party = u"Patrol 7";
            std::int64_t entry = 0;
            for (const ledger::LedgerEntry& e : {calibration, custody}) {
                status = local->AddLedgerEntry(e, {}, entry);
                if (!status.Ok()) return Fail(status.message);
            }
        }
    }
    std::printf("local archive of %zu records made in %.1f s (not part of the figures)\n", total,
                Seconds(Clock::now() - start));

    central::CentralStatus cs;
    {
        auto owner = central::CentralArchive::Connect(base + " user=quillet_owner", cs);
        if (!owner) return Fail(cs.message);
        int from = 0;
        cs = owner->Migrate(from);
        if (!cs.Ok()) return Fail(cs.message);
        std::ifstream grants(std::getenv("QUILLET_TEST_GRANTS"));
        std::stringstream text;
        text << grants.rdbuf();
        central::pq::Connection raw(base + " user=quillet_owner", {});
        if (!raw.Exec(text.str()).Ok()) return Fail("the grants failed");
        // The desk's login pushes as its own station, which the owner binds.
        central::CentralArchive::StationBinding bound;
        cs = owner->AddStation(u"bench-desk", "desk_a", bound);
        if (!cs.Ok()) return Fail(cs.message);
    }

    archive::ArchiveStatus status;
    auto local = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
    if (!local) return Fail(status.message);
    auto desk = central::CentralArchive::Connect(base + " user=desk_a", cs);
    if (!desk) return Fail(cs.message);
    central::PushOptions options;
    // The batch size quillet-cli and the window push with (PushOptions' default).
    central::PushResult result;
    start = Clock::now();
    cs = central::Push(*local, *desk, u"bench-desk", options, result);
    const double pushSeconds = Seconds(Clock::now() - start);
    if (!cs.Ok()) return Fail(cs.message);
    if (result.sent != static_cast<std::int64_t>(total)) return Fail("the push sent " + std::to_string(result.sent));
    std::printf("push of %lld records (local chain verified first): %.1f s (%.0f records/s), %lld new\n",
                static_cast<long long>(result.sent), pushSeconds, result.sent / pushSeconds,
                static_cast<long long>(result.added));
    start = Clock::now();
    cs = central::Push(*local, *desk, u"bench-desk", options, result);
    if (!cs.Ok()) return Fail(cs.message);
    std::printf("second push (nothing to send, chain verified again): %.2f s, %lld sent\n",
                Seconds(Clock::now() - start), static_cast<long long>(result.sent));
    {
        central::pq::Connection raw(base + " user=quillet_owner", {});
        raw.Exec("VACUUM ANALYZE quillet.record");
        raw.Exec("VACUUM ANALYZE quillet.instrument");
    }

    // A month of one instrument, as `central list --instrument --from --to`
    // asks for it (the standard order), through the analyst's login.
    auto analyst = central::CentralArchive::Connect(base + " user=analyst_1", cs);
    if (!analyst) return Fail(cs.message);
    std::vector<double> times;
    std::size_t fewest = SIZE_MAX, most = 0;
    for (int run = 0; run < 20; ++run) {
        central::CentralQuery q;
        char id[9];
        std::snprintf(id, sizeof id, "AL%06d", 1 + run * 37 % static_cast<int>(kInstruments));
        q.query.filter.instruments = {std::u16string(id, id + 8)};
        q.query.filter.fromDate = 20250000 + (run % 12 + 1) * 100 + 1;  // the first of January to December
        q.query.filter.toDate = q.query.filter.fromDate.value() + 30;
        std::vector<archive::ArchivedRecord> out;
        const auto t = Clock::now();
        cs = analyst->List(q, out);
        times.push_back(Seconds(Clock::now() - t) * 1000);
        if (!cs.Ok()) return Fail(cs.message);
        if (out.empty()) return Fail("a month of " + std::string(id) + " matched nothing");
        fewest = std::min(fewest, out.size());
        most = std::max(most, out.size());
    }
    std::sort(times.begin(), times.end());
    std::printf("a month of one instrument from %zu central records: %zu-%zu rows, median %.1f ms, slowest %.1f ms "
                "(20 runs, other instruments and months)\n",
                total, fewest, most, times[times.size() / 2], times.back());

    // The instruments' overview across the force, as `central instruments`
    // asks for it: counts, numbers and days of every instrument, and every
    // desk's ledger read by the desk's own rules.
    double best = 1e9;
    std::vector<central::CentralArchive::InstrumentRow> rows;
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        cs = analyst->InstrumentOverview(calendar::DateOrder::DayMonth, 20251231, 14, rows);
        best = std::min(best, Seconds(Clock::now() - t) * 1000);
        if (!cs.Ok()) return Fail(cs.message);
    }
    if (rows.size() != kInstruments || rows.front().overview.calibration.certificate.empty())
        return Fail("the overview did not read every instrument with its certificate");
    std::printf("instruments' overview over %zu central records and %zu ledger entries: %.0f ms (best of 5)\n", total,
                2 * kInstruments, best);
    std::filesystem::remove_all(folder);
    return 0;
}
