// The central archive's speed: a push of 1,000,000 records from a local
// archive (with a ledger entry or two for each instrument), beside its
// yardstick in the same run: COPY of the same rows and provenance, in
// batches of the push's size, into tables made LIKE the server's with their
// indexes (no checks, no decoding, no functions); then the bytes a record
// takes on the server, a month of one instrument listed from those
// 1,000,000, and the instruments' overview. Runs under
// tests/central/with_server.sh (a server of its own; scripts/bench.sh runs
// it with QUILLET_TEST_PG_DURABLE=1, as a production server commits);
// prints its figures, with the rows each listing matched. Exits with 1 when
// a step failed or a listing matched nothing.
//
//   central_bench [RECORDS]     (1,000,000 by default)
#include "central/central.h"
#include "central/pq.h"
#include "lang/text_codec.h"
#include "tools/instrument_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// The like-indexed tables of the yardstick, and COPY into them.
constexpr const char* kYardstickTables[] = {
    "DROP SCHEMA IF EXISTS yardstick CASCADE",
    "CREATE SCHEMA yardstick",
    "CREATE TABLE yardstick.record (LIKE quillet.record INCLUDING ALL)",
    "CREATE TABLE yardstick.provenance (LIKE quillet.provenance INCLUDING ALL)",
};
constexpr const char* kCopyRecords =
    "COPY yardstick.record (id, instrument_id, frame_sha, frame, record_number, date, time, date_key, mode, alcohol,"
    " license, officer, archived_at) FROM STDIN (FORMAT binary)";
constexpr const char* kCopyProvenance =
    "COPY yardstick.provenance (record_id, station_id, archive_id, local_id, archived_at, download_id, chain)"
    " FROM STDIN (FORMAT binary)";

// Seconds the same records take as plain COPY: each batch of `batch`
// records one transaction of two COPYs, the encoding left out of the time.
double CopyYardstick(central::pq::Connection& c, archive::Archive& local, std::size_t batch, double& encoding) {
    for (const char* sql : kYardstickTables)
        if (!c.Exec(sql).Ok()) return -1;
    std::map<std::u16string, std::int64_t> instruments;
    central::pq::Result ids = c.Exec("SELECT identifier, id FROM quillet.instrument");
    for (int row = 0; row < ids.Rows(); ++row) instruments[FromUtf8(ids.Text(row, 0))] = ids.Int(row, 1);
    const std::int64_t station = c.Exec("SELECT min(id) FROM quillet.station").Int(0, 0);
    archive::ArchiveId archiveId{};
    if (!local.Id(archiveId).Ok()) return -1;
    double copying = 0;
    encoding = 0;
    std::int64_t after = 0;
    for (;;) {
        auto t = Clock::now();
        std::vector<archive::ArchivedRecord> records;
        if (!local.RecordsAfter(after, batch, records).Ok()) return -1;
        if (records.empty()) break;
        central::pq::BinaryCopy rec, prov;
        for (const archive::ArchivedRecord& r : records) {
            rec.Row(13);
            rec.Int64(r.id);
            rec.Int64(instruments[r.instrument]);
            rec.Bytes(r.frameSha.data(), r.frameSha.size());
            rec.Bytes(r.frame.data(), r.frame.size());
            rec.Int64(r.recordNumber);
            rec.Text(ToUtf8(r.date));
            rec.Text(ToUtf8(r.time));
            if (r.dateKey) rec.Int32(*r.dateKey);
            else rec.Null();
            rec.Int16(r.mode);
            rec.Text(ToUtf8(r.alcohol));
            rec.Text(ToUtf8(r.license));
            rec.Text(ToUtf8(r.officer));
            rec.Text(r.archivedAt);
            prov.Row(7);
            prov.Int64(r.id);
            prov.Int64(station);
            prov.Bytes(archiveId.data(), archiveId.size());
            prov.Int64(r.id);
            prov.Text(r.archivedAt);
            prov.Int64(r.downloadId);
            prov.Bytes(r.chain.data(), r.chain.size());
        }
        rec.Finish();
        prov.Finish();
        after = records.back().id;
        encoding += Seconds(Clock::now() - t);
        t = Clock::now();
        if (!c.Exec("BEGIN").Ok() || !c.CopyIn(kCopyRecords, rec.Data()).Ok() ||
            !c.CopyIn(kCopyProvenance, prov.Data()).Ok() || !c.Exec("COMMIT").Ok())
            return -1;
        copying += Seconds(Clock::now() - t);
    }
    return copying;
}

// The bytes of `schema`'s record and provenance tables with their indexes
// and TOAST, in MB, and a record's share of both.
void PrintSizes(central::pq::Connection& c, const char* schema, const char* what, std::size_t total) {
    const std::string s = schema;
    central::pq::Result r =
        c.Exec("SELECT pg_total_relation_size('" + s + ".record'), pg_total_relation_size('" + s + ".provenance')");
    const double record = static_cast<double>(r.Int(0, 0)), provenance = static_cast<double>(r.Int(0, 1));
    std::printf("%s: record %.0f MB, provenance %.0f MB: %.0f bytes a record\n", what, record / 1e6, provenance / 1e6,
                (record + provenance) / static_cast<double>(total));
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
        // The yardstick: the same rows by COPY alone, in the same run.
        central::pq::Connection raw(base + " user=quillet_owner", {});
        double encoding = 0;
        const double copySeconds = CopyYardstick(raw, *local, options.batchSize, encoding);
        if (copySeconds < 0) return Fail("the COPY yardstick failed: " + raw.Error());
        std::printf(
            "yardstick: COPY of the same %zu records and their provenance into like-indexed tables, in "
            "batches of %zu: %.1f s (encoding them %.1f s more, left out)\n",
            total, options.batchSize, copySeconds, encoding);
        std::printf("push / COPY: %.2fx\n", pushSeconds / copySeconds);
        raw.Exec("VACUUM ANALYZE quillet.record");
        raw.Exec("VACUUM ANALYZE quillet.provenance");
        raw.Exec("VACUUM ANALYZE quillet.instrument");
        raw.Exec("VACUUM ANALYZE yardstick.record");
        raw.Exec("VACUUM ANALYZE yardstick.provenance");
        PrintSizes(raw, "quillet", "the server's tables", total);
        PrintSizes(raw, "yardstick", "the yardstick's", total);
        raw.Exec("DROP SCHEMA yardstick CASCADE");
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
