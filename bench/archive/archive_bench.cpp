// archive_bench - what the archive costs, in the figures the README quotes.
//
//   build/release/bin/quillet-bench-archive [RECORDS] [CLI]
//
// 1. A burst of 10,000 records from the simulated instrument, read by the
//    port's reader and handed raw to the archive writer: the time from the
//    last frame received to the commit that holds every record (goal: 1 s).
// 2. RECORDS records (default 1,000,000: 20 instruments, about 30 tests a day
//    each over four and a half years) generated through the writer: the
//    file's bytes per record with the transparency log (goal: below 600;
//    beside it the log's own tables and the frames alone), one instrument's
//    month listed (goal: below 100 ms; also through quillet-cli when its path
//    is given as CLI), inclusion proofs of records at random (goal: below
//    50 ms each; through quillet-cli too, beside its start-up alone) and a
//    consistency proof, and the whole file verified, chains and log (goal:
//    below 3 s; beside it sha256sum of the file and SQLite reading every
//    record once).
// 3. The instrument ledger over RECORDS records of 50 instruments with a
//    certificate each: the overview and one instrument's gaps (goal: 200 ms).
// 4. The QA programme: RECORDS records of 50 instruments without any ledger
//    (today's listing) and the same with a full QA ledger (qa_ledger.h;
//    both made once in the temporary folder and kept), side by side, the
//    two run alternately, best of 5 each: a month of one instrument listed
//    with its QA column, every record read as an export reads them, the
//    "QA problems" filter counted and its first page listed, and the month
//    through quillet-cli archive list with --qa-problems (goal: within 20 %
//    of today's listing).
#include "archive/archive_writer.h"
#include "bench/archive/qa_ledger.h"
#include "bench/archive/sample_archive.h"
#include "crypto/merkle.h"
#include "device/download.h"
#include "tools/instrument_sim.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::archive;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the whole process so far (every thread), in ms: on a machine
// shared with other work the wall-clock figures grow, these do not.
double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU of the finished children (the shell and what it ran), in ms.
double ChildCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A shell command run `runs` times: the best wall and CPU time in ms, or
// a negative wall time when a run failed (a failed run is not a figure).
struct Timed {
    double wall = -1, cpu = -1;
};
Timed BestOf(const std::string& command, int runs) {
    Timed best{1e12, 1e12};
    for (int run = 0; run < runs; ++run) {
        const auto t = Clock::now();
        const double c = ChildCpuMs();
        if (std::system(command.c_str()) != 0) return {};
        best.wall = std::min(best.wall, Ms(Clock::now() - t));
        best.cpu = std::min(best.cpu, ChildCpuMs() - c);
    }
    return best;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The pages SQLite's dbstat gives the tables and indexes whose names begin
// with "log_" (the transparency log's): none when this SQLite has no dbstat.
std::optional<std::int64_t> LogTableBytes(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::optional<std::int64_t> bytes;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'log\\_%' ESCAPE '\\'", -1, &s,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            bytes = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return bytes;
}

// SQLite alone reading every record's row once, as the log's leaves need
// it (frame, time, download): the floor under any check of every record.
// The bytes read, to be sure it was done; negative on failure.
std::int64_t ReadEveryRecord(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::int64_t bytes = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id, frame, archived_at, download_id, instrument_id FROM record ORDER BY id",
                               -1, &s, nullptr) == SQLITE_OK) {
            bytes = 0;
            int rc;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                bytes += sqlite3_column_bytes(s, 1) + sqlite3_column_bytes(s, 2) + sqlite3_column_int64(s, 3) % 2;
            if (rc != SQLITE_DONE) bytes = -1;
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return bytes;
}

// Forwards frames to the writer and notes when the last one came.
class TimedSink final : public FrameSink {
public:
    explicit TimedSink(FrameSink& next) : m_next(next) {}
    void FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) override {
        m_next.FrameReceived(frame);
        m_last.store(Clock::now().time_since_epoch().count());
    }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(m_last.load())); }

private:
    FrameSink& m_next;
    std::atomic<Clock::rep> m_last{0};
};

bool BurstBench(const std::filesystem::path& folder) {
    constexpr std::size_t kRecords = 10000;
    SimOptions options;
    options.frames = MakeSampleFrames(kRecords, options.identifier);
    options.delivery = Delivery::Burst;
    InstrumentSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::printf("cannot start the simulator: %s\n", error.c_str());
        return false;
    }
    std::atomic<std::int64_t> lastId{0};
    std::atomic<Clock::rep> allCommitted{0};
    WriterOptions writing;
    writing.maxDelay = std::chrono::milliseconds(100);
    writing.maxBatch = 500;
    writing.onCommitted = [&](std::int64_t id) {
        lastId = id;
        if (id >= static_cast<std::int64_t>(kRecords)) allCommitted = Clock::now().time_since_epoch().count();
    };
    ArchiveWriter writer(folder / "burst.sqlite", std::move(writing));
    TimedSink sink(writer);
    const DownloadResult r = DownloadRecords({{1, sim.DevicePath()}}, {}, {std::chrono::milliseconds(5000),
                                                                          std::chrono::milliseconds(1000)},
                                             &sink, [&](const ConnectOutcome& c) { writer.BeginDownload(u"COM1", c.deviceId); });
    writer.EndDownload(DownloadEnd::Complete);
    writer.Flush();
    if (r.records.size() != kRecords || lastId.load() != static_cast<std::int64_t>(kRecords) || allCommitted == 0) {
        std::printf("burst: %zu records received, %lld archived: FAILED\n", r.records.size(),
                    static_cast<long long>(lastId.load()));
        return false;
    }
    // The download itself waits a second of silence before it ends; the
    // writer does not wait for that.
    const double lag = Ms(Clock::time_point(Clock::duration(allCommitted.load())) - sink.Last());
    std::printf("burst of %zu records: every record archived %.1f ms after the last frame came (goal: < 1000 ms)\n",
                kRecords, lag);
    return true;
}

// Inclusion proofs of records at random against the head now, each checked
// as a court would (RFC 9162's algorithm, crypto/merkle.h), and a
// consistency proof from an early receipt's head; then the same through
// quillet-cli archive prove, whole process, beside its start-up alone.
bool ProofBench(Archive& archive, const std::filesystem::path& file, std::size_t records, const char* cli) {
    TreeHead now;
    if (!archive.TreeHeadNow(now).Ok()) {
        std::printf("no tree head: FAILED\n");
        return false;
    }
    constexpr int kProofs = 200;
    std::mt19937_64 random(40);
    std::uniform_int_distribution<std::int64_t> pick(1, static_cast<std::int64_t>(records));
    std::vector<double> times;
    std::size_t pathLength = 0;
    for (int i = 0; i < kProofs; ++i) {
        const std::int64_t id = pick(random);
        InclusionProof proof;
        const auto t = Clock::now();
        const ArchiveStatus st = archive.ProveInclusion(LeafKind::Record, id, 0, proof);
        times.push_back(Ms(Clock::now() - t));
        if (!st.Ok() || proof.root != now.root ||
            !crypto::VerifyInclusion(proof.leaf.index, proof.treeSize, proof.leaf.hash, proof.path, now.root)) {
            std::printf("inclusion proof of record #%lld: FAILED %s\n", static_cast<long long>(id), st.message.c_str());
            return false;
        }
        pathLength = std::max(pathLength, proof.path.size());
    }
    std::printf("inclusion proof of a record at random in the log of %llu leaves: median %.2f ms, slowest of %d "
                "%.2f ms (goal: < 50 ms; up to %zu hashes a path)\n",
                static_cast<unsigned long long>(now.size), Median(times), kProofs,
                *std::max_element(times.begin(), times.end()), pathLength);
    std::vector<KnownTreeHead> kept;
    if (archive.KnownTreeHeads(kept).Ok() && !kept.empty()) {
        const TreeHead& early = kept.front().head;
        ConsistencyProof c;
        const auto t = Clock::now();
        const ArchiveStatus st = archive.ProveConsistency(early.size, 0, c);
        const double ms = Ms(Clock::now() - t);
        if (!st.Ok() || !crypto::VerifyConsistency(early.size, now.size, early.root, now.root, c.path)) {
            std::printf("consistency proof: FAILED %s\n", st.message.c_str());
            return false;
        }
        std::printf("consistency proof from the first receipt's head (%llu leaves) to now: %.2f ms, %zu hashes\n",
                    static_cast<unsigned long long>(early.size), ms, c.path.size());
    }
    if (!cli) return true;
    const std::string prove = std::string(cli) + " archive prove --archive '" + file.string() + "' --record " +
                              std::to_string(records / 2) + " >/dev/null";
    const Timed whole = BestOf(prove, 5), alone = BestOf(std::string(cli) + " --version >/dev/null", 5);
    if (whole.wall < 0 || alone.wall < 0) {
        std::printf("quillet-cli archive prove: FAILED\n");
        return false;
    }
    std::printf("the same through quillet-cli archive prove --record, whole process with start-up: %.1f ms (%.1f ms "
                "of CPU; best of 5); quillet-cli --version alone %.1f ms\n",
                whole.wall, whole.cpu, alone.wall);
    return true;
}

bool BigBench(const std::filesystem::path& folder, std::size_t records, const char* cli) {
    const auto file = folder / "big.sqlite";
    constexpr int kInstruments = 20;
    const std::size_t perInstrument = records / kInstruments;
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuMs();
    {
        ArchiveWriter writer(file);
        bench::WriteSampleRecords(writer, kInstruments, perInstrument);
        const ArchiveStatus s = writer.Flush();
        if (!s.Ok()) {
            std::printf("generating: %s\n", s.message.c_str());
            return false;
        }
    }
    const double generateMs = Ms(Clock::now() - t0);
    const double generateCpu = ProcessCpuMs() - cpu0;
    const auto size = std::filesystem::file_size(file);
    const std::size_t total = perInstrument * kInstruments;
    std::printf("%zu records generated through the writer in %.1f s (%.0f records/s; %.1f s of CPU)\n", total,
                generateMs / 1000, total / (generateMs / 1000), generateCpu / 1000);
    std::printf("file: %llu bytes, %.0f bytes per record with the log (goal: < 600)\n",
                static_cast<unsigned long long>(size), static_cast<double>(size) / static_cast<double>(total));
    if (const auto logBytes = LogTableBytes(file))
        std::printf("  beside it: the log's own tables %lld bytes (%.2f bytes per record; the leaves are the records' "
                    "rows, salts derived, subtrees kept from 256 leaves up); the frames alone %zu bytes per record\n",
                    static_cast<long long>(*logBytes), static_cast<double>(*logBytes) / static_cast<double>(total),
                    FRAME_SIZE);
    else
        std::printf("  (this SQLite has no dbstat: the log's own tables not measured)\n");

    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) {
        std::printf("%s\n", status.message.c_str());
        return false;
    }
    // The month in the middle of an instrument's life.
    const bench::SampleMonth middle = bench::MiddleMonth(perInstrument);
    const int y = middle.year, m = middle.month, last = middle.lastDay;
    ListQuery month;
    month.filter.instruments = {u"AL000007"};
    month.filter.fromDate = middle.FromDate();
    month.filter.toDate = middle.ToDate();
    // How many records of one instrument fall in that month, from the days
    // they were generated with.
    std::size_t expected = 0;
    for (std::size_t i = 0; i < perInstrument; ++i) {
        const std::chrono::year_month_day day = bench::SampleDay(i);
        if (static_cast<int>(day.year()) == y && static_cast<int>(static_cast<unsigned>(day.month())) == m) ++expected;
    }
    std::vector<ArchivedRecord> rows;
    double best = 1e9;
    bool ok = true;
    for (int run = 0; run < 5 && ok; ++run) {
        rows.clear();
        const auto t = Clock::now();
        const ArchiveStatus listed = archive->List(month, rows);
        const double ms = Ms(Clock::now() - t);
        if (!listed.Ok() || rows.size() != expected) {
            std::printf("one instrument's month: %zu records listed, %zu expected: FAILED %s\n", rows.size(), expected,
                        listed.message.c_str());
            ok = false;
        }
        best = std::min(best, ms);
    }
    if (ok)
        std::printf("one instrument's month (%zu records) listed in %.1f ms (best of 5; goal: < 100 ms)\n",
                    rows.size(), best);
    if (cli && ok) {
        char dates[64];
        std::snprintf(dates, sizeof dates, " --from %04d-%02d-01 --to %04d-%02d-%02d", y, m, y, m, last);
        const auto listing = folder / "listing.tsv";
        const std::string command = std::string(cli) + " archive list --archive '" + file.string() +
                                    "' --instrument AL000007" + dates + " >'" + listing.string() + "'";
        // Lines of the listing less its title line.
        auto listedLines = [&] {
            std::ifstream in(listing);
            std::size_t lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            return lines > 0 ? lines - 1 : 0;
        };
        // CPU of the finished children (the shell and quillet-cli).
        auto childCpuMs = [] {
            rusage u{};
            getrusage(RUSAGE_CHILDREN, &u);
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        };
        best = 1e9;
        double bestCpu = 1e9;
        for (int run = 0; run < 5 && ok; ++run) {
            const auto t = Clock::now();
            const double c = childCpuMs();
            const int rc = std::system(command.c_str());
            const double ms = Ms(Clock::now() - t), cpu = childCpuMs() - c;
            // A failed run is not a figure.
            if (rc != 0 || listedLines() != expected) {
                std::printf("quillet-cli archive list: exit %d, %zu records listed, %zu expected: FAILED\n", rc,
                            listedLines(), expected);
                ok = false;
                break;
            }
            best = std::min(best, ms);
            bestCpu = std::min(bestCpu, cpu);
        }
        if (ok)
            std::printf("the same through quillet-cli archive list (%zu records), whole process with start-up: "
                        "%.1f ms (%.1f ms of CPU; best of 5)\n", expected, best, bestCpu);
    }

    ok = ProofBench(*archive, file, total, cli) && ok;

    const auto tv = Clock::now();
    const double cpuv = ProcessCpuMs();
    const VerifyResult v = archive->Verify();
    std::printf("verify: %lld records and %llu leaves of the log %s in %.2f s (%.2f s of CPU on every thread; goal: "
                "< 3 s)\n",
                static_cast<long long>(v.checked), static_cast<unsigned long long>(v.logChecked),
                v.intact ? "intact" : "NOT INTACT", Ms(Clock::now() - tv) / 1000, (ProcessCpuMs() - cpuv) / 1000);
    // Yardsticks: every byte of the file read and hashed once, and every
    // record's row read once by SQLite alone.
    const Timed sum = BestOf("sha256sum '" + file.string() + "' >/dev/null", 1);
    const auto tr = Clock::now();
    const double cpur = ProcessCpuMs();
    const std::int64_t read = ReadEveryRecord(file);
    const double readMs = Ms(Clock::now() - tr), readCpu = ProcessCpuMs() - cpur;
    if (sum.wall >= 0 && read > 0)
        std::printf("  beside it: sha256sum of the file %.2f s (%.2f s of CPU); SQLite reading every record's row once "
                    "%.2f s (%.2f s of CPU)\n",
                    sum.wall / 1000, sum.cpu / 1000, readMs / 1000, readCpu / 1000);
    return ok && v.intact && v.checked == static_cast<std::int64_t>(total);
}

// The instrument ledger over `records` records of 50 instruments, each
// with a certificate: the overview (every instrument's counts, gaps and
// calibration today) and one instrument's completeness (its gaps).
bool LedgerBench(const std::filesystem::path& folder, std::size_t records) {
    const auto file = folder / "ledger.sqlite";
    constexpr int kInstruments = 50;
    const std::size_t perInstrument = records / kInstruments;
    {
        ArchiveWriter writer(file);
        bench::WriteSampleRecords(writer, kInstruments, perInstrument);
        if (const ArchiveStatus s = writer.Flush(); !s.Ok()) {
            std::printf("generating: %s\n", s.message.c_str());
            return false;
        }
    }
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
    if (!archive) {
        std::printf("%s\n", status.message.c_str());
        return false;
    }
    for (int i = 1; i <= kInstruments; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "AL%06d", i);
        ledger::LedgerEntry e;
        e.instrument = Utf16Text(id);
        e.certificate = u"C-" + Utf16Text(std::to_string(i));
        e.date = 20200101;
        e.until = 20991231;
        std::int64_t entry = 0;
        if (!archive->AddLedgerEntry(e, {}, entry).Ok()) return false;
    }
    double overviewBest = 1e9, gapsBest = 1e9;
    std::size_t rows = 0;
    std::int64_t numbers = 0;
    for (int run = 0; run < 5; ++run) {
        std::vector<ledger::InstrumentOverviewRow> overview;
        auto t = Clock::now();
        if (!archive->Overview(calendar::DateOrder::DayMonth, 20260101, ledger::kDefaultDueDays, overview).Ok())
            return false;
        overviewBest = std::min(overviewBest, Ms(Clock::now() - t));
        rows = overview.size();
        ledger::Completeness c;
        t = Clock::now();
        if (!archive->InstrumentCompleteness(u"AL000007", calendar::DateOrder::DayMonth, c).Ok()) return false;
        gapsBest = std::min(gapsBest, Ms(Clock::now() - t));
        numbers = c.numbers;
    }
    std::printf("instrument overview of %zu instruments (%zu records) in %.1f ms; one instrument's gaps (%lld "
                "numbers) in %.1f ms (best of 5; goal: < 200 ms each)\n",
                rows, perInstrument * kInstruments, overviewBest, static_cast<long long>(numbers), gapsBest);
    return rows == kInstruments && numbers == static_cast<std::int64_t>(perInstrument);
}

// The QA column's and filter's cost: each case over the archive without a
// ledger and over the same records with the QA ledger, alternately, best of
// 5; false when a case that should find records finds none.
bool QaBench(std::size_t records, const char* cli) {
    std::filesystem::path plainFile, ledgerFile;
    if (!bench::KeptQaArchives(records, plainFile, ledgerFile)) {
        std::printf("QA: FAILED to make the archives\n");
        return false;
    }
    ArchiveStatus status;
    auto plain = Archive::Open(plainFile, OpenMode::ReadOnly, status);
    auto withLedger = Archive::Open(ledgerFile, OpenMode::ReadOnly, status);
    if (!plain || !withLedger) {
        std::printf("QA: %s\n", status.message.c_str());
        return false;
    }
    const std::size_t perInstrument = records / bench::kQaInstruments;
    const bench::SampleMonth middle = bench::MiddleMonth(perInstrument);
    struct Case {
        const char* name;
        // One run over an archive; `qa` tells the QA side. The rows it read.
        std::function<std::int64_t(Archive&, bool qa)> run;
    };
    auto monthQuery = [&] {
        ListQuery q;
        q.filter.instruments = {u"AL000007"};
        q.filter.fromDate = middle.FromDate();
        q.filter.toDate = middle.ToDate();
        return q;
    };
    auto listed = [](Archive& a, const ListQuery& q) {
        std::vector<ArchivedRecord> rows;
        return a.List(q, rows).Ok() ? static_cast<std::int64_t>(rows.size()) : -1;
    };
    auto counted = [](Archive& a, const RecordFilter& f) {
        std::int64_t n = -1;
        return a.Count(f, n).Ok() ? n : -1;
    };
    auto withProblems = [](RecordFilter f, ledger::QaReasons reasons) {
        f.qaProblems = reasons;
        return f;
    };
    const Case cases[] = {
        {"a month of one instrument", [&](Archive& a, bool) { return listed(a, monthQuery()); }},
        {"every record, as an export", [&](Archive& a, bool) {
             std::int64_t n = 0;
             ledger::QaReasons any = 0;  // each status read, as the export's cell reads it
             ListQuery all;
             all.sort = SortKey::ArchiveOrder;
             const ArchiveStatus s = a.ForEach(all, [&](const ArchivedRecord& r) {
                 any |= r.qa;
                 ++n;
                 return true;
             });
             return s.Ok() && (any != 0) ? n : -1;
         }},
        {"count: all / QA problems", [&](Archive& a, bool qa) {
             return counted(a, qa ? withProblems({}, ledger::kEveryQaReason) : RecordFilter{});
         }},
        {"count: all / failed-check", [&](Archive& a, bool qa) {
             return counted(a, qa ? withProblems({}, ledger::QaBit(ledger::QaReason::FailedCheck)) : RecordFilter{});
         }},
        {"first page: all / QA problems", [&](Archive& a, bool qa) {
             ListQuery q;
             q.sort = SortKey::ArchiveOrder;
             q.descending = true;
             q.limit = 100;
             if (qa) q.filter = withProblems({}, ledger::kEveryQaReason);
             return listed(a, q);
         }},
        {"a December: all / QA problems", [&](Archive& a, bool qa) {
             // The ledger's calibrations end on 30 November: every test of
             // a December has a problem.
             ListQuery q = monthQuery();
             q.filter.fromDate = 20201201;
             q.filter.toDate = 20201231;
             if (qa) q.filter = withProblems(q.filter, ledger::kEveryQaReason);
             return listed(a, q);
         }},
    };
    std::printf("the QA programme over %zu records of %d instruments (without a ledger / with the QA ledger; best of "
                "5, alternately):\n",
                perInstrument * bench::kQaInstruments, bench::kQaInstruments);
    bool ok = true;
    double worst = -100;
    for (const Case& c : cases) {
        double a = 1e9, b = 1e9;
        std::int64_t rowsA = 0, rowsB = 0;
        for (int run = 0; run < 5; ++run) {
            auto t = Clock::now();
            rowsA = c.run(*plain, false);
            a = std::min(a, Ms(Clock::now() - t));
            t = Clock::now();
            rowsB = c.run(*withLedger, true);
            b = std::min(b, Ms(Clock::now() - t));
        }
        const double rise = a > 0 ? (b / a - 1) * 100 : 0;
        worst = std::max(worst, rise);
        const bool found = rowsA > 0 && rowsB > 0;
        ok = ok && found;
        std::printf("  %-32s %8.1f ms / %8.1f ms  %+5.0f %%   (%lld / %lld records)%s\n", c.name, a, b, rise,
                    static_cast<long long>(rowsA), static_cast<long long>(rowsB), found ? "" : "  FAILED: none found");
    }
    std::printf("QA column and filter: largest rise %.0f %% (goal < 20)\n", worst);
    if (!cli) return ok;
    // The month through the whole program, with and without the filter.
    char dates[64];
    std::snprintf(dates, sizeof dates, " --from %04d-%02d-01 --to %04d-%02d-%02d", middle.year, middle.month,
                  middle.year, middle.month, middle.lastDay);
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("quillet-bench-qa-list-" + std::to_string(::getpid()) + ".tsv");
    auto command = [&](const std::filesystem::path& file, const char* more) {
        return std::string(cli) + " archive list --archive '" + file.string() + "' --instrument AL000007" + dates +
               more + " >'" + out.string() + "'";
    };
    auto childCpuMs = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    const std::string sides[] = {command(plainFile, ""), command(ledgerFile, " --qa-problems")};
    double best[2] = {1e9, 1e9}, cpu[2] = {1e9, 1e9};
    for (int run = 0; run < 5; ++run) {
        for (int side = 0; side < 2; ++side) {
            const auto t = Clock::now();
            const double c = childCpuMs();
            if (std::system(sides[side].c_str()) != 0) {
                std::printf("quillet-cli archive list: FAILED: %s\n", sides[side].c_str());
                return false;
            }
            best[side] = std::min(best[side], Ms(Clock::now() - t));
            cpu[side] = std::min(cpu[side], childCpuMs() - c);
        }
    }
    std::filesystem::remove(out);
    std::printf("  quillet-cli archive list of the month / with --qa-problems: %.1f / %.1f ms (%.1f / %.1f ms of "
                "CPU; best of 5)\n",
                best[0], best[1], cpu[0], cpu[1]);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const char* cli = argc > 2 ? argv[2] : nullptr;
    char pattern[] = "/tmp/quillet-bench-archive-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    bool ok = BurstBench(folder);
    ok = BigBench(folder, records, cli) && ok;
    ok = LedgerBench(folder, records) && ok;
    ok = QaBench(records, cli) && ok;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok ? 0 : 1;
}
