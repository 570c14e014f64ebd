// yardstick_bench - what quillet-cli's statistics, listings and checks cost
// beside the engine's own cost on the same rows: each case a pair of whole
// programs, Quillet's command and its yardstick, run in turn on the same
// archive of 1,000,000 records (process_pair.h).
//
//   build/release/bin/quillet-bench-yardsticks BIN [CASE]... [--runs N] [--records N]
//
// BIN is the folder of quillet-cli, quillet-sim, quillet-bench-verify-floor
// and quillet-bench-xlsx. The cases (all by default):
//   stats-instrument, stats-officer, stats-hour, stats-month
//       `archive stats --by ...` against sqlite3's GROUP BY of the same
//       groups (the tests and those of each mode; the yardstick leaves out
//       the column of tests not covered, which Quillet counts as well);
//       goal: at or under 1.0, and under 150 ms.
//   list-month   `archive list` of one instrument's month against sqlite3
//       printing the same rows and columns; goal 1.0.
//   list-not-covered   `archive list --not-covered` against sqlite3 with a
//       NOT EXISTS over the calibrations; goal 1.0.
//   gaps   `archive gaps` of one instrument against a lead() query; goal 1.0.
//   verify   `archive verify` against quillet-bench-verify-floor (the
//       records' SHA-256 and chain in a C loop, nothing else); goal 1.5.
//   xlsx   the archive window's .xlsx of every record (quillet-bench-xlsx)
//       against python3-openpyxl in write-only mode writing the same table
//       from the CSV of the same export; goal: at least 5 times faster.
//
// The archive is made once and kept in the temporary folder: 20 instruments,
// each a real download - quillet-sim on a pseudo-terminal serving the
// instrument's frames, `quillet-cli download` archiving them - of 50,000
// records numbered from 1 with numbers left out (every fiftieth and ten in
// each thousand: the gaps), dated 30 a day from 1 January 2020; then a
// calibration for each of the first ten instruments, valid from 1 January
// 2021 to 31 March 2023. The programs run with a settings folder of their
// own (day/month dates, no thresholds).
//
// Before any timing each pair's outputs are held side by side - the same
// groups and counts, the same records in the same order (their SHA-256),
// the same gaps, the same number of records checked - and a case whose two
// sides disagree is not timed. Each figure is the median over the pairs of
// the whole processes' wall times; the ratio is taken pair by pair. No
// figure here is a test: nothing fails for being slow.
#include "archive/archive.h"
#include "bench/archive/sample_archive.h"
#include "bench/cli/process_pair.h"
#include "tools/sample_frames.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace quillet;
namespace fs = std::filesystem;

namespace {

constexpr int kInstruments = 20;
constexpr int kLedgered = 10;  // the first ten instruments have a calibration
constexpr const char* kCalibrated = "2021-01-01";
constexpr const char* kValidUntil = "2023-03-31";
constexpr const char* kListed = "AL000007";  // the instrument of the month listing and the gaps

std::string Identifier(int k) {
    char id[16];
    std::snprintf(id, sizeof id, "AL%06d", k);
    return id;
}

// The numbers an instrument's memory no longer holds.
bool LeftOut(std::uint32_t number) { return number % 50 == 0 || (number % 1000 >= 500 && number % 1000 < 510); }

// --- the archive -------------------------------------------------------------

struct Paths {
    fs::path bin, archive, work;
    std::string Program(const char* name) const { return (bin / name).string(); }
};

bool HasArchive(const fs::path& file, std::int64_t wanted) {
    archive::ArchiveStatus status;
    auto existing = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
    std::int64_t have = 0;
    std::vector<ledger::LedgerEntry> entries;
    return existing && existing->Count({}, have).Ok() && have == wanted &&
           existing->LedgerEntries({}, entries).Ok() && entries.size() == kLedgered;
}

// quillet-sim serving `frames` on a pseudo-terminal; its device path, or
// empty. The simulator runs until Stop.
struct Simulator {
    pid_t pid = 0;
    std::string device;

    bool Start(const std::string& program, const std::string& id, const fs::path& frames) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string file = frames.string();
        const char* argv[] = {program.c_str(), "--id", id.c_str(), "--file", file.c_str(), "--delivery", "burst",
                              nullptr};
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            return false;
        }
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') device += c;
        close(out[0]);
        return !device.empty();
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

bool Download(const Paths& p, int k, std::size_t perInstrument) {
    const std::string id = Identifier(k);
    std::vector<FrameBytes> frames;
    frames.reserve(perInstrument);
    for (std::uint32_t number = 1; frames.size() < perInstrument; ++number)
        if (!LeftOut(number)) frames.push_back(bench::SampleFrameOn(number, id.c_str(), frames.size()));
    const fs::path file = p.work / (id + ".frames");
    std::string error;
    if (!SaveFrames(file, frames, error)) {
        std::printf("cannot write %s: %s\n", file.c_str(), error.c_str());
        return false;
    }
    Simulator sim;
    if (!sim.Start(p.Program("quillet-sim"), id, file)) {
        std::printf("quillet-sim did not start\n");
        sim.Stop();
        return false;
    }
    const fs::path log = p.work / (id + ".download.txt");
    const bench::ProcessRun run = bench::RunProcess(
        {p.Program("quillet-cli"), "download", "--port", sim.device, "--archive", p.archive.string()}, "/dev/null",
        log.string());
    sim.Stop();
    fs::remove(file);
    if (!run.ok) {
        std::printf("the download of %s failed (exit %d); see %s\n", id.c_str(), run.exitCode, log.c_str());
        return false;
    }
    std::printf("  %s: %zu records downloaded in %.1f s\n", id.c_str(), perInstrument, run.wallMs / 1000);
    std::fflush(stdout);
    return true;
}

bool MakeArchive(const Paths& p, std::size_t perInstrument) {
    const auto wanted = static_cast<std::int64_t>(perInstrument) * kInstruments;
    if (HasArchive(p.archive, wanted)) return true;
    fs::remove(p.archive);
    for (const char* end : {"-wal", "-shm"}) fs::remove(p.archive.string() + end);
    std::printf("making %s: %d downloads of %zu records from quillet-sim, then %d calibrations ...\n",
                p.archive.c_str(), kInstruments, perInstrument, kLedgered);
    for (int k = 1; k <= kInstruments; ++k)
        if (!Download(p, k, perInstrument)) return false;
    for (int k = 1; k <= kLedgered; ++k) {
        const std::string id = Identifier(k);
        const bench::ProcessRun run = bench::RunProcess(
            {p.Program("quillet-cli"), "archive", "calibration", "add", "--instrument", id, "--certificate",
             "C-2021/" + id, "--calibrated", kCalibrated, "--valid-until", kValidUntil, "--archive",
             p.archive.string()});
        if (!run.ok) {
            std::printf("the calibration of %s could not be added (exit %d)\n", id.c_str(), run.exitCode);
            return false;
        }
    }
    return HasArchive(p.archive, wanted);
}

// --- holding the two outputs side by side ------------------------------------

std::vector<std::string> Cells(const std::string& line, char separator = '\t') {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, separator)) cells.push_back(cell);
    if (!line.empty() && line.back() == separator) cells.emplace_back();
    return cells;
}

// A comparison: empty when the outputs agree, else why not. `quillet` and
// `yardstick` are the lines each printed.
using Agreement = std::function<std::string(const std::vector<std::string>& quillet,
                                            const std::vector<std::string>& yardstick)>;

// The stats table (after its line of titles) against the yardstick's rows:
// the group, its tests and those of each mode.
std::string SameGroups(const std::vector<std::string>& quillet, const std::vector<std::string>& yardstick) {
    if (quillet.empty()) return "quillet-cli printed nothing";
    std::vector<std::string> a, b;
    for (std::size_t i = 1; i < quillet.size(); ++i) {
        std::vector<std::string> c = Cells(quillet[i]);
        c.resize(5);
        a.push_back(c[0] + "|" + c[1] + "|" + c[2] + "|" + c[3] + "|" + c[4]);
    }
    for (const std::string& line : yardstick) {
        std::vector<std::string> c = Cells(line);
        c.resize(5);
        b.push_back(c[0] + "|" + c[1] + "|" + c[2] + "|" + c[3] + "|" + c[4]);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a.empty()) return "no groups";
    if (a != b) return std::to_string(a.size()) + " groups against " + std::to_string(b.size()) + ", or other counts";
    return {};
}

// The listing's records (after its line of titles) against the yardstick's,
// by their SHA-256: quillet-cli's column 16, the yardstick's last.
std::string SameRecords(const std::vector<std::string>& quillet, const std::vector<std::string>& yardstick) {
    if (quillet.empty()) return "quillet-cli printed nothing";
    if (quillet.size() - 1 != yardstick.size())
        return std::to_string(quillet.size() - 1) + " rows against " + std::to_string(yardstick.size());
    if (yardstick.empty()) return "no rows";
    for (std::size_t i = 0; i < yardstick.size(); ++i) {
        const std::vector<std::string> a = Cells(quillet[i + 1]), b = Cells(yardstick[i]);
        if (a.size() < 16 || b.empty() || a[15] != b.back())
            return "row " + std::to_string(i + 1) + " is another record";
    }
    return {};
}

std::string SameLines(const std::vector<std::string>& quillet, const std::vector<std::string>& yardstick) {
    if (quillet.empty()) return "no lines";
    return quillet == yardstick ? std::string()
                                : std::to_string(quillet.size()) + " lines against " + std::to_string(yardstick.size()) +
                                      ", or other lines";
}

// The first number on the first line that holds `word`; -1 for none.
long long NumberBefore(const std::vector<std::string>& lines, const char* word) {
    for (const std::string& line : lines)
        if (line.find(word) != std::string::npos) return std::atoll(line.c_str());
    return -1;
}

std::string SameCount(const std::vector<std::string>& quillet, const std::vector<std::string>& yardstick) {
    const long long a = NumberBefore(quillet, "records intact"), b = NumberBefore(yardstick, "chain intact");
    if (a <= 0 || a != b) return std::to_string(a) + " records intact against " + std::to_string(b);
    return {};
}

// --- the cases ---------------------------------------------------------------

struct Case {
    std::string name;
    std::string what, yardstickName;
    std::vector<std::string> quillet, yardstick;
    Agreement agree;
    double goal = 1.0;        // met at or under this ratio (quillet / yardstick)
    double underMs = 0;       // and, when not 0, under this wall time
    int runs = 11;
    bool speedUp = false;     // quoted as "N times faster" (the .xlsx)
};

std::vector<std::string> Sqlite(const Paths& p, const std::string& sql) {
    return {"sqlite3", "-readonly", "-separator", "\t", p.archive.string(), sql};
}

std::vector<std::string> Cli(const Paths& p, std::vector<std::string> args) {
    args.insert(args.begin(), p.Program("quillet-cli"));
    args.push_back("--archive");
    args.push_back(p.archive.string());
    return args;
}

constexpr const char* kModeCounts = "count(*), sum(mode = 0), sum(mode = 1), sum(mode NOT IN (0, 1))";

// The listing's columns as a person would select them, in quillet-cli's
// order of rows; `where` narrows them.
std::string ListingSql(const std::string& where) {
    return "SELECT i.identifier, printf('%06d', r.record_number), r.date, r.time, r.mode, r.alcohol, d.name,"
           " d.address, d.place, d.plate, r.license, r.officer, d.department, r.archived_at,"
           " (SELECT e.certificate FROM ledger_entry e WHERE e.instrument_id = r.instrument_id AND e.kind = 0"
           "  AND r.date_key BETWEEN e.on_day AND coalesce(e.until_day, 99991231)),"
           " lower(hex(r.frame_sha))"
           " FROM record r JOIN instrument i ON i.id = r.instrument_id"
           " LEFT JOIN subject_details d ON d.record_id = r.id " +
           where + " ORDER BY i.identifier, r.record_number, r.id";
}

std::vector<Case> Cases(const Paths& p, std::size_t perInstrument, int runs) {
    std::vector<Case> cases;
    auto stats = [&](const char* by, std::string sql) {
        Case c{.name = std::string("stats-") + by,
               .what = std::string("archive stats --by ") + by,
               .yardstickName = "sqlite3 GROUP BY",
               .quillet = Cli(p, {"archive", "stats", "--by", by}),
               .yardstick = Sqlite(p, std::move(sql)),
               .agree = SameGroups,
               .underMs = 150,
               .runs = runs};
        cases.push_back(std::move(c));
    };
    // Grouped first, the identifiers joined after: SQLite 3.40 walks the
    // index of the listed columns so; the join first reads every record.
    stats("instrument", "SELECT i.identifier, c.tests, c.m0, c.m1, c.other FROM (SELECT instrument_id,"
                        " count(*) AS tests, sum(mode = 0) AS m0, sum(mode = 1) AS m1, sum(mode NOT IN (0, 1)) AS other"
                        " FROM record GROUP BY instrument_id) c JOIN instrument i ON i.id = c.instrument_id ORDER BY 1");
    stats("officer", std::string("SELECT officer, ") + kModeCounts + " FROM record GROUP BY officer");
    stats("hour", std::string("SELECT substr(time, 1, 2), ") + kModeCounts + " FROM record GROUP BY 1");
    stats("month", std::string("SELECT printf('%04d-%02d', date_key / 10000, date_key / 100 % 100), ") + kModeCounts +
                       " FROM record GROUP BY date_key / 100");

    const bench::SampleMonth month = bench::MiddleMonth(perInstrument);
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%04d-%02d-01", month.year, month.month);
    std::snprintf(to, sizeof to, "%04d-%02d-%02d", month.year, month.month, month.lastDay);
    cases.push_back({.name = "list-month",
                     .what = std::string("archive list, a month of one instrument (") + kListed + ", " + from + " to " +
                             to + ")",
                     .yardstickName = "sqlite3",
                     .quillet = Cli(p, {"archive", "list", "--instrument", kListed, "--from", from, "--to", to}),
                     .yardstick = Sqlite(p, ListingSql(std::string("WHERE i.identifier = '") + kListed +
                                                       "' AND r.date_key BETWEEN " +
                                                       std::to_string(month.FromDate()) + " AND " +
                                                       std::to_string(month.ToDate()))),
                     .agree = SameRecords,
                     .runs = runs});
    cases.push_back({.name = "list-not-covered",
                     .what = "archive list --not-covered",
                     .yardstickName = "sqlite3 NOT EXISTS",
                     .quillet = Cli(p, {"archive", "list", "--not-covered"}),
                     .yardstick = Sqlite(p, ListingSql("WHERE NOT EXISTS (SELECT 1 FROM ledger_entry e"
                                                       " WHERE e.instrument_id = r.instrument_id AND e.kind = 0"
                                                       " AND r.date_key BETWEEN e.on_day"
                                                       " AND coalesce(e.until_day, 99991231))")),
                     .agree = SameRecords,
                     .runs = std::max(3, runs / 2)});
    cases.push_back(
        {.name = "gaps",
         .what = std::string("archive gaps of one instrument (") + kListed + ")",
         .yardstickName = "a lead() query",
         .quillet = Cli(p, {"archive", "gaps", "--instrument", kListed}),
         .yardstick = Sqlite(p, std::string("SELECT CASE WHEN next = n + 2 THEN printf('%06d', n + 1)"
                                            " ELSE printf('%06d-%06d', n + 1, next - 1) END"
                                            " FROM (SELECT record_number AS n, lead(record_number)"
                                            " OVER (ORDER BY record_number) AS next FROM record"
                                            " WHERE instrument_id = (SELECT id FROM instrument WHERE identifier = '") +
                                    kListed + "')) WHERE next > n + 1"),
         .agree = SameLines,
         .runs = runs});
    cases.push_back({.name = "verify",
                     .what = "archive verify",
                     .yardstickName = "the C floor (SHA-256 and the chain)",
                     .quillet = Cli(p, {"archive", "verify"}),
                     .yardstick = {p.Program("quillet-bench-verify-floor"), p.archive.string()},
                     .agree = SameCount,
                     .goal = 1.5,
                     .runs = std::max(3, runs / 2)});
    const std::string xlsx = (p.work / "quillet.xlsx").string(), csv = (p.work / "records.csv").string();
    cases.push_back({.name = "xlsx",
                     .what = "the archive window's .xlsx of every record",
                     .yardstickName = "openpyxl write-only",
                     .quillet = {p.Program("quillet-bench-xlsx"), p.archive.string(), xlsx},
                     .yardstick = {"/usr/bin/python3", QUILLET_SOURCE_DIR "/bench/app/openpyxl_write.py", "--whole",
                                   csv, (p.work / "openpyxl.xlsx").string()},
                     .agree = {},
                     .goal = 0.2,
                     .runs = std::max(3, runs / 4),
                     .speedUp = true});
    return cases;
}

// What a case's two sides print, held side by side; empty when they agree.
std::string Disagreement(const Paths& p, const Case& c) {
    if (!c.agree) return {};
    const std::string a = (p.work / "quillet.out").string(), b = (p.work / "yardstick.out").string();
    const bench::ProcessRun x = bench::RunProcess(c.quillet, a), y = bench::RunProcess(c.yardstick, b);
    if (!x.ok) return c.quillet[0] + " exited with " + std::to_string(x.exitCode);
    if (!y.ok) return c.yardstick[0] + " exited with " + std::to_string(y.exitCode);
    std::string why = c.agree(bench::ReadLines(a), bench::ReadLines(b));
    if (why.empty()) std::printf("  the same output from both: %zu lines\n", bench::CountLines(b));
    fs::remove(a);
    fs::remove(b);
    return why;
}

// Runs one case; false when it could not be measured.
bool Measure(const Paths& p, const Case& c) {
    std::printf("== %s, against %s\n", c.what.c_str(), c.yardstickName.c_str());
    std::fflush(stdout);
    if (c.name == "xlsx") {
        // openpyxl writes the table of the same export, read from its CSV.
        const bench::ProcessRun run =
            bench::RunProcess({p.Program("quillet-bench-xlsx"), p.archive.string(), (p.work / "records.csv").string()});
        if (!run.ok) {
            std::printf("  the CSV for openpyxl could not be made: FAILED\n");
            return false;
        }
    }
    if (const std::string why = Disagreement(p, c); !why.empty()) {
        std::printf("  the two sides disagree (%s): FAILED, not timed\n", why.c_str());
        return false;
    }
    const bench::PairFigures f = bench::RunPairs(c.quillet, c.yardstick, c.runs, c.runs >= 5 ? 2 : 1);
    if (!f.failed.empty()) {
        std::printf("  %s: FAILED\n", f.failed.c_str());
        return false;
    }
    const bool met = f.ratio <= c.goal && (c.underMs == 0 || f.wallA < c.underMs);
    std::printf("  quillet: %.1f ms (CPU %.1f); %s: %.1f ms (CPU %.1f); medians of %d pairs\n", f.wallA, f.cpuA,
                c.yardstickName.c_str(), f.wallB, f.cpuB, f.runs);
    if (c.speedUp) {
        std::printf("  whole processes: %.2f times faster (pairs %.2f-%.2f; CPU %.2f)\n", 1 / f.ratio,
                    1 / f.ratioMax, 1 / f.ratioMin, 1 / f.cpuRatio);
        // The yardstick's process also reads the CSV; the goal is judged
        // with that reading taken off its time.
        const std::string out = (p.work / "reading.out").string();
        const bench::ProcessRun read = bench::RunProcess(
            {"/usr/bin/python3", QUILLET_SOURCE_DIR "/bench/app/openpyxl_write.py", "--reading",
             (p.work / "records.csv").string()},
            out);
        const std::vector<std::string> lines = bench::ReadLines(out);
        const double readingMs = read.ok && !lines.empty() ? std::atof(lines[0].c_str()) * 1000 : 0;
        const double strict = (f.wallB - readingMs) / f.wallA;
        const bool strictMet = readingMs > 0 && strict >= 1 / c.goal;
        std::printf("  openpyxl's process reads the CSV in %.1f s; without it: %.2f times faster; goal at least %.0f: "
                    "%s\n",
                    readingMs / 1000, strict, 1 / c.goal, strictMet ? "met" : "NOT MET");
    } else {
        std::printf("  ratio %.2f (pairs %.2f-%.2f; CPU %.2f); goal at or under %.2f%s: %s\n", f.ratio, f.ratioMin,
                    f.ratioMax, f.cpuRatio, c.goal,
                    c.underMs > 0 ? (" and under " + std::to_string(static_cast<int>(c.underMs)) + " ms").c_str() : "",
                    met ? "met" : "NOT MET");
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillet-bench-yardsticks BIN [CASE]... [--runs N] [--records N]\n");
        return 2;
    }
    Paths p;
    p.bin = fs::absolute(argv[1]);
    std::size_t records = 1000000;
    int runs = 11;
    std::vector<std::string> wanted;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--records") && i + 1 < argc) records = std::strtoull(argv[++i], nullptr, 10);
        else wanted.emplace_back(argv[i]);
    }
    const std::size_t perInstrument = records / kInstruments;
    if (perInstrument == 0) return 2;
    p.archive = fs::temp_directory_path() / ("quillet-bench-yardsticks-" + std::to_string(records) + ".sqlite");
    char pattern[] = "/tmp/quillet-yardsticks-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    p.work = pattern;
    // A settings folder of the benchmark's own: day/month dates, no
    // thresholds, whatever the user has set; and no default archive touched.
    fs::create_directories(p.work / "config");
    setenv("XDG_CONFIG_HOME", (p.work / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (p.work / "data").c_str(), 1);

    int status = 0;
    if (!MakeArchive(p, perInstrument)) {
        status = 1;
    } else {
        std::printf("archive: %s, %zu records, %.0f bytes a record\n", p.archive.c_str(), perInstrument * kInstruments,
                    static_cast<double>(fs::file_size(p.archive)) / static_cast<double>(perInstrument * kInstruments));
        const std::vector<Case> cases = Cases(p, perInstrument, runs);
        for (const std::string& name : wanted)
            if (std::none_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; })) {
                std::fprintf(stderr, "no case %s\n", name.c_str());
                status = 2;
            }
        for (const Case& c : cases)
            if (status != 2 && (wanted.empty() || std::count(wanted.begin(), wanted.end(), c.name)))
                if (!Measure(p, c)) status = 1;
    }
    fs::remove_all(p.work);
    return status;
}
