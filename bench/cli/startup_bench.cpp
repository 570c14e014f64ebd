// startup_bench - how quickly quillet-cli starts and answers, against
// SQLite's own shell doing the same.
//
//   build/release/bin/quillet-bench-startup CLI [RECORDS]
//
// 1. `quillet-cli --help` against `sqlite3 -version`: a program that starts,
//    prints a few lines and ends.
// 2. `quillet-cli archive list` of one instrument's month (about 900 records)
//    against `sqlite3` printing the same rows and columns from the same file.
// An archive of RECORDS records (default 1,000,000: 20 instruments, about 30
// tests a day) is made once in the temporary folder and kept for later runs.
//
// Each pair runs in turn, A B A B ..., 21 times after 2 warm-up rounds, the
// output to /dev/null; the figures are the medians of the whole processes'
// wall times and of their CPU times (user + system, as the system counts the
// finished child: on a machine shared with other work the wall times grow,
// these much less), and the medians of the pairs' ratios (goal: quillet-cli
// within 2 times sqlite3). Before timing, each command's output is read once:
// the two listings must have the same number of rows, and more than none.
#include "archive/archive.h"
#include "bench/archive/sample_archive.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInstruments = 20;
constexpr int kRuns = 21;
constexpr int kWarmUps = 2;

struct Run {
    double wallMs = -1;  // -1: it could not start, or did not exit with 0
    double cpuMs = -1;
};

// Runs `args` (searched on the PATH) with its standard output going to
// `out`, standard error to /dev/null.
Run RunOnce(const std::vector<std::string>& args, const char* out) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return {ms, cpu};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t CountLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Times A against B as described at the top; false when either failed.
bool Compare(const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<double> wallA, wallB, wallRatio, cpuA, cpuB, cpuRatio;
    for (int run = 0; run < kWarmUps + kRuns; ++run) {
        const Run x = RunOnce(a, "/dev/null");
        const Run y = RunOnce(b, "/dev/null");
        if (x.wallMs < 0 || y.wallMs < 0) {
            std::printf("%s: %s failed\n", what, x.wallMs < 0 ? a[0].c_str() : b[0].c_str());
            return false;
        }
        if (run < kWarmUps) continue;
        wallA.push_back(x.wallMs);
        wallB.push_back(y.wallMs);
        wallRatio.push_back(x.wallMs / y.wallMs);
        cpuA.push_back(x.cpuMs);
        cpuB.push_back(y.cpuMs);
        if (y.cpuMs > 0) cpuRatio.push_back(x.cpuMs / y.cpuMs);
    }
    std::printf("%s (medians of %d runs each):\n"
                "  wall: quillet-cli %.1f ms, sqlite3 %.1f ms; quillet-cli/sqlite3 %.2f (goal: < 2)\n"
                "  CPU:  quillet-cli %.1f ms, sqlite3 %.1f ms; quillet-cli/sqlite3 %.2f\n",
                what, kRuns, Median(wallA), Median(wallB), Median(wallRatio), Median(cpuA), Median(cpuB),
                cpuRatio.empty() ? 0.0 : Median(cpuRatio));
    return true;
}

bool MakeArchive(const std::filesystem::path& file, std::size_t perInstrument) {
    const std::size_t wanted = perInstrument * kInstruments;
    {
        archive::ArchiveStatus status;
        auto existing = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
        std::int64_t have = 0;
        if (existing && existing->Count({}, have).Ok() && have == static_cast<std::int64_t>(wanted)) return true;
    }
    std::filesystem::remove(file);
    std::printf("making an archive of %zu records in %s ...\n", wanted, file.c_str());
    archive::ArchiveWriter writer(file);
    bench::WriteSampleRecords(writer, kInstruments, perInstrument);
    const archive::ArchiveStatus s = writer.Flush();
    if (!s.Ok()) std::printf("%s\n", s.message.c_str());
    return s.Ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillet-bench-startup CLI [RECORDS]\n");
        return 2;
    }
    const std::string cli = argv[1];
    const std::size_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const std::size_t perInstrument = records / kInstruments;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quillet-bench-startup-" + std::to_string(records) + ".sqlite");
    if (perInstrument == 0 || !MakeArchive(file, perInstrument)) return 1;

    bool ok = Compare("start-up (--help, -version)", {cli, "--help"}, {"sqlite3", "-version"});

    const bench::SampleMonth month = bench::MiddleMonth(perInstrument);
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%04d-%02d-01", month.year, month.month);
    std::snprintf(to, sizeof to, "%04d-%02d-%02d", month.year, month.month, month.lastDay);
    const std::vector<std::string> list{cli, "archive", "list", "--archive", file.string(), "--instrument",
                                        "AL000007", "--from", from, "--to", to};
    // The same rows and columns: the record, the subject's details, when it
    // was archived and its SHA-256, in the listing's order.
    const std::string sql =
        "SELECT i.identifier, r.record_number, r.date, r.time, r.mode, r.alcohol, d.name, d.address, d.place,"
        " d.plate, r.license, r.officer, d.department, r.archived_at, lower(hex(r.frame_sha))"
        " FROM record r JOIN instrument i ON i.id = r.instrument_id"
        " LEFT JOIN subject_details d ON d.record_id = r.id"
        " WHERE i.identifier = 'AL000007' AND r.date_key BETWEEN " + std::to_string(month.FromDate()) +
        " AND " + std::to_string(month.ToDate()) + " ORDER BY r.record_number, r.archived_at, r.id";
    const std::vector<std::string> shell{"sqlite3", "-readonly", "-separator", "\t", file.string(), sql};

    const std::filesystem::path listed = file.string() + ".cli.txt", selected = file.string() + ".sqlite3.txt";
    if (RunOnce(list, listed.c_str()).wallMs < 0 || RunOnce(shell, selected.c_str()).wallMs < 0) {
        std::printf("a month of one instrument: quillet-cli or sqlite3 failed\n");
        return 1;
    }
    const std::size_t rows = CountLines(selected), cliRows = CountLines(listed);
    std::filesystem::remove(listed);
    std::filesystem::remove(selected);
    std::printf("a month of one instrument (AL000007, %s to %s): %zu rows from quillet-cli, %zu from sqlite3\n",
                from, to, cliRows > 0 ? cliRows - 1 : 0, rows);
    if (rows == 0 || cliRows != rows + 1) {  // quillet-cli prints a line of titles first
        std::printf("the two listings differ: FAILED\n");
        return 1;
    }
    ok = Compare("a month of one instrument", list, shell) && ok;
    return ok ? 0 : 1;
}
