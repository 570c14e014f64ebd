// The archive window beside another program on the same archive, as a desk
// works: the window is open, quillet-cli downloads from the instrument into
// the same archive and ends, details are entered in the window, and the
// window is closed and opened again. The details must reach the file at once
// (another program, tests/archive's sharing helper, reads them while the
// window is still open), and the
// reopened window must show them with their history. Both on its own
// (quillet --archive-window) and opened from the main window, which holds
// its archive writer's connection after a download of its own.
#include "app/archive_window/archive_table_model.h"
#include "app/archive_window/archive_window.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "tests/app/app_fixture.h"
#include "archive/archive.h"
#include "tests/support/temp_folder.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace quillet;
using namespace quillet::archive;

namespace {

// Runs `act` on the next modal dialog named `name` once it is up, from the
// event loop its exec() runs; a dialog that never comes fails the test by
// the caller's own check.
void WhenDialogShows(const QString& name, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != name) return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// The row of record `id` once the window lists it; -1 when it never does.
int RowOf(ArchiveWindow& window, std::int64_t id) {
    ArchiveTableModel& model = window.Model();
    int found = -1;
    (void)QTest::qWaitFor([&] {
        for (int row = 0; row < model.rowCount() && found < 0; ++row) {
            model.data(model.index(row, 0), Qt::DisplayRole);  // asks for the page
            if (model.IdAt(row) == id) found = row;
        }
        return found >= 0;
    }, 10000);
    return found;
}

// One simulated instrument of `count` records, started.
std::unique_ptr<InstrumentSimulator> StartInstrument(const char* identifier, std::size_t count) {
    SimOptions options;
    options.identifier = identifier;
    options.frames = MakeSampleFrames(count, identifier);
    options.delivery = Delivery::Chunked;
    auto sim = std::make_unique<InstrumentSimulator>(options);
    std::string error;
    if (!sim->Start(error)) {
        qWarning("no pseudo-terminal: %s", error.c_str());
        return nullptr;
    }
    return sim;
}

// Runs quillet-cli with `args` to its end, the event loop running meanwhile;
// its standard output, or a null string when it failed.
QString RunCli(const QStringList& args) {
    QProcess cli;
    cli.start(QStringLiteral(QUILLET_CLI), args);
    if (!cli.waitForStarted(10000)) return {};
    if (!QTest::qWaitFor([&] { return cli.state() == QProcess::NotRunning; }, 60000)) {
        cli.kill();
        cli.waitForFinished();
        return {};
    }
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        qWarning("quillet-cli %s: %s", qPrintable(args.join(' ')), cli.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(cli.readAllStandardOutput());
}

QString Cell(ArchiveWindow& window, std::int64_t id, int column) {
    const int row = RowOf(window, id);
    return row < 0 ? QStringLiteral("(not listed)")
                   : window.Model().data(window.Model().index(row, column), Qt::DisplayRole).toString();
}

// Selects the row of record `id`, as a click on it does.
void Select(ArchiveWindow& window, std::int64_t id) {
    const int row = RowOf(window, id);
    QVERIFY(row >= 0);
    window.Table()->selectRow(row);
    QCOMPARE(window.SelectedId(), std::optional<std::int64_t>(id));
}

// Enters `details` through the window's Details dialog for record `id`.
void EnterDetails(ArchiveWindow& window, std::int64_t id, const SubjectDetails& details) {
    Select(window, id);
    bool shown = false;
    WhenDialogShows(QStringLiteral("detailsDialog"), [&](QWidget* dialog) {
        shown = true;
        const auto edits = dialog->findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 5);
        for (int i = 0; i < 5; ++i) {
            SubjectDetails copy = details;
            edits[i]->setText(QString::fromStdU16String(*DetailsFieldOf(copy, i)));
        }
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    window.OnDetails();
    QVERIFY(shown);
}

// The rows of the History dialog of record `id`: field, old and new value.
QStringList HistoryRows(ArchiveWindow& window, std::int64_t id) {
    QStringList rows;
    Select(window, id);
    bool shown = false;
    WhenDialogShows(QStringLiteral("historyDialog"), [&](QWidget* dialog) {
        shown = true;
        auto* table = dialog->findChild<QTableWidget*>();
        for (int r = 0; table && r < table->rowCount(); ++r)
            rows << table->item(r, 2)->text() + QLatin1Char('|') + table->item(r, 3)->text() + QLatin1Char('|') +
                        table->item(r, 4)->text();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    window.OnHistory();
    if (!shown) rows << QStringLiteral("no History dialog");
    return rows;
}

}  // namespace

class ArchiveWindowSharingTest : public QObject {
    Q_OBJECT
private slots:
    void detailsSavedAfterACliDownloadReachTheFileAndSurviveReopening_data();
    void detailsSavedAfterACliDownloadReachTheFileAndSurviveReopening();
};

void ArchiveWindowSharingTest::detailsSavedAfterACliDownloadReachTheFileAndSurviveReopening_data() {
    QTest::addColumn<bool>("fromMainWindow");
    QTest::newRow("on its own") << false;
    QTest::newRow("from the main window after its download") << true;
}

void ArchiveWindowSharingTest::detailsSavedAfterACliDownloadReachTheFileAndSurviveReopening() {
    QFETCH(bool, fromMainWindow);
    test::ProgramFolder folder;
    folder.UseRealLanguages(std::filesystem::path(QUILLET_SOURCE_DIR) / "Lang");
    testing::TempFolder dir("quillet-sharing-");
    const auto file = dir.path() / "archive.sqlite";
    const QString fileArg = QString::fromStdString(file.string());
    {
        // An earlier download.
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
        QVERIFY2(archive, status.message.c_str());
        std::int64_t download = 0, added = 0;
        QVERIFY(archive->BeginDownload(u"COM1", u"DESK0001", download).Ok());
        QVERIFY(archive->AddFrames(download, MakeSampleFrames(5, "DESK0001"), added).Ok());
    }
    std::int64_t records = 5;

    // The main window downloads first: its writer keeps its connection.
    std::unique_ptr<InstrumentSimulator> desk;
    std::unique_ptr<CQuilletDlg> dialog;
    if (fromMainWindow) {
        desk = StartInstrument("DESK0002", 12);
        QVERIFY(desk);
        DialogOptions options;
        options.portOverrides = {desk->DevicePath()};
        options.startTimer = false;
        options.deviceFolder.clear();
        options.archiveFile = file;
        dialog = std::make_unique<CQuilletDlg>(options);
        dialog->show();
        QVERIFY(dialog->IsConnected());
        dialog->OnRead();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Model().ShownRows(), std::size_t{12}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Archive().Writer().Counts().committed, std::int64_t{12}, 10000);
        records += 12;
    }
    std::unique_ptr<ArchiveWindow> own;
    auto openWindow = [&]() -> ArchiveWindow* {
        if (dialog) {
            dialog->OnArchive();
            return dialog->ArchiveView();
        }
        ArchiveWindowOptions options;
        options.archiveFile = file;
        own = std::make_unique<ArchiveWindow>(options);
        own->show();
        return own.get();
    };
    auto closeWindow = [&](ArchiveWindow* window) {
        window->close();
        if (dialog) QTRY_VERIFY(!dialog->ArchiveView());  // deleted on close
        own.reset();
    };

    const SubjectDetails first{u"Jan Kowalski", u"ul. Długa 5", u"DK 7 km 12", u"WA 1234", u"KMP Warszawa"};
    SubjectDetails second = first;
    second.plate = u"WA 4321";
    std::int64_t cliRecord = 0;
    {
        ArchiveWindow* window = openWindow();
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(window->Model().MatchCount().value_or(0), records, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->LastVerify().has_value(), 10000);  // its check at opening
        // The person checks the archive once more (a connection of its own,
        // on a thread), as before any download.
        window->OnVerify();
        QTRY_VERIFY_WITH_TIMEOUT(window->LastVerify().has_value() && !window->VerifyRunning(), 10000);

        auto instrument = StartInstrument("CLI00001", 20);
        QVERIFY(instrument);
        const QString downloaded = RunCli({QStringLiteral("download"), QStringLiteral("--port"),
                                           QString::fromStdString(instrument->DevicePath()),
                                           QStringLiteral("--archive"), fileArg});
        QVERIFY2(!downloaded.isNull(), "quillet-cli download failed");
        records += 20;
        cliRecord = records;  // its last record, the newest in the archive

        // The window shows the new records, newest first.
        QTRY_COMPARE_WITH_TIMEOUT(window->Model().MatchCount().value_or(0), records, 10000);
        QCOMPARE(Cell(*window, cliRecord, kColInstrument), QStringLiteral("CLI00001"));
        EnterDetails(*window, cliRecord, first);
        EnterDetails(*window, cliRecord, second);
        QTRY_COMPARE(Cell(*window, cliRecord, kColPlate), QStringLiteral("WA 4321"));
        QCOMPARE(Cell(*window, cliRecord, kColName), QStringLiteral("Jan Kowalski"));

        // Another program reads them while the window is still open.
        QProcess show;
        show.start(QStringLiteral(ARCHIVE_SHARING_HELPER), {QStringLiteral("show"), fileArg});
        QVERIFY(show.waitForFinished(30000) && show.exitCode() == 0);
        const QString shown = QString::fromUtf8(show.readAllStandardOutput());
        QVERIFY2(shown.startsWith(QStringLiteral("records %1\n").arg(records)), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("CLI00001\t20\tJan Kowalski\tWA 4321\n")), qPrintable(shown));
        closeWindow(window);
    }

    ArchiveWindow* again = openWindow();
    QVERIFY(again);
    QTRY_COMPARE_WITH_TIMEOUT(again->Model().MatchCount().value_or(0), records, 10000);
    QCOMPARE(Cell(*again, cliRecord, kColName), QStringLiteral("Jan Kowalski"));
    QCOMPARE(Cell(*again, cliRecord, kColAddress), QStringLiteral("ul. Długa 5"));
    QCOMPARE(Cell(*again, cliRecord, kColPlate), QStringLiteral("WA 4321"));
    const QStringList history = HistoryRows(*again, cliRecord);
    QCOMPARE(history.size(), 6);  // five fields entered, then the plate changed
    QVERIFY2(history.contains(QStringLiteral("Vehicle plate|WA 1234|WA 4321")), qPrintable(history.join('\n')));
    QTRY_VERIFY_WITH_TIMEOUT(again->LastVerify().has_value(), 10000);
    QVERIFY(again->LastVerify()->intact);
    closeWindow(again);
    if (dialog) dialog->reject();
    dialog.reset();

    // With every window gone, the file holds it all.
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    QVERIFY2(archive, status.message.c_str());
    std::int64_t count = 0;
    QVERIFY(archive->Count({}, count).Ok());
    QCOMPARE(count, records);
    SubjectDetails stored;
    QVERIFY(archive->Details(cliRecord, stored).Ok());
    QVERIFY(stored == second);
    bool ok = false;
    std::string details;
    QVERIFY(archive->IntegrityCheck(ok, details).Ok());
    QVERIFY2(ok, details.c_str());
}

QTEST_MAIN(ArchiveWindowSharingTest)
#include "archive_window_sharing_test.moc"
