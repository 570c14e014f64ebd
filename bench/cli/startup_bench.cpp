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
#include "bench/cli/process_pair.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace quillet;

namespace {

constexpr int kInstruments = 20;
constexpr int kRuns = 21;
constexpr int kWarmUps = 2;

// Times A against B as described at the top; false when either failed.
bool Compare(const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const bench::PairFigures f = bench::RunPairs(a, b, kRuns, kWarmUps);
    if (!f.failed.empty()) {
        std::printf("%s: %s\n", what, f.failed.c_str());
        return false;
    }
    std::printf("%s (medians of %d runs each):\n"
                "  wall: quillet-cli %.1f ms, sqlite3 %.1f ms; quillet-cli/sqlite3 %.2f (goal: < 2)\n"
                "  CPU:  quillet-cli %.1f ms, sqlite3 %.1f ms; quillet-cli/sqlite3 %.2f\n",
                what, kRuns, f.wallA, f.wallB, f.ratio, f.cpuA, f.cpuB, f.cpuRatio);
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
    if (!bench::RunProcess(list, listed.string()).ok || !bench::RunProcess(shell, selected.string()).ok) {
        std::printf("a month of one instrument: quillet-cli or sqlite3 failed\n");
        return 1;
    }
    const std::size_t rows = bench::CountLines(selected.string()), cliRows = bench::CountLines(listed.string());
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
