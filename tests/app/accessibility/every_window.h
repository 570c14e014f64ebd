// every_window.h - the desk the accessibility tests open every window on:
// an archive of three instruments (one calibrated), a simulated instrument
// for the main window, a folder for what the windows write, and
// EveryWindow, which opens the main window, the archive window, its ledger
// and a ledger entry form, the Statistics window (counted) and Disclose,
// each shown and framed by the window manager.
#pragma once

#include "app/archive_window/archive_window.h"
#include "app/archive_window/disclose_dialog.h"
#include "app/archive_window/ledger_view.h"
#include "app/main_window/main_dialog.h"
#include "app/statistics_window/statistics_window.h"
#include "tests/app/window_fixture.h"
#include "tests/app/x_desktop.h"
#include "tools/instrument_sim.h"
#include "tools/sample_frames.h"

#include <QPointer>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

class AccessibilityDesk : public WindowFixture {
public:
    AccessibilityDesk() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-a11y-") {
        AddThreeInstruments(12);
        Calibrate(u"AL000001", 20240101, 20991231);
        std::filesystem::create_directories(out);
        SimOptions options;
        options.frames = MakeSampleFrames(8, "AL000123", 1);
        sim = std::make_unique<InstrumentSimulator>(options);
        started = sim->Start(error);
    }
    std::unique_ptr<CQuilletDlg> MainWindow() const {
        DialogOptions options;
        options.portOverrides = {sim->DevicePath()};
        options.archiveFile = file;
        options.deviceFolder.clear();
        return std::make_unique<CQuilletDlg>(options);
    }
    StatisticsWindowOptions StatisticsOptions() const {
        StatisticsWindowOptions o;
        o.archiveFile = file;
        o.settingsFile = dir / "config" / "quillet.ini";
        return o;
    }
    const std::filesystem::path out = dir / "out";
    std::unique_ptr<InstrumentSimulator> sim;
    std::string error;
    bool started = false;
};


// Every window of the program open at once, in the language in force;
// `ok` false (with what did not open in `failed`) when one did not.
struct EveryWindow {
    explicit EveryWindow(const AccessibilityDesk& desk)
        : main(desk.MainWindow()), archive(desk.ArchiveOptions()), statistics(desk.StatisticsOptions()) {
        main->show();
        archive.show();
        statistics.show();
        if (!Framed(main.get()) || !Framed(&archive) || !Framed(&statistics)) { Fail("a main window"); return; }
        if (!QTest::qWaitFor([&] { return archive.Model().Settled() && archive.Model().MatchCount() > 0; }, 10000))
            { Fail("the archive's records"); return; }
        ledger = archive.OpenLedger(QStringLiteral("AL000001"));
        if (!ledger || !Framed(ledger) || !QTest::qWaitFor([&] { return ledger->OverviewRead(); }, 10000))
            { Fail("the ledger"); return; }
        form = ledger->OnAdd(ledger::LedgerKind::Calibration);
        if (!form || !Framed(form)) { Fail("the ledger's entry form"); return; }
        if (!QTest::qWaitFor([&] { return !statistics.Counting(); }, 30000)) { Fail("the statistics' counting"); return; }
        disclose = std::make_unique<DiscloseDialog>(&archive, 2, 36, false,
                                                    QString::fromStdString((desk.out / "p.zip").string()));
        disclose->show();
        if (!Framed(disclose.get())) { Fail("Disclose"); return; }
        ok = true;
    }
    ~EveryWindow() {
        if (form) form->reject();
        if (ledger) ledger->close();
    }
    std::vector<QWidget*> Windows() { return {main.get(), &archive, ledger, form, &statistics, disclose.get()}; }

    std::unique_ptr<CQuilletDlg> main;
    ArchiveWindow archive;
    StatisticsWindow statistics;
    QPointer<LedgerView> ledger;    // gone when closed, where it deletes itself
    QPointer<LedgerEntryForm> form;
    std::unique_ptr<DiscloseDialog> disclose;
    bool ok = false;
    std::string failed;

private:
    void Fail(const char* what) { failed = std::string(what) + " did not open"; }
};

}  // namespace quillet::test
