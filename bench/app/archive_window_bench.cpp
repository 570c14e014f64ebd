// archive_window_bench - the archive window over a million records.
//
//   QT_QPA_PLATFORM=offscreen build/release/bin/archive_window_bench [--records N] [--archive FILE] [--no-openpyxl]
//                                                                      [--exports-only] [--ledger-only] [--qa-only]
//
// Makes (once; kept for later runs) an archive of N records (default
// 1,000,000) from eight instruments through the archive layer, then prints:
//   - first rows: from asking for the window to its first page of rows shown;
//   - each filter and sort: from the change to its first rows shown, and how
//     many records it matched (a case that should match and finds nothing
//     fails the run);
//   - scrolling from top to bottom in 100 steps: the longest stall of the
//     user-interface thread (largest gap between the ticks of a 1 ms timer);
//   - the process's peak resident memory (VmHWM);
//   - the ledger's cost: first rows of the same cases over the archive and
//     over a copy of it with ledgers (8 instruments, 3 certificates each with
//     a gap between them, one instrument out of service for a year; the copy
//     made once beside the archive), 9 runs each, the two run alternately,
//     their medians side by side: the Covered column's cost; then the same
//     cases with "not covered" ticked over the copy against today's listing
//     (the archive without ledgers, no such filter); `--ledger-only` runs
//     these alone;
//   - the QA programme's cost: first rows of the same cases over an archive
//     of N records of 50 instruments without any ledger and over the same
//     records with a full QA ledger (bench/archive/qa_ledger.h; both made
//     once in the temporary folder): the QA column; then the "QA problems"
//     filter (any problem, two of its reasons) against today's listing;
//     `--qa-only` runs these alone;
//   - CSV export of every row: MB/s;
//   - .xlsx export of every row, against python3-openpyxl in write-only mode
//     writing the same table (read from the CSV; the time to read it alone is
//     subtracted), side by side; no ratio when either side failed.
// Exits with 1 when anything failed or matched nothing it should have.
#include "app/archive_window/archive_window.h"
#include "archive/archive.h"
#include "bench/app/kept_archive.h"
#include "bench/archive/qa_ledger.h"
#include "bench/app/window_timing.h"
#include "archive/archive_export.h"
#include "lang/language.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace quillet;
using namespace quillet::archive;
using namespace quillet::bench;

namespace {

long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool MakeArchive(const std::filesystem::path& file, std::size_t records) {
    bool ready = false;
    auto archive = OpenKeptArchive(file, records, ready);
    if (!archive || ready) return archive != nullptr;
    const auto began = Clock::now();
    const std::size_t instruments = 8;
    const std::size_t per = records / instruments;
    for (std::size_t i = 0; i < instruments; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "AL%06zu", 100 + i);
        // The sample frames repeat their dates after a while; the year digits
        // make each frame different, as a cleared instrument's would be:
        // each 10,000 records of an instrument hold one year, 2000 to 2012.
        for (std::size_t done = 0; done < per; done += 10000) {
            std::vector<FrameBytes> frames = MakeSampleFrames(std::min<std::size_t>(10000, per - done), id,
                                                              static_cast<std::uint32_t>(done + 1));
            for (auto& f : frames) {
                f[16 + 4] = static_cast<std::uint8_t>('0' + (done / 100000) % 10);
                f[16 + 5] = static_cast<std::uint8_t>('0' + (done / 10000) % 10);
            }
            std::int64_t download = 0, added = 0;
            if (!archive->BeginDownload(u"bench", u"", download).Ok() ||
                !archive->AddFrames(download, frames, added).Ok())
                return false;
        }
    }
    std::printf("made in %.0f s\n", Ms(Clock::now() - began) / 1000);
    return true;
}

// Runs the event loop until `done` or the time-out; true when done.
template <typename F>
bool WaitFor(F done, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    // Waits in the event loop between checks, woken by the window's own
    // events or a 1 ms tick, rather than spinning: a spinning loop takes a
    // processor from the window's query threads, which a person's idle
    // window leaves them (on two processors, half of what they have).
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double FirstRows(ArchiveWindow& window, const std::function<void()>& change) {
    ArchiveTableModel& model = window.Model();
    const auto began = Clock::now();
    change();
    WaitFor([&] {
        if (model.rowCount() == 0) return model.MatchCount().has_value();
        return model.IdAt(0).has_value();
    });
    return Ms(Clock::now() - began);
}

// The window's figures: first rows, filters and sorts, scrolling, memory.
// False when a case that should match found nothing.
bool WindowFigures(const std::filesystem::path& file, long baseKb) {
    ArchiveWindowOptions options;
    options.archiveFile = file;
    options.verifyOnOpen = false;
    options.pollMs = 1000;
    options.settingsFile = std::filesystem::temp_directory_path() / "quillet-bench-settings.ini";

    StallMeter meter;
    auto began = Clock::now();
    ArchiveWindow window(options);
    window.show();
    WaitFor([&] { return window.Model().IdAt(0).has_value(); });
    std::printf("first rows: %.0f ms (goal < 300)\n", Ms(Clock::now() - began));
    WaitFor([&] { return window.Model().MatchCount().has_value() && window.InstrumentBox()->count() > 1; });
    std::printf("count of all %lld records: %.0f ms after asking\n",
                static_cast<long long>(*window.Model().MatchCount()), Ms(Clock::now() - began));

    struct Case { const char* name; bool matches; std::function<void()> change; };
    QHeaderView* header = window.Table()->horizontalHeader();
    // March 2005: a month the generated records hold (see MakeArchive).
    const Case cases[] = {
        {"instrument", true, [&] { window.InstrumentBox()->setCurrentIndex(3); window.ApplyFilterNow(); }},
        {"instrument + one month", true, [&] {
             window.FromBox()->setChecked(true); window.FromDate()->setDate(QDate(2005, 3, 1));
             window.ToBox()->setChecked(true); window.ToDate()->setDate(QDate(2005, 3, 31));
             window.ApplyFilterNow(); }},
        {"one month, all instruments", true, [&] { window.InstrumentBox()->setCurrentIndex(0); window.ApplyFilterNow(); }},
        {"test mode", true, [&] {
             window.FromBox()->setChecked(false); window.ToBox()->setChecked(false);
             window.ModeBox()->setCurrentIndex(1); window.ApplyFilterNow(); }},
        {"search (officer)", true, [&] { window.ModeBox()->setCurrentIndex(0); window.SearchBox()->setText("P0042"); window.ApplyFilterNow(); }},
        {"search (no match)", false, [&] { window.SearchBox()->setText("nothing like it"); window.ApplyFilterNow(); }},
        {"no filter", true, [&] { window.SearchBox()->clear(); window.ApplyFilterNow(); }},
        {"sort instrument", true, [&] { header->setSortIndicator(kColInstrument, Qt::AscendingOrder); }},
        {"sort record no. desc", true, [&] { header->setSortIndicator(kColRecord, Qt::DescendingOrder); }},
        {"sort date", true, [&] { header->setSortIndicator(kColDate, Qt::AscendingOrder); }},
        {"sort time", true, [&] { header->setSortIndicator(kColTime, Qt::AscendingOrder); }},
        {"sort mode", true, [&] { header->setSortIndicator(kColMode, Qt::AscendingOrder); }},
        {"sort alcohol desc", true, [&] { header->setSortIndicator(kColAlcohol, Qt::DescendingOrder); }},
        {"sort licence", true, [&] { header->setSortIndicator(kColLicense, Qt::AscendingOrder); }},
        {"sort officer", true, [&] { header->setSortIndicator(kColOfficer, Qt::AscendingOrder); }},
        {"sort archived at", true, [&] { header->setSortIndicator(kColArchivedAt, Qt::AscendingOrder); }},
        {"sort name (details)", true, [&] { header->setSortIndicator(kColName, Qt::AscendingOrder); }},
        {"instrument, sort alcohol", true, [&] { window.InstrumentBox()->setCurrentIndex(2); header->setSortIndicator(kColAlcohol, Qt::AscendingOrder); window.ApplyFilterNow(); }},
        {"newest first", true, [&] { window.InstrumentBox()->setCurrentIndex(0); header->setSortIndicator(-1, Qt::DescendingOrder); window.ApplyFilterNow(); }},
    };
    double worstFilter = 0;
    bool allMatched = true;
    for (const Case& c : cases) {
        const double ms = FirstRows(window, c.change);
        worstFilter = std::max(worstFilter, ms);
        // The count comes after the first rows; it is not part of the figure.
        const bool counted = WaitFor([&] { return window.Model().MatchCount().has_value(); });
        const long long rows = counted ? static_cast<long long>(*window.Model().MatchCount()) : -1;
        const bool ok = counted && (rows > 0) == c.matches;
        allMatched = allMatched && ok;
        std::printf("  %-28s first rows %6.0f ms, %8lld records%s\n", c.name, ms, rows,
                    ok ? "" : c.matches ? "  FAILED: should match some" : "  FAILED: should match none");
    }
    std::printf("filters and sorts: slowest first rows %.0f ms (goal < 150)\n", worstFilter);

    // Scrolling from top to bottom.
    WaitFor([&] { return window.Model().MatchCount().has_value(); });
    meter.worst = 0;
    meter.last = Clock::now();
    QScrollBar* bar = window.Table()->verticalScrollBar();
    began = Clock::now();
    for (int step = 0; step <= 100; ++step) {
        bar->setValue(bar->maximum() * step / 100);
        const int row = window.Table()->rowAt(0);
        WaitFor([&] { return row < 0 || window.Model().IdAt(row).has_value(); }, 30000);
    }
    std::printf("scroll top to bottom in 100 steps: %.1f s, longest UI stall %.0f ms (goal < 50)\n",
                Ms(Clock::now() - began) / 1000, meter.worst);
    std::printf("peak memory: %.0f MB (%.0f MB before the window; goal < 150)\n", PeakKb() / 1024.0,
                baseKb / 1024.0);
    return allMatched;
}

// A copy of `file` with ledgers beside it, made once.
bool MakeLedgerCopy(const std::filesystem::path& file, const std::filesystem::path& copy) {
    std::error_code ec;
    if (std::filesystem::exists(copy, ec)) return true;
    const std::filesystem::path part = copy.string() + ".part";
    std::filesystem::copy_file(file, part, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    {
        ArchiveStatus status;
        auto archive = Archive::Open(part, OpenMode::ReadWrite, status);
        if (!archive) return false;
        std::vector<InstrumentSummary> instruments;
        if (!archive->Instruments(instruments).Ok()) return false;
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            // The records are of 2000 to 2012; certificates for 2000-2004,
            // 2006-2009 and 2011-2012, so the years between are not covered.
            const std::pair<const char*, const char*> years[] = {
                {"2000-01-01", "2004-12-31"}, {"2006-01-01", "2009-12-31"}, {"2011-01-01", "2012-12-31"}};
            for (const auto& [from, until] : years) {
                ledger::LedgerEntry e;
                e.instrument = instruments[i].identifier;
                e.certificate = u"CAL-" + instruments[i].identifier + u"-" + std::u16string(from, from + 4);
                e.date = *calendar::ParseIsoDay(from);
                e.until = calendar::ParseIsoDay(until);
                std::int64_t id = 0;
                if (!archive->AddLedgerEntry(e, {}, id).Ok()) return false;
            }
            if (i == 0) {
                ledger::LedgerEntry out;
                out.instrument = instruments[i].identifier;
                out.kind = ledger::LedgerKind::Check;
                out.check = ledger::CheckKind::OutOfService;
                out.date = *calendar::ParseIsoDay("2007-06-01");
                ledger::LedgerEntry back = out;
                back.check = ledger::CheckKind::BackInService;
                back.date = *calendar::ParseIsoDay("2008-06-01");
                std::int64_t id = 0;
                if (!archive->AddLedgerEntry(out, {}, id).Ok() || !archive->AddLedgerEntry(back, {}, id).Ok())
                    return false;
            }
        }
    }
    std::filesystem::rename(part, copy, ec);
    return !ec;
}

// A case of the ledger's and the QA programme's comparisons: what it
// changes in a window that shows its first rows.
struct FirstRowsCase {
    const char* name;
    std::function<void(ArchiveWindow&)> change;
};

const FirstRowsCase kFirstRowsCases[] = {
    {"newest first", [](ArchiveWindow&) {}},
    {"instrument", [](ArchiveWindow& w) { w.InstrumentBox()->setCurrentIndex(3); w.ApplyFilterNow(); }},
    {"sort date", [](ArchiveWindow& w) { w.Table()->horizontalHeader()->setSortIndicator(kColDate, Qt::AscendingOrder); }},
    {"sort alcohol desc", [](ArchiveWindow& w) { w.Table()->horizontalHeader()->setSortIndicator(kColAlcohol, Qt::DescendingOrder); }},
};

// One side of a comparison: an archive, and what is set in the window
// before the case (a filter), nothing when empty.
struct Side {
    std::filesystem::path archive;
    std::function<void(ArchiveWindow&)> setUp;
};

ArchiveWindowOptions ComparisonOptions(const std::filesystem::path& settings) {
    ArchiveWindowOptions options;
    options.verifyOnOpen = false;
    options.pollMs = 0;
    options.settingsFile = settings;
    return options;
}

// One run of a case on a fresh window over a side: its first rows.
double OnceOn(ArchiveWindowOptions options, const Side& side, const FirstRowsCase& c) {
    options.archiveFile = side.archive;
    ArchiveWindow window(options);
    window.show();
    WaitFor([&] { return window.Model().IdAt(0).has_value() && window.Model().MatchCount().has_value(); });
    if (side.setUp) {
        side.setUp(window);
        window.ApplyFilterNow();
        WaitFor([&] { return window.Model().MatchCount().has_value() && window.Model().Settled(); });
    }
    return FirstRows(window, [&] {
        c.change(window);
        window.ApplyFilterNow();
    });
}

// 9 runs of each side, the two sides run alternately so that the machine's
// load weighs on both alike; their medians compared (a page of some 10 ms
// varies by a few ms from run to run, more than the best of a few runs can
// tell apart), the best beside them. The rise of b over a, in per cent.
double Compare(const ArchiveWindowOptions& options, const FirstRowsCase& c, const Side& a, const Side& b) {
    constexpr int kRuns = 9;
    std::vector<double> first, second;
    for (int run = 0; run < kRuns; ++run) {
        first.push_back(OnceOn(options, a, c));
        second.push_back(OnceOn(options, b, c));
    }
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    const double a50 = first[kRuns / 2], b50 = second[kRuns / 2];
    const double rise = a50 > 0 ? (b50 / a50 - 1) * 100 : 0;
    std::printf("  %-28s %6.1f ms / %6.1f ms  %+5.0f %%   (best %.1f / %.1f ms)\n", c.name, a50, b50, rise,
                first.front(), second.front());
    return rise;
}

// The first rows of each case over the archive without ledgers and with
// them; then the "not covered" filter against the same case without it.
bool LedgerFigures(const std::filesystem::path& file) {
    const std::filesystem::path copy = file.string() + "-ledger.sqlite";
    if (!MakeLedgerCopy(file, copy)) {
        std::printf("ledger: FAILED to make %s\n", copy.string().c_str());
        return false;
    }
    const ArchiveWindowOptions options =
        ComparisonOptions(std::filesystem::temp_directory_path() / "quillet-bench-settings.ini");
    const Side plain{file, {}};
    const Side notCovered{copy, [](ArchiveWindow& w) { w.NotCoveredBox()->setChecked(true); }};
    double worst = -100;
    std::printf("the ledger's cost (first rows, median of 9; without ledgers / with them: the Covered column):\n");
    for (const FirstRowsCase& c : kFirstRowsCases) worst = std::max(worst, Compare(options, c, plain, {copy, {}}));
    std::printf("Covered column: largest rise %.0f %% (goal < 20)\n", worst);
    worst = -100;
    std::printf("\"not covered\" (the archive without ledgers, no filter / with ledgers and the filter):\n");
    for (const FirstRowsCase& c : kFirstRowsCases) worst = std::max(worst, Compare(options, c, plain, notCovered));
    std::printf("not covered filter: largest rise %.0f %% (goal < 20)\n", worst);
    // How many "not covered" matches, against what the archive layer says.
    ArchiveStatus status;
    auto archive = Archive::Open(copy, OpenMode::ReadOnly, status);
    std::int64_t uncovered = -1;
    RecordFilter filter;
    filter.notCovered = true;
    if (!archive || !archive->Count(filter, uncovered).Ok() || uncovered <= 0) {
        std::printf("not covered: FAILED to count\n");
        return false;
    }
    std::printf("not covered: %lld records\n", static_cast<long long>(uncovered));
    return true;
}

// The QA column and the "QA problems" filter: the window over `records`
// records of 50 instruments without any ledger (today's listing) and over
// the same records with a full QA ledger (bench/archive/qa_ledger.h; both
// kept in the temporary folder), a check interval of 10 days set, first
// rows of each case compared; then each choice of the filter against the
// same case without it.
bool QaFigures(std::size_t records) {
    std::filesystem::path plainFile, ledgerFile;
    if (!KeptQaArchives(records, plainFile, ledgerFile)) {
        std::printf("QA: FAILED to make the archives\n");
        return false;
    }
    const std::filesystem::path settings = std::filesystem::temp_directory_path() /
                                           ("quillet-bench-qa-" + std::to_string(QCoreApplication::applicationPid()) +
                                            ".ini");
    std::ofstream(settings) << "[Quality]\nCheckIntervalDays=10\n";
    const ArchiveWindowOptions options = ComparisonOptions(settings);
    const Side plain{plainFile, {}};
    std::printf("the QA column over %zu records of %d instruments (first rows, median of 9; without a ledger / with "
                "the QA ledger):\n",
                records / kQaInstruments * kQaInstruments, kQaInstruments);
    double worst = -100;
    for (const FirstRowsCase& c : kFirstRowsCases) worst = std::max(worst, Compare(options, c, plain, {ledgerFile, {}}));
    std::printf("QA column: largest rise %.0f %% (goal < 20)\n", worst);
    // The filter's choices: any problem (item 1), then the reasons (ledger::QaReason + 2).
    struct Choice {
        const char* name;
        int item;
        ledger::QaReasons reasons;
    };
    const Choice choices[] = {
        {"any QA problem", 1, ledger::kEveryQaReason},
        {"failed-check", 2 + int(ledger::QaReason::FailedCheck), ledger::QaBit(ledger::QaReason::FailedCheck)},
        {"operator-not-certified", 2 + int(ledger::QaReason::OperatorNotCertified),
         ledger::QaBit(ledger::QaReason::OperatorNotCertified)},
    };
    bool ok = true;
    for (const Choice& choice : choices) {
        const Side filtered{ledgerFile, [&](ArchiveWindow& w) { w.QaBox()->setCurrentIndex(choice.item); }};
        std::printf("\"QA problems: %s\" (the archive without a ledger, no filter / with the QA ledger and the filter):\n",
                    choice.name);
        double rise = -100;
        for (const FirstRowsCase& c : kFirstRowsCases) rise = std::max(rise, Compare(options, c, plain, filtered));
        worst = std::max(worst, rise);
        ArchiveStatus status;
        auto archive = Archive::Open(ledgerFile, OpenMode::ReadOnly, status);
        RecordFilter filter;
        filter.qaProblems = choice.reasons;
        filter.quality.checkIntervalDays = 10;
        std::int64_t matched = -1;
        if (!archive || !archive->Count(filter, matched).Ok() || matched <= 0) {
            std::printf("  FAILED: the filter matches nothing\n");
            ok = false;
        } else {
            std::printf("  largest rise %.0f %%; %lld records match\n", rise, static_cast<long long>(matched));
        }
    }
    std::printf("QA column and filter: largest rise %.0f %% (goal < 20)\n", worst);
    std::filesystem::remove(settings);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::size_t records = 1000000;
    std::filesystem::path file = std::filesystem::temp_directory_path() / "quillet-bench-archive.sqlite";
    bool openpyxl = true;
    bool window = true;
    bool ledger = true;
    bool ledgerOnly = false;
    bool qaOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--records") && i + 1 < argc) records = std::stoul(argv[++i]);
        else if (!std::strcmp(argv[i], "--archive") && i + 1 < argc) file = argv[++i];
        else if (!std::strcmp(argv[i], "--no-openpyxl")) openpyxl = false;
        else if (!std::strcmp(argv[i], "--exports-only")) window = false;
        else if (!std::strcmp(argv[i], "--qa-only")) qaOnly = true;
        else if (!std::strcmp(argv[i], "--ledger-only")) {
            ledger = true;
            ledgerOnly = true;
        }
    }
    InitLanguagePaths();
    if (qaOnly) return QaFigures(records) ? 0 : 1;
    if (!MakeArchive(file, records)) return 1;
    std::int64_t total = 0;
    {
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
        if (!archive || !archive->Count({}, total).Ok() || total == 0) {
            std::fprintf(stderr, "cannot count the archive's records: %s\n", status.message.c_str());
            return 1;
        }
    }
    std::printf("archive: %s, %lld records, %.0f bytes a record\n", file.string().c_str(),
                static_cast<long long>(total),
                static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(total));
    const long baseKb = PeakKb();
    if (ledgerOnly) return LedgerFigures(file) ? 0 : 1;

    bool ok = !window || WindowFigures(file, baseKb);
    if (window && ledger) ok = LedgerFigures(file) && ok;
    if (window) ok = QaFigures(records) && ok;

    // Exports of every record.
    ArchiveStatus status;
    auto source = OpenLocalPageSource(file, OpenMode::ReadOnly, status);
    ExportTexts texts;
    for (std::size_t c = 0; c < kExportColumns; ++c) texts.titles[c] = u"Column " + std::u16string(1, char16_t(u'A' + c));
    texts.modes = LookupListingModeTexts();
    // Named by the process, so two runs at once do not share their files.
    const std::string stem = "quillet-bench-all-" + std::to_string(QCoreApplication::applicationPid());
    const auto csv = std::filesystem::temp_directory_path() / (stem + ".csv");
    auto began = Clock::now();
    ExportOutcome out = ExportRecords(*source, {.sort = SortKey::ArchiveOrder}, ExportFormat::Csv, csv, texts);
    const double csvMs = Ms(Clock::now() - began);
    const bool csvOk = out.ok && out.rows == total;
    if (csvOk) {
        const double mb = static_cast<double>(std::filesystem::file_size(csv)) / 1e6;
        std::printf("CSV: %lld rows, %.0f MB in %.2f s: %.0f MB/s (goal >= 100)\n", static_cast<long long>(out.rows),
                    mb, csvMs / 1000, mb / (csvMs / 1000));
    } else {
        std::printf("CSV: %lld rows of %lld: FAILED %s\n", static_cast<long long>(out.rows), static_cast<long long>(total),
                    out.message.c_str());
    }
    const auto xlsx = std::filesystem::temp_directory_path() / (stem + ".xlsx");
    began = Clock::now();
    out = ExportRecords(*source, {.sort = SortKey::ArchiveOrder}, ExportFormat::Xlsx, xlsx, texts);
    const double xlsxMs = Ms(Clock::now() - began);
    const bool xlsxOk = out.ok && out.rows == total;
    std::printf(".xlsx (libxlsxwriter, constant memory): %lld rows in %.1f s%s\n", static_cast<long long>(out.rows),
                xlsxMs / 1000, xlsxOk ? "" : " FAILED");
    ok = ok && csvOk && xlsxOk;
    // openpyxl reads the CSV: without a whole one there is nothing to compare.
    if (openpyxl && csvOk) {
        QProcess python;
        python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        python.start("/usr/bin/python3", {QStringLiteral(QUILLET_SOURCE_DIR "/bench/app/openpyxl_write.py"),
                                          QString::fromStdString(csv.string()),
                                          QString::fromStdString((xlsx.string() + ".openpyxl.xlsx"))});
        python.waitForFinished(-1);
        bool read = false;
        const double pySeconds = python.readAllStandardOutput().trimmed().toDouble(&read);
        const bool pyOk = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0 && read &&
                          pySeconds > 0;
        if (!pyOk) {
            std::printf("openpyxl write-only, same table: FAILED (exit %d)\n", python.exitCode());
            ok = false;
        } else if (!xlsxOk) {
            std::printf("openpyxl write-only, same table: %.1f s (no comparison: Quillet's export failed)\n",
                        pySeconds);
        } else {
            std::printf("openpyxl write-only, same table: %.1f s -> Quillet %.1f times faster (goal >= 5)\n",
                        pySeconds, pySeconds / (xlsxMs / 1000));
        }
        std::filesystem::remove(xlsx.string() + ".openpyxl.xlsx");
    }
    std::filesystem::remove(csv);
    std::filesystem::remove(xlsx);
    return ok ? 0 : 1;
}
