// Benchmark of the workbook export: a full sheet of downloaded records.
//
//   bin/quillet-bench-export [ROWS]      (default 65535)
//
// Builds ROWS records like the instrument's (number, 8-character identifier,
// 6-digit record number, date, time, test mode, reading "0.12 mg/L", the rest
// empty), then exports them through ExportListToWorkbook to a file in the
// temporary folder, three times, and prints the best time. Peak memory of the
// export is the rise of the process's peak resident size (VmHWM) over its
// resident size just before the first export, after resetting the peak through
// /proc/self/clear_refs: what the export itself holds at its worst, not the
// records it reads. The same table is then written by python3-xlwt
// (xlwt_write.py, measured the same way in its own process) for comparison,
// also three times, each in a new process, and its best time compared.
#include "export/list_export.h"
#include "export/record_list_source.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillet;

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
    return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::u16string Widen(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<Record> MakeRecords(std::size_t rows) {
    static const char* const kModes[] = {"Aktywny", "Pasywny", "Resufe"};
    std::vector<Record> records(rows);
    char buf[32];
    for (std::size_t r = 0; r < rows; ++r) {
        Record& rec = records[r];
        rec.strDeviceID = u"TV012345";
        std::snprintf(buf, sizeof buf, "%06zu", (r * 7) % 1000000);
        rec.strRecordID = Widen(buf);
        std::snprintf(buf, sizeof buf, "%02zu/%02zu/2024", r % 28 + 1, r % 12 + 1);
        rec.strDate = Widen(buf);
        std::snprintf(buf, sizeof buf, "%02zu:%02zu", r % 24, r % 60);
        rec.strTime = Widen(buf);
        rec.strTestMode = Widen(kModes[r % 3]);
        std::snprintf(buf, sizeof buf, "0.%02zu mg/L", r % 100);
        rec.strAlcohol = Widen(buf);
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : kMaxExportRows;
    const std::vector<std::u16string> titles = {
        u"Lp.",         u"Nr urządzenia", u"Nr rekordu",  u"Data",  u"Godzina",         u"Tryb testu", u"Alkohol",
        u"Stanowisko", u"Nr rejestracyjny", u"Prawo jazdy", u"Nr służbowy", u"Dział", u"Imię i nazwisko", u"Adres"};
    const std::vector<Record> records = MakeRecords(rows);
    RecordListSource list(records, titles);

    const auto folder = std::filesystem::temp_directory_path();
    const auto ours = folder / ("quillet-bench-" + std::to_string(::getpid()) + ".xls");
    const auto theirs = folder / ("quillet-bench-" + std::to_string(::getpid()) + "-xlwt.xls");

    ResetPeak();
    const long baseKb = StatusKb("VmRSS");
    double best = 1e9;
    long peakKb = 0;
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns; ++run) {
        // Each run writes a new file, as an export named after the minute does;
        // replacing the previous run's file would add the cost of freeing it.
        std::filesystem::remove(ours);
        const auto start = std::chrono::steady_clock::now();
        ExportResult result = ExportListToWorkbook(list, ours);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result.saved) {
            std::fprintf(stderr, "export failed: %s\n", result.message.c_str());
            return 1;
        }
        if (run == 0) peakKb = StatusKb("VmHWM") - baseKb;
        best = std::min(best, seconds);
    }
    const auto fileBytes = std::filesystem::file_size(ours);
    std::printf("rows: %zu x 14 columns\n", rows);
    std::printf("quillet: %.4f s (best of %d), peak memory +%ld KiB, file %ju bytes, peak/file %.2f\n", best, kRuns,
                peakKb, static_cast<std::uintmax_t>(fileBytes), peakKb * 1024.0 / static_cast<double>(fileBytes));

    bool ok = true;
    const std::string python = QUILLET_BENCH_PYTHON;
    if (python.empty()) {
        std::printf("xlwt: skipped (no /usr/bin/python3)\n");
    } else {
        const std::string cmd = python + " '" QUILLET_BENCH_XLWT_SCRIPT "' " + std::to_string(rows) + " '" +
                                theirs.string() + "'";
        double xbest = 1e9;
        long xkb = 0;
        unsigned long long xbytes = 0;
        for (int run = 0; run < kRuns && ok; ++run) {
            std::filesystem::remove(theirs);
            FILE* pipe = ::popen(cmd.c_str(), "r");
            char line[256] = {};
            double xs = 0;
            long kb = 0;
            const bool read = pipe && std::fgets(line, sizeof line, pipe) &&
                              std::sscanf(line, "seconds=%lf peak_kb=%ld bytes=%llu", &xs, &kb, &xbytes) == 3;
            const int status = pipe ? ::pclose(pipe) : -1;
            if (!read || status != 0) {
                std::printf("xlwt: failed to run (%s)\n", cmd.c_str());
                ok = false;
                break;
            }
            xbest = std::min(xbest, xs);
            if (run == 0) xkb = kb;
        }
        if (ok) {
            std::printf("xlwt:    %.4f s (best of %d), peak memory +%ld KiB, file %llu bytes\n", xbest, kRuns, xkb,
                        xbytes);
            std::printf("quillet is %.1f times faster than xlwt\n", xbest / best);
        }
    }
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    return ok ? 0 : 1;
}
