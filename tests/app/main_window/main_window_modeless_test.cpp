// The main window as the program runs it (RunMainWindow), downloading from a
// simulated instrument, and the archive window opened from it by the Archive
// button and by Ctrl+Shift+A: the archive window must take clicks and keys
// while the download goes on. Input goes through the windows as the window
// system delivers it, so a window blocked by a modal one drops it as it
// would drop a person's.
#include "app/archive_window/archive_table_model.h"
#include "app/archive_window/archive_window.h"
#include "app/main_window/main_dialog_template.h"
#include "app/program/application.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "tests/app/app_fixture.h"
#include "archive/archive.h"
#include "tests/support/temp_folder.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <QtTest>


using namespace quillet;
using namespace quillet::archive;

namespace {

constexpr std::size_t kDownloaded = 3000;  // at 50 a second: still coming in when the test ends

// A click at the middle of `widget`, delivered to its top-level window.
void Click(QWidget* widget, QPoint at = {}) {
    QWidget* top = widget->window();
    if (at.isNull()) at = widget->rect().center();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

// A click on the title of `column`.
void ClickTitle(QTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    Click(header->viewport(), at);
}

// Typed into whatever has the focus in `window`.
void Type(QWidget* window, const QString& text) {
    for (QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
}

QString RecordAt(ArchiveWindow& window, int row) {
    return window.Model().data(window.Model().index(row, kColRecord), Qt::DisplayRole).toString();
}

// The archive window takes a search typed into its box and a sort by a
// click on a column title.
void UseArchiveWindow(ArchiveWindow& window, const QString& search) {
    QTRY_VERIFY_WITH_TIMEOUT(window.Model().MatchCount().has_value(), 10000);
    Click(window.SearchBox());
    QTRY_COMPARE(window.focusWidget(), static_cast<QWidget*>(window.SearchBox()));
    Type(&window, search);
    QCOMPARE(window.SearchBox()->text(), search);
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().MatchCount().value_or(-1), 30, 5000);
    QTRY_COMPARE(RecordAt(window, 0), QStringLiteral("000030"));  // newest first

    ClickTitle(window.Table(), kColRecord);
    QCOMPARE(window.Table()->horizontalHeader()->sortIndicatorSection(), int(kColRecord));
    QTRY_COMPARE(RecordAt(window, 0), QStringLiteral("000001"));
    ClickTitle(window.Table(), kColRecord);  // a second click turns the order
    QTRY_COMPARE(RecordAt(window, 0), QStringLiteral("000030"));
}

}  // namespace

class MainWindowModelessTest : public QObject {
    Q_OBJECT
private slots:
    void archiveWindowTakesInputWhileTheMainWindowDownloads();
};

void MainWindowModelessTest::archiveWindowTakesInputWhileTheMainWindowDownloads() {
    test::ProgramFolder folder;
    folder.UseRealLanguages(std::filesystem::path(QUILLET_SOURCE_DIR) / "Lang");
    testing::TempFolder dir("quillet-modeless-");
    const auto file = dir.path() / "archive.sqlite";
    {
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
        QVERIFY2(archive, status.message.c_str());
        for (const char* id : {"AL000001", "BX000003"}) {
            std::int64_t download = 0, added = 0;
            QVERIFY(archive->BeginDownload(u"COM1", u"T", download).Ok());
            QVERIFY(archive->AddFrames(download, MakeSampleFrames(30, id), added).Ok());
        }
    }

    SimOptions simOptions;
    simOptions.identifier = "AL000123";
    simOptions.frames = MakeSampleFrames(kDownloaded, "AL000123");
    simOptions.delivery = Delivery::Whole;
    simOptions.pause = std::chrono::milliseconds(20);
    InstrumentSimulator sim(simOptions);
    std::string error;
    QVERIFY2(sim.Start(error), error.c_str());

    DialogOptions options;
    options.portOverrides = {sim.DevicePath()};
    options.startTimer = false;
    options.deviceFolder.clear();
    options.archiveFile = file;
    CQuilletDlg dialog(std::move(options));
    QVERIFY(dialog.IsConnected());

    bool played = false;
    QTimer::singleShot(0, &dialog, [&] {
        // Whatever happens below, the window closes and the loop ends.
        struct Close {
            CQuilletDlg& dialog;
            ~Close() { dialog.reject(); }
        } close{dialog};
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.OnRead();
        QTRY_VERIFY(dialog.Model().ShownRows() > 0);

        // The Archive button.
        Click(dialog.Control(IDC_ARCHIVE));
        QTRY_VERIFY(dialog.ArchiveView() && dialog.ArchiveView()->isVisible());
        UseArchiveWindow(*dialog.ArchiveView(), QStringLiteral("bx00"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(dialog.Model().ShownRows() < kDownloaded, "the download ended before the archive window was used");
        dialog.ArchiveView()->close();
        QTRY_VERIFY(!dialog.ArchiveView());

        // Ctrl+Shift+A on the main window.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(dialog.windowHandle(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(dialog.ArchiveView() && dialog.ArchiveView()->isVisible());
        UseArchiveWindow(*dialog.ArchiveView(), QStringLiteral("al000001"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(dialog.Model().ShownRows() < kDownloaded, "the download ended before the archive window was used");
        played = true;
    });
    QCOMPARE(RunMainWindow(dialog), 0);
    if (QTest::currentTestFailed()) return;
    QVERIFY(played);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.ArchiveView() || !dialog.ArchiveView()->isVisible());
}

QTEST_MAIN(MainWindowModelessTest)
#include "main_window_modeless_test.moc"
