// statistics_bench - the statistics of a million archived records.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/statistics_bench [--records N] [--archive FILE] [--pass-only]
//                                                                [--ledger] [--qa-only]
//
// Makes (once; kept for later runs) an archive of N records (default
// 1,000,000): 20 instruments, about 30 tests a day each from January 2021,
// 200 officers an instrument, most tests active, some passive, a few
// refused, readings mostly 0.000 mg/L and the rest spread to 1.5 mg/L (two
// instruments write per mille), and a department entered for one test in a
// hundred. With --ledger (best on a copy: it writes into the file) the first
// half of the instruments get a calibration a year, each valid from 1 January
// to 30 September, so that every count also tells covered tests from tests
// not covered (the other half has no ledger: none of its tests is covered).
// Then prints:
//   - every statistic the window shows, counted by the archive layer, for a
//     few selections (all, one instrument, a month, a year, a search), with
//     and without thresholds: the time of each and the tests it matched
//     (a selection that should match and finds nothing fails the run);
//   - the QA programme: every statistic (each counting the QA reasons too)
//     over N records of 50 instruments without any ledger and over the same
//     records with a full QA ledger (bench/archive/qa_ledger.h; both made
//     once in the temporary folder), for selections of its own (the "QA
//     problems" filter among them), side by side, alternately, best of 3;
//     `--qa-only` runs these alone;
//   - the window: from asking to every panel filled, per selection, and the
//     longest stall of its user-interface thread meanwhile (the largest gap
//     between the ticks of a 1 ms timer); on opening, the time to make and
//     show the window apart, and the stall from then on;
//   - the monthly report of a month of every instrument's tests (March
//     2023, with two thresholds), saved as a PDF: its time and size (goals
//     2 s and 1 MB).
#include "app/statistics_window/statistics_window.h"
#include "archive/archive.h"
#include "archive/statistics_source.h"
#include "bench/app/kept_archive.h"
#include "bench/app/window_timing.h"
#include "bench/archive/qa_ledger.h"
#include "bench/archive/sample_archive.h"
#include "lang/language.h"
#include "statistics/statistics.h"
#include "tools/sample_frames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <thread>
#include <cstring>
#include <functional>
#include <string>

using namespace quillet;
using namespace quillet::archive;
using namespace quillet::bench;

namespace {

constexpr int kInstruments = 20;

void PutDigits(FrameBytes& f, std::size_t at, unsigned value) {
    f[at] = static_cast<std::uint8_t>('0' + value / 10 % 10);
    f[at + 1] = static_cast<std::uint8_t>('0' + value % 10);
}

// Record `i` of instrument `k`, as the top of this file describes.
FrameBytes Frame(int k, std::uint32_t i) {
    char id[16];
    std::snprintf(id, sizeof id, "AL%06d", 100 + k);
    FrameBytes f = MakeSampleFrame(i + 1, id);
    const auto day = std::chrono::sys_days(std::chrono::year(2021) / 1 / 1) + std::chrono::days(i / 30);
    const std::chrono::year_month_day ymd{day};
    PutDigits(f, 16, static_cast<unsigned>(ymd.day()));
    PutDigits(f, 18, static_cast<unsigned>(ymd.month()));
    PutDigits(f, 20, static_cast<unsigned>(static_cast<int>(ymd.year()) % 100));
    const std::uint32_t mix = i * 2654435761u + static_cast<std::uint32_t>(k) * 40503u;
    PutDigits(f, 22, (mix >> 8) % 24);
    PutDigits(f, 24, (mix >> 16) % 60);
    f[38] = static_cast<std::uint8_t>(mix % 100 < 85 ? 0 : mix % 100 < 95 ? 1 : 2);
    char text[32];
    const unsigned reading = mix % 10 < 7 ? 0 : (mix >> 4) % 1500;
    std::snprintf(text, sizeof text, k < 2 ? "%u.%02u \x89" : "%u.%03u mg/L", reading / 1000,
                  k < 2 ? reading % 1000 / 10 : reading % 1000);
    std::fill(f.begin() + 39, f.begin() + 53, 0);
    std::memcpy(f.data() + 39, text, std::min<std::size_t>(14, std::strlen(text)));
    std::fill(f.begin() + 210, f.end(), 0);
    std::snprintf(text, sizeof text, "P%04u", static_cast<unsigned>(k * 200) + (mix >> 12) % 200);
    std::memcpy(f.data() + 210, text, std::strlen(text));
    return f;
}

bool MakeArchive(const std::filesystem::path& file, std::size_t records) {
    bool ready = false;
    auto archive = OpenKeptArchive(file, records, ready);
    if (!archive || ready) return archive != nullptr;
    const auto began = Clock::now();
    const std::size_t per = records / kInstruments;
    for (int k = 0; k < kInstruments; ++k) {
        for (std::size_t done = 0; done < per; done += 10000) {
            std::vector<FrameBytes> frames;
            for (std::size_t i = done; i < std::min(per, done + 10000); ++i)
                frames.push_back(Frame(k, static_cast<std::uint32_t>(i)));
            std::int64_t download = 0, added = 0;
            if (!archive->BeginDownload(u"bench", u"", download).Ok() ||
                !archive->AddFrames(download, frames, added).Ok())
                return false;
        }
    }
    archive.reset();
    // A department for one test in a hundred, as a person would have entered
    // them (written directly: a million saves one by one would take hours).
    sqlite3* db = nullptr;
    sqlite3_open(file.string().c_str(), &db);
    const int rc = sqlite3_exec(db,
                                "INSERT OR IGNORE INTO subject_details(record_id, department, updated_at)"
                                " SELECT id, 'Department ' || (id % 12), '2025-01-01T00:00:00.000Z'"
                                " FROM record WHERE id % 100 = 7",
                                nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("made in %.0f s\n", Ms(Clock::now() - began) / 1000);
    return rc == SQLITE_OK;
}

// The ledger of --ledger, written once (an archive that has entries keeps
// them); prints how many tests it leaves not covered.
bool AddLedger(const std::filesystem::path& file) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
    if (!archive) {
        std::fprintf(stderr, "%s\n", status.message.c_str());
        return false;
    }
    ledger::CoverageIndex coverage;
    if (!archive->Coverage(coverage).Ok()) return false;
    if (coverage.Empty()) {
        for (int k = 0; k < kInstruments / 2; ++k) {
            char id[16];
            std::snprintf(id, sizeof id, "AL%06d", 100 + k);
            for (int year = 2021; year <= 2026; ++year) {
                ledger::LedgerEntry e;
                e.instrument = std::u16string(id, id + std::strlen(id));
                e.certificate = u"BENCH-" + e.instrument + u"-" + std::u16string(1, static_cast<char16_t>(u'0' + year % 10));
                e.date = year * 10000 + 101;
                e.until = year * 10000 + 930;
                std::int64_t entry = 0;
                if (ArchiveStatus s = archive->AddLedgerEntry(e, {}, entry); !s.Ok()) {
                    std::fprintf(stderr, "%s\n", s.message.c_str());
                    return false;
                }
            }
        }
    }
    archive.reset();
    auto source = OpenLocalTallySource(file, status);
    statistics::GroupCounts all;
    if (!source || !statistics::CountAll(SelectedRecords(*source, {}), {}, all).Ok()) return false;
    std::printf("ledger: %lld of %lld tests not covered\n", static_cast<long long>(all.uncovered),
                static_cast<long long>(all.tests));
    return all.uncovered > 0 && all.uncovered < all.tests;
}

struct Selection {
    const char* name;
    RecordFilter filter;
    bool matches;  // false: a selection that should find nothing
};

std::vector<Selection> Selections() {
    std::vector<Selection> s;
    s.push_back({"everything", {}, true});
    RecordFilter f;
    f.instruments = {u"AL000107"};
    s.push_back({"one instrument", f, true});
    f = {};
    f.fromDate = 20230301;
    f.toDate = 20230331;
    s.push_back({"one month", f, true});
    f.fromDate = 20230101;
    f.toDate = 20231231;
    s.push_back({"one year", f, true});
    f = {};
    f.search = u"P0042";
    s.push_back({"search (officer)", f, true});
    f = {};
    f.mode = TestMode::Passive;
    s.push_back({"test mode", f, true});
    f = {};
    f.mode = TestMode::Refusal;
    f.fromDate = 20230101;
    f.toDate = 20231231;
    s.push_back({"refusals of a year", f, true});
    f = {};
    f.above = *statistics::ParseThreshold(u"0.5 mg/L");
    s.push_back({"above 0.5 mg/L", f, true});
    f = {};
    f.search = u"nothing like it";
    s.push_back({"search, no match", f, false});
    return s;
}

// Every statistic of the window for one selection through the layer, as
// the window counts them (CountPage: from the local archive, every part but
// the departments in the one pass of the readings' part).
bool LayerFigures(TallySource& source, const Selection& sel, const std::vector<statistics::Threshold>& thresholds,
                  double& slowest) {
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    statistics::StatisticsPage page;
    const auto began = Clock::now();
    const statistics::CountStatus s =
        statistics::CountPage(SelectedRecords(source, {sel.filter, {}}), thresholds, modes, page, {});
    const double total = Ms(Clock::now() - began);
    if (!s.Ok()) {
        std::printf("%s: %s\n", sel.name, s.message.c_str());
        return false;
    }
    static const char* const kParts[] = {"readings", "all", "period", "instrument", "officer", "department",
                                         "hour x weekday"};
    std::printf("  %-18s %s", sel.name, thresholds.empty() ? "          " : "thresholds");
    for (std::size_t p = 0; p < page.ms.size(); ++p) {
        std::printf(" %s %.0f", kParts[p], page.ms[p]);
        slowest = std::max(slowest, page.ms[p]);
    }
    std::printf(" ms; all %.0f ms; %lld tests matched, %lld not covered\n", total,
                static_cast<long long>(page.all.tests), static_cast<long long>(page.all.uncovered));
    if (sel.matches && page.all.tests == 0) {
        std::printf("FAILED: '%s' should match tests and found none\n", sel.name);
        return false;
    }
    return true;
}

// The one pass over every record (Archive::TallyPage), counted in one part
// and split as the window's source splits it, alternately, so that both see
// the same load: wall and CPU time of each.
bool PassFigures(const std::filesystem::path& file, const std::vector<statistics::Threshold>& thresholds) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) return false;
    std::printf("the one pass over every record, with thresholds, one part against split (%u processors):\n",
                std::thread::hardware_concurrency());
    for (int run = 0; run < 5; ++run) {
        for (const bool split : {false, true}) {
            PageTallySplit how;
            if (!split) how.above = std::numeric_limits<std::int64_t>::max();
            statistics::PageTallies tallies;
            const std::clock_t cpu = std::clock();
            const auto began = Clock::now();
            if (!archive->TallyPage({}, thresholds, tallies, how).Ok() || tallies.all.empty()) return false;
            std::printf("  %s %zu part(s): %.0f ms, %.0f ms of CPU\n", split ? "split   " : "one part", tallies.parts,
                        Ms(Clock::now() - began), 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
        }
    }
    return true;
}

// Every statistic with the QA reasons: the QA pair's archives side by side
// (see the top). The slowest single statistic over the QA ledger in
// `slowest`; false when a selection that should match finds nothing.
bool QaFigures(std::size_t records, const std::vector<statistics::Threshold>& thresholds, double& slowest) {
    std::filesystem::path plainFile, ledgerFile;
    if (!KeptQaArchives(records, plainFile, ledgerFile)) {
        std::printf("QA: FAILED to make the archives\n");
        return false;
    }
    ArchiveStatus status;
    auto plain = OpenLocalTallySource(plainFile, status);
    auto withLedger = OpenLocalTallySource(ledgerFile, status);
    if (!plain || !withLedger) {
        std::printf("QA: %s\n", status.message.c_str());
        return false;
    }
    const SampleMonth month = MiddleMonth(records / kQaInstruments);
    std::vector<Selection> selections;
    RecordFilter f;
    selections.push_back({"everything", f, true});
    f.instruments = {u"AL000007"};
    selections.push_back({"one instrument", f, true});
    f = {};
    f.fromDate = month.FromDate();
    f.toDate = month.ToDate();
    selections.push_back({"one month", f, true});
    f.fromDate = 20200101;
    f.toDate = 20201231;
    selections.push_back({"one year", f, true});
    f = {};
    f.search = u"P0042";
    selections.push_back({"search (officer)", f, true});
    f = {};
    f.qaProblems = ledger::kEveryQaReason;
    selections.push_back({"QA problems", f, true});
    f.qaProblems = ledger::QaBit(ledger::QaReason::FailedCheck);
    selections.push_back({"failed-check", f, true});
    const TestModeTexts modes{u"Active", u"Passive", u"Resufe"};
    static const char* const kParts[] = {"readings", "all", "period", "instrument", "officer", "department",
                                         "hour x weekday"};
    std::printf("every statistic with the QA reasons over %zu records of %d instruments (ms; without a ledger / with "
                "the QA ledger, best of 3, alternately):\n",
                records / kQaInstruments * kQaInstruments, kQaInstruments);
    bool ok = true;
    for (const Selection& sel : selections) {
        for (const bool withThresholds : {false, true}) {
            const std::vector<statistics::Threshold> none;
            const auto& used = withThresholds ? thresholds : none;
            double best[2] = {1e9, 1e9};
            statistics::StatisticsPage page[2];
            for (int run = 0; run < 3; ++run) {
                for (int side = 0; side < 2; ++side) {
                    statistics::StatisticsPage p;
                    const auto began = Clock::now();
                    const statistics::CountStatus s = statistics::CountPage(
                        SelectedRecords(side == 0 ? *plain : *withLedger, {sel.filter, {}}), used, modes, p, {});
                    const double ms = Ms(Clock::now() - began);
                    if (!s.Ok()) {
                        std::printf("%s: %s\n", sel.name, s.message.c_str());
                        return false;
                    }
                    if (ms < best[side]) {
                        best[side] = ms;
                        page[side] = std::move(p);
                    }
                }
            }
            std::printf("  %-18s %s all %4.0f / %4.0f ms; with the ledger:", sel.name,
                        withThresholds ? "thresholds" : "          ", best[0], best[1]);
            for (std::size_t part = 0; part < page[1].ms.size(); ++part) {
                std::printf(" %s %.0f", kParts[part], page[1].ms[part]);
                slowest = std::max(slowest, page[1].ms[part]);
            }
            std::printf("; %lld tests, %lld with QA problems\n", static_cast<long long>(page[1].all.tests),
                        static_cast<long long>(page[1].all.qa.problems));
            if (sel.matches && page[1].all.tests == 0) {
                std::printf("FAILED: '%s' should match tests and found none\n", sel.name);
                ok = false;
            }
        }
    }
    return ok;
}

bool WindowFigures(const std::filesystem::path& file) {
    StatisticsWindowOptions options;
    options.archiveFile = file;
    options.settingsFile = std::filesystem::temp_directory_path() / "quillet-bench-statistics.ini";
    std::filesystem::remove(options.settingsFile);
    StallMeter meter;
    // The same meter over an idle event loop first: on a busy machine the
    // scheduler alone delays a timer this much, with nothing being counted.
    auto began = Clock::now();
    while (Clock::now() - began < std::chrono::seconds(2)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("idle event loop for 2 s: longest gap %.0f ms (what the machine's load alone gives)\n", meter.worst);
    meter.worst = 0;
    meter.last = Clock::now();
    began = Clock::now();
    StatisticsWindow window(options);
    window.show();
    // Making the window's widgets is not counting: said apart.
    const double built = Ms(Clock::now() - began);
    meter.worst = 0;
    meter.last = Clock::now();
    QSignalSpy counted(&window, &StatisticsWindow::counted);
    if (!counted.wait(600000)) return false;
    std::printf("window, everything: made and shown in %.0f ms, every panel filled %.0f ms after opening;"
                " longest UI stall after it was shown %.0f ms (goal < 50)\n",
                built, Ms(Clock::now() - began), meter.worst);
    bool ok = true;
    for (const Selection& sel : Selections()) {
        if (std::strcmp(sel.name, "everything") == 0) continue;
        meter.worst = 0;
        meter.last = Clock::now();
        began = Clock::now();
        window.SetFilter(sel.filter);
        if (!counted.wait(600000)) return false;
        const statistics::StatisticsPage& page = window.Page();
        std::printf("window, %-18s filled in %5.0f ms (parts:", sel.name, Ms(Clock::now() - began));
        for (double ms : page.ms) std::printf(" %.0f", ms);
        std::printf("); longest UI stall %.0f ms; %lld tests\n", meter.worst, static_cast<long long>(page.all.tests));
        if (sel.matches && page.all.tests == 0) ok = false;
    }
    // Typing: each key a new selection while the one before is counted.
    meter.worst = 0;
    began = Clock::now();
    window.SetFilter({});
    for (const char* text : {"P", "P0", "P00", "P004", "P0042"}) {
        window.SearchBox()->setText(QString::fromLatin1(text));
        window.ApplyFilterNow();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!counted.wait(600000)) return false;
    std::printf("window, typing five keys over a count: filled %.0f ms after the first; longest UI stall %.0f ms;"
                " %lld tests\n",
                Ms(Clock::now() - began), meter.worst, static_cast<long long>(window.Page().all.tests));
    // The monthly report of a force's month, thresholds set.
    using statistics::ParseThreshold;
    window.SetThresholds({*ParseThreshold(u"0.25 mg/L"), *ParseThreshold(u"0.5 mg/L")});
    RecordFilter month;
    month.fromDate = 20230301;
    month.toDate = 20230331;
    window.SetFilter(month);
    if (!counted.wait(600000)) return false;
    const auto pdf = std::filesystem::temp_directory_path() / "quillet-bench-report.pdf";
    for (int run = 0; run < 3; ++run) {
        began = Clock::now();
        const SaveStatus saved = window.SaveReport(pdf);
        const double ms = Ms(Clock::now() - began);
        if (!saved.Ok()) {
            std::printf("FAILED: the report: %s\n", saved.message.c_str());
            return false;
        }
        std::printf("monthly report of %lld tests (20 instruments, March 2023): %.0f ms, %llu bytes"
                    " (goals < 2000 ms, < 1000000 bytes)\n",
                    static_cast<long long>(window.Page().all.tests), ms,
                    static_cast<unsigned long long>(std::filesystem::file_size(pdf)));
    }
    std::filesystem::remove(pdf);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::size_t records = 1000000;
    bool passOnly = false, ledger = false, qaOnly = false;
    std::filesystem::path file = std::filesystem::temp_directory_path() / "quillet-bench-statistics.sqlite";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--records") && i + 1 < argc) records = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--archive") && i + 1 < argc) file = argv[++i];
        else if (!std::strcmp(argv[i], "--pass-only")) passOnly = true;
        else if (!std::strcmp(argv[i], "--ledger")) ledger = true;
        else if (!std::strcmp(argv[i], "--qa-only")) qaOnly = true;
    }
    InitLanguagePaths();
    using statistics::ParseThreshold;
    const std::vector<statistics::Threshold> thresholds = {*ParseThreshold(u"0.25 mg/L"), *ParseThreshold(u"0.5 mg/L"),
                                                           *ParseThreshold(u"0.5 \u2030")};
    if (qaOnly) {
        double slowest = 0;
        const bool ok = QaFigures(records, thresholds, slowest);
        std::printf("slowest single statistic with the QA reasons: %.0f ms (goal < 300)\n", slowest);
        return ok ? 0 : 1;
    }
    if (!MakeArchive(file, records)) return 1;
    if (ledger && !AddLedger(file)) return 1;
    ArchiveStatus status;
    auto source = OpenLocalTallySource(file, status);
    if (!source) {
        std::fprintf(stderr, "%s\n", status.message.c_str());
        return 1;
    }
    if (passOnly) return PassFigures(file, thresholds) ? 0 : 1;
    std::printf("each statistic of the window through the archive layer (ms):\n");
    double slowest = 0;
    bool ok = true;
    for (const Selection& sel : Selections()) {
        ok = LayerFigures(*source, sel, {}, slowest) && ok;
        ok = LayerFigures(*source, sel, thresholds, slowest) && ok;
    }
    std::printf("slowest single statistic: %.0f ms (goal < 300)\n", slowest);
    double slowestQa = 0;
    ok = QaFigures(records, thresholds, slowestQa) && ok;
    std::printf("slowest single statistic with the QA reasons: %.0f ms (goal < 300)\n", slowestQa);
    ok = PassFigures(file, thresholds) && ok;
    ok = WindowFigures(file) && ok;
    return ok ? 0 : 1;
}
