// window_burst_bench - how the window bears a download of 10,000 records sent
// as fast as the line takes them.
//
//   QT_QPA_PLATFORM=offscreen build/bin/window_burst_bench [records] [runs]
//
// Prints, per run: whether every record arrived, was listed and was archived,
// the longest stall of the user-interface thread while the download ran (the
// largest gap between the ticks of a 1 ms timer; goal: below 50 ms), the time
// from the simulator's last byte to the last row shown, and how many row
// insertions the arrivals were coalesced into.
//
// Each run archives into a new, empty archive of its own, so that every run
// does the same work; the benchmark's settings and data folders are
// temporary (XDG_CONFIG_HOME, XDG_DATA_HOME), never the user's own.
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "archive/archive.h"
#include "lang/language.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <time.h>

using namespace quillet;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d);

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Times the paint events of one widget (BENCH_TRACE only).
struct PaintTimer : QObject {
    Clock::time_point began;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) began = Clock::now();
        return false;
    }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The records the run's archive holds once the window has closed.
std::int64_t Archived(const std::filesystem::path& file) {
    archive::ArchiveStatus status;
    auto a = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
    std::int64_t n = -1;
    if (a) a->Count({}, n);
    return n;
}

bool RunOnce(std::size_t records, const std::filesystem::path& archiveFile) {
    SimOptions options;
    options.frames = MakeSampleFrames(records, options.identifier);
    options.delivery = Delivery::Burst;
    InstrumentSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", error.c_str());
        return false;
    }

    DialogOptions dialogOptions;
    dialogOptions.portOverrides = {sim.DevicePath()};
    dialogOptions.archiveFile = archiveFile;
    auto owned = std::make_unique<CQuilletDlg>(dialogOptions);
    CQuilletDlg& dialog = *owned;
    dialog.show();
    if (!dialog.IsConnected()) {
        std::fprintf(stderr, "the window did not find the simulated instrument\n");
        return false;
    }
    QApplication::processEvents();

    std::size_t insertions = 0;
    QObject::connect(&dialog.Model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    Clock::time_point insertStart;
    QObject::connect(&dialog.Model(), &QAbstractItemModel::rowsAboutToBeInserted,
                     [&] { insertStart = Clock::now(); });
    QObject::connect(&dialog.Model(), &QAbstractItemModel::rowsInserted, [&] {
        if (getenv("BENCH_TRACE")) std::printf("  insert took %.2f ms\n", Ms(Clock::now() - insertStart));
    });

    // The probe: a 1 ms timer whose ticks the busy UI thread would delay.
    Clock::time_point start = Clock::now();
    double lastCpu = ThreadCpuMs();
    Clock::time_point lastTick = start;
    Clock::duration longestStall{};
    Clock::time_point lastRowShown{};
    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longestStall = std::max(longestStall, now - lastTick);
        const double cpu = ThreadCpuMs();
        if (getenv("BENCH_TRACE") && now - lastTick > std::chrono::milliseconds(10))
            std::printf("  gap %.1f ms (UI thread on the CPU %.1f ms of it) at %.1f ms, rows %zu\n",
                        Ms(now - lastTick), cpu - lastCpu, Ms(now - start), dialog.Model().ShownRows());
        lastCpu = cpu;
        lastTick = now;
    });
    QObject::connect(&dialog.Model(), &QAbstractItemModel::rowsInserted, [&] {
        if (dialog.Model().ShownRows() == records) {
            lastRowShown = Clock::now();
            loop.quit();
        }
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);

    std::atomic<Clock::time_point::rep> lastByte{0};
    start = Clock::now();
    probe.start();
    lastTick = Clock::now();
    PaintTimer paintTimer;
    if (getenv("BENCH_TRACE")) dialog.List()->viewport()->installEventFilter(&paintTimer);
    dialog.OnRead();
    std::thread waiter([&] {
        if (sim.WaitUntilSent(std::chrono::seconds(60)))
            lastByte.store(Clock::now().time_since_epoch().count());
    });
    giveUp.start(60000);
    loop.exec();
    probe.stop();
    waiter.join();

    if (getenv("BENCH_TRACE")) {
        for (int i = 0; i < 3; ++i) {
            const Clock::time_point t = Clock::now();
            dialog.repaint();
            std::printf("  window repaint %.2f ms\n", Ms(Clock::now() - t));
        }
    }
    const std::size_t shown = dialog.Model().ShownRows();
    const bool listed = shown == records && dialog.Port().RecordCount() == records;
    owned.reset();  // closing the window commits what the writer holds
    const std::int64_t archived = Archived(archiveFile);
    const bool complete = listed && archived == static_cast<std::int64_t>(records);
    const Clock::time_point sent{Clock::duration(lastByte.load())};
    std::printf("records %zu/%zu listed, %lld archived %s | download %.1f ms | longest UI stall %.1f ms | "
                "last byte -> last row %.1f ms | row insertions %zu\n",
                shown, records, static_cast<long long>(archived), complete ? "(all)" : "(INCOMPLETE)",
                Ms(lastRowShown - start), Ms(longestStall), lastByte.load() ? Ms(lastRowShown - sent) : -1.0,
                insertions);
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and archives of the benchmark's own, removed at the end.
    char pattern[] = "/tmp/quillet-window-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    QApplication app(argc, argv);
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    InitLanguagePaths();  // the Lang/ folder beside this program
    bool ok = records > 0 && runs > 0;
    for (int run = 0; run < runs; ++run)
        ok = RunOnce(records, folder / ("run-" + std::to_string(run + 1)) / "archive.sqlite") && ok;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok ? 0 : 1;
}
