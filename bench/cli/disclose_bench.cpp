// quillet-cli archive disclose over one instrument's 10,000 records: run
// bin/quillet-bench-disclose bin/quillet-cli (scripts/bench.sh disclose).
//
// The archive (made once in the temporary folder) holds three instruments of
// 10,000 records each (bench/archive/sample_archive.h), a certificate for
// each with a scan of 200 kB; the package is of the middle instrument, every
// day, without reports, each record with its fields, salts and inclusion
// proof. Each run is the whole program (start-up, the archive verified, the
// proofs, the zip, the file written through a temporary file); the best
// and the median of five runs are printed against the goal of 2 s, wall
// and CPU time. Beside it: the package's own files zipped again by zip(1)
// at the same level (what the compression alone costs), and the package
// checked as a court would, by python3 verify_chain.py in its folder.
#include "archive/archive.h"
#include "bench/archive/sample_archive.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace quillet;
constexpr int kInstruments = 3;
constexpr std::size_t kPerInstrument = 10000;
constexpr int kRuns = 5;

bool MakeArchive(const std::filesystem::path& file) {
    {
        archive::ArchiveStatus status;
        auto existing = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
        std::int64_t have = 0;
        archive::TreeHead head;
        // One made by a version before the log is made again.
        if (existing && existing->Count({}, have).Ok() && have == kInstruments * kPerInstrument &&
            existing->TreeHeadNow(head).Ok() && head.size > 0)
            return true;
    }
    std::filesystem::remove(file);
    std::printf("making an archive of %zu records in %s ...\n", kInstruments * kPerInstrument, file.c_str());
    {
        archive::ArchiveWriter writer(file);
        bench::WriteSampleRecords(writer, kInstruments, kPerInstrument);
        if (const archive::ArchiveStatus s = writer.Flush(); !s.Ok()) {
            std::printf("%s\n", s.message.c_str());
            return false;
        }
    }
    archive::ArchiveStatus status;
    auto opened = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
    if (!opened) return false;
    const std::vector<std::uint8_t> scan(200 * 1024, 0x25);
    for (int i = 1; i <= kInstruments; ++i) {
        ledger::LedgerEntry entry;
        char id[16];
        std::snprintf(id, sizeof id, "AL%06d", i);
        entry.instrument = std::u16string(id, id + 8);
        entry.certificate = u"BENCH-CAL";
        entry.date = 20200101;
        entry.until = 20991231;
        entry.scanName = u"certificate.pdf";
        std::int64_t added = 0;
        if (const archive::ArchiveStatus s = opened->AddLedgerEntry(entry, scan, added); !s.Ok()) {
            std::printf("%s\n", s.message.c_str());
            return false;
        }
    }
    return true;
}

struct Run {
    double wall = -1, cpu = -1;  // seconds
};

// The wall time, and the CPU time of the program (user and system): on a
// machine busy with other work the second is what the program costs.
Run RunOnce(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillet-bench-disclose CLI\n");
        return 2;
    }
    const auto folder = std::filesystem::temp_directory_path();
    const auto file = folder / "quillet-bench-disclose.sqlite";
    const auto out = folder / "quillet-bench-disclose.zip";
    if (!MakeArchive(file)) return 1;
    const std::vector<std::string> args{argv[1], "archive", "disclose", "--archive", file.string(), "--instrument",
                                        "AL000002", "--from", "2000-01-01", "--to", "2099-12-31", "--out",
                                        out.string()};
    std::vector<double> wall, cpu;
    for (int run = 0; run < kRuns; ++run) {
        const Run r = RunOnce(args);
        if (r.wall < 0) {
            std::printf("quillet-cli archive disclose failed\n");
            return 1;
        }
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("one instrument's %zu records disclosed with their proofs (no reports), %d runs: wall best %.2f s, "
                "median %.2f s (goal: under 2 s); CPU best %.2f s, median %.2f s; the package %.1f MB\n",
                kPerInstrument, kRuns, wall.front(), wall[kRuns / 2], cpu.front(), cpu[kRuns / 2],
                static_cast<double>(std::filesystem::file_size(out)) / 1e6);
    const auto unpacked = folder / "quillet-bench-disclose-package";
    const auto rezipped = folder / "quillet-bench-disclose-again.zip";
    std::filesystem::remove_all(unpacked);
    std::filesystem::remove(rezipped);
    int rc = 0;
    if (RunOnce({"unzip", "-q", out.string(), "-d", unpacked.string()}).wall < 0) {
        std::printf("unzip of the package failed\n");
        rc = 1;
    } else {
        const std::string in = "cd '" + unpacked.string() + "' && ";
        Run zipped{1e9, 1e9}, checked{1e9, 1e9};
        for (int run = 0; run < 3 && rc == 0; ++run) {
            std::filesystem::remove(rezipped);
            const Run z = RunOnce({"sh", "-c", in + "zip -q -r -6 '" + rezipped.string() + "' ."});
            const Run c = RunOnce({"sh", "-c", in + "python3 verify_chain.py"});
            if (z.wall < 0 || c.wall < 0) {
                std::printf("%s\n", z.wall < 0 ? "zip(1) of the package's files failed"
                                                : "python3 verify_chain.py did not pass the package");
                rc = 1;
                break;
            }
            zipped = {std::min(zipped.wall, z.wall), std::min(zipped.cpu, z.cpu)};
            checked = {std::min(checked.wall, c.wall), std::min(checked.cpu, c.cpu)};
        }
        if (rc == 0)
            std::printf("  beside it: the package's files zipped again by zip -6 %.2f s (%.2f s of CPU); the package "
                        "checked by python3 verify_chain.py %.2f s (%.2f s of CPU; best of 3)\n",
                        zipped.wall, zipped.cpu, checked.wall, checked.cpu);
    }
    std::filesystem::remove_all(unpacked);
    std::filesystem::remove(rezipped);
    std::filesystem::remove(out);
    return rc;
}
