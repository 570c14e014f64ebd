// The window with a simulated instrument on a pseudo-terminal: connecting,
// downloading into the list, the button timer around a download, a lost link,
// reconnecting mid-download, switching the language, exporting and printing's
// selection check.
#include "app/archive_window/archive_window.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "archive/archive.h"
#include "archive/side_file.h"
#include "app/main_window/list_view_source.h"
#include "app/main_window/main_dialog_template.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "app/main_window/status_label.h"
#include "device/frame.h"
#include "device/record_cells.h"
#include "tests/app/app_fixture.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QLineEdit>
#include <QTimer>
#include <QProcess>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QDialog>
#include <QStandardPaths>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace quillet;
using quillet::test::ProgramFolder;

namespace {

constexpr const char* kIdentifier = "AL000123";
const TestModeTexts kEnglishModes{u"Active", u"Passive", u"Resufe"};
const TestModeTexts kGermanModes{u"Aktiv", u"Passiv", u"Resufe"};

// One simulated instrument, the language files and a window connected to it
// (or not), with a clock the test moves by hand.
struct Bench {
    explicit Bench(std::size_t records, Delivery delivery = Delivery::Burst,
                   std::chrono::microseconds pause = {}, bool controlBytes = false) {
        folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
        folder.Write("German.lang", quillet::test::kGermanFixture);
        SimOptions options;
        options.identifier = kIdentifier;
        options.frames = controlBytes ? MakeControlByteFrames(records, kIdentifier)
                                      : MakeSampleFrames(records, kIdentifier);
        options.delivery = delivery;
        options.pause = pause;
        frames = options.frames;
        sim = std::make_unique<InstrumentSimulator>(options);
        std::string error;
        started = sim->Start(error);
    }
    void OpenWindow(std::vector<std::string> ports = {}, std::filesystem::path deviceFolder = {}) {
        DialogOptions options;
        options.deviceFolder = deviceFolder;
        options.arrivalSettleMs = 100;
        options.portOverrides = ports.empty() ? std::vector<std::string>{sim->DevicePath()} : ports;
        options.tickCount = [this] { return now; };
        options.startTimer = false;
        options.archiveFile = archiveFile;
        options.archiveBusyTimeout = busyTimeout;
        options.archiveClock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(archiveMs.load()));
        };
        dialog = std::make_unique<CQuilletDlg>(options);
    }
    // Reads and waits until every record is listed.
    bool Download() {
        dialog->OnRead();
        return QTest::qWaitFor([&] { return dialog->Model().ShownRows() == frames.size(); }, 10000);
    }
    Record Expected(std::size_t i, const TestModeTexts& modes) const {
        return DecodeFrame(std::span<const std::uint8_t, FRAME_SIZE>(frames[i]), modes);
    }
    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(dialog->Control(id)); }
    std::array<bool, 3> Buttons() const {
        return {Button(IDC_READ)->isEnabled(), Button(IDC_EXPORT)->isEnabled(),
                Button(IDC_PRINT)->isEnabled()};
    }

    ProgramFolder folder;
    std::filesystem::path archiveFile = folder.LangFolder().parent_path() / "archive.sqlite";
    std::vector<FrameBytes> frames;
    std::unique_ptr<InstrumentSimulator> sim;
    bool started = false;
    std::uint32_t now = 1000;
    // The archive's clock: it stands still unless a test moves it.
    std::atomic<std::int64_t> archiveMs{1000000};
    std::optional<std::chrono::milliseconds> busyTimeout;
    std::unique_ptr<CQuilletDlg> dialog;
};

// The archive line's texts, added to the test's English.
constexpr std::string_view kArchiveLineTexts =
    "AR_BUSY=Archive busy: %1 records waiting\n"
    "AR_FAILING=Not archived yet: %1 records waiting\n"
    "AR_FAILED=%1\\n\\nThey wait.\n"
    "AR_RECEIPT_LINK=Receipt %1\n"
    "AR_TAKEN_IN=%1 records set aside earlier were taken into the archive\n"
    "AR_RECEIPT_DOWNLOAD=Download %1 of instrument %2, ended %3 (UTC)\n"
    "AR_RECEIPT_COUNTS=Records received: %1, new in the archive: %2\n"
    "AR_RECEIPT_NUMBERS=Record numbers: %1 to %2\n"
    "AR_RECEIPT_ARCHIVE=Archive: %1\n"
    "AR_RECEIPT_HEAD=Head: %1\n"
    "AR_RECEIPT_TREE=Tree head: %1\n"
    "AR_RECEIPT_SHORT=Tree head to copy by hand: %1\n"
    "AR_RECEIPT_GAPS=New gaps in the record numbers: %1\n"
    "AR_SAID_RECEIVED=%1 record received|%1 records received\n"
    "AR_SAID_NEW=%1 new\n"
    "AR_SAID_GAPS=%1 record number missing: %2|%1 record numbers missing: %2\n"
    "AR_SAID=%1, %2\n"
    "AR_SAID_WITH_GAPS=%1, %2; %3\n";

void UseArchiveLineTexts(Bench& bench) {
    bench.folder.UseLanguage("English.lang", std::string(quillet::test::kEnglishFixture) + std::string(kArchiveLineTexts));
}

// Runs `act` once the next modal dialog is up, on the event loop, for as
// long as the returned watch lives.
template <typename Act>
std::unique_ptr<QTimer> WhenModalShows(Act act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [timer = timer.get(), act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            act(modal);
        }
    });
    timer->start();
    return timer;
}

// Plays a person through a row of modal dialogs: each step names the kind
// of dialog it expects and acts on it (a file dialog may need the same act
// again while it loads its folder). A step whose kind shows up next takes
// over; anything unexpected, or a script run too long, is closed, so that
// the test fails instead of hanging.
struct ModalStep {
    const QMetaObject* kind;
    std::function<void(QWidget*)> act;
};
class ModalScript {
public:
    explicit ModalScript(std::vector<ModalStep> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    std::size_t StepsReached() const { return m_step; }
    std::vector<QString> seen;  // the class of each new dialog, in order

private:
    void Tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (++m_ticks > 1000) {
            modal->close();
            return;
        }
        if (modal != m_last) seen.push_back(QString::fromLatin1(modal->metaObject()->className()));
        m_last = modal;
        if (m_step < m_steps.size() && modal->metaObject()->inherits(m_steps[m_step].kind)) {
            m_steps[m_step].act(modal);
            return;
        }
        if (m_step + 1 < m_steps.size() && modal->metaObject()->inherits(m_steps[m_step + 1].kind)) {
            ++m_step;
            m_steps[m_step].act(modal);
            return;
        }
        modal->close();
    }
    std::vector<ModalStep> m_steps;
    std::size_t m_step = 0;
    int m_ticks = 0;
    QWidget* m_last = nullptr;
    QTimer m_timer;
};

// Types `name` into a file dialog and accepts it.
void ChooseFile(QWidget* modal, const QString& name) {
    auto* dialog = static_cast<QFileDialog*>(modal);
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(name);
    else
        dialog->selectFile(name);
    static_cast<QDialog*>(dialog)->accept();
}

}  // namespace

class DownloadTest : public QObject {
    Q_OBJECT
private slots:
    void startupConnectsAndShowsTheIdentifierInGreen();
    void readListsEveryRecordWithItsTexts();
    void everyDeliveryListsControlByteFramesExactly();
    void rowsAreStripedAndTheReadingIsDarkBlue();
    void buttonsFollowTheTimerDuringAndAfterADownload();
    void lostLinkKeepsRecordsAndDisablesRead();
    void connectDuringADownloadKeepsTheRowsReceived();
    void switchingToGermanRelabelsAndKeepsEarlierRecords();
    void detailsSayWhyEachPortFailedAndWhatToDo();
    void pluggingInASerialDeviceConnectsByItself();
    void languageSwitchKeepsTheListWhereItWas();
    void readOnlySharedSettingSendsTheChoiceToTheUser();
    void unsavableChoiceIsToldOnceAndKeepsTheLanguage();
    void exportNeedsRowsAndWritesWhatTheListShows();
    void exportDialogOffersTheDefaultName();
    void exportStartsInDocumentsThenWhereTheLastExportWent();
    void exportAsksBeforeReplacingTheNameWithItsExtension();
    void printWithoutASelectionDoesNothing();
    void escapeClosesTheWindowAndThePort();
    void everyRecordIsArchivedOnArrival();
    void anArchiveThatCannotBeWrittenIsShownForEachDownloadAndTheListStillFills();
    void aDownloadEndsWithItsReceiptOnTheArchiveLine();
    void aBusyArchiveIsShownWhileTheRecordsWaitThenEveryOneIsArchived();
    void aWindowClosedWhileRecordsWaitSetsThemAsideForTheNextWindow();
    void theCalibrationLineSaysTodaysStateAndOpensTheLedger();
};

void DownloadTest::startupConnectsAndShowsTheIdentifierInGreen() {
    Bench bench(0);
    QVERIFY(bench.started);
    // A port that does not exist first: it is skipped, the simulator found.
    bench.OpenWindow({quillet::test::kNoSuchPort, bench.sim->DevicePath()});
    QVERIFY(bench.dialog->IsConnected());
    QCOMPARE(bench.dialog->DeviceText(), std::u16string(u"AL000123"));
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("Connected: AL000123"));
    QCOMPARE(bench.dialog->Status()->m_crText, QColor(0, 128, 0));
    QCOMPARE(bench.dialog->Status()->m_nFormat, 0u);
    QVERIFY(bench.dialog->Port().IsReaderRunning());
    QCOMPARE(bench.sim->ProbesAnswered(), std::size_t{1});
}

void DownloadTest::readListsEveryRecordWithItsTexts() {
    Bench bench(120, Delivery::Noisy);
    QVERIFY(bench.started);
    bench.OpenWindow();
    bench.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.dialog.get()));
    QVERIFY(bench.Download());
    const RecordListModel& model = bench.dialog->Model();
    // The view has followed the download to its newest rows.
    QTableView* list = bench.dialog->List();
    QTRY_VERIFY(list->viewport()->rect().intersects(list->visualRect(model.index(119, 0))));
    QVERIFY(list->rowAt(0) > 0);
    QCOMPARE(model.rowCount(), 120);
    QCOMPARE(model.columnCount(), 14);
    QCOMPARE(model.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Reading"));
    for (std::size_t row = 0; row < 120; ++row) {
        const Record expected = bench.Expected(row, kEnglishModes);
        for (int column = 0; column < 14; ++column)
            QCOMPARE(model.data(model.index(static_cast<int>(row), column)).toString(),
                     QString::fromStdU16String(RecordCellText(expected, row, column)));
    }
    // Spot checks of the rule itself: the running number, the mode texts,
    // and the columns that stay empty although the record has a licence.
    QCOMPARE(model.CellText(0, 0), QStringLiteral("1"));
    QCOMPARE(model.CellText(9, 0), QStringLiteral("10"));
    QCOMPARE(model.CellText(0, 5), QStringLiteral("Passive"));  // sample 1: mode byte 1
    QCOMPARE(model.CellText(1, 5), QStringLiteral("Resufe"));   // sample 2: mode byte 2
    QCOMPARE(model.CellText(2, 5), QStringLiteral("Active"));   // sample 3: mode byte 0
    QVERIFY(!bench.dialog->Port().RecordAt(0)->strLicense.empty());
    QCOMPARE(model.CellText(0, 9), QString());
    QCOMPARE(model.CellText(120, 1), QString());  // no record: no text
    QCOMPARE(bench.sim->ReadRequests(), std::size_t{1});
}

// The simulator leaves the line as a new terminal has it (XON/XOFF, CR/LF
// mapping, echo); records made of exactly those bytes must still be listed
// as sent, whichever way they come.
void DownloadTest::everyDeliveryListsControlByteFramesExactly() {
    for (const Delivery delivery : {Delivery::Whole, Delivery::Chunked, Delivery::Noisy, Delivery::Burst}) {
        Bench bench(80, delivery, {}, true);
        QVERIFY(bench.started);
        bench.OpenWindow();
        QVERIFY2(bench.Download(), "not every record was listed");
        QVERIFY(bench.sim->WaitUntilSent(std::chrono::seconds(5)));
        QTest::qWait(30);  // anything extra would be listed by now
        const RecordListModel& model = bench.dialog->Model();
        QCOMPARE(model.rowCount(), 80);
        for (std::size_t row = 0; row < 80; ++row) {
            const Record expected = bench.Expected(row, kEnglishModes);
            for (int column = 0; column < 14; ++column)
                QCOMPARE(model.data(model.index(static_cast<int>(row), column)).toString(),
                         QString::fromStdU16String(RecordCellText(expected, row, column)));
        }
    }
}

void DownloadTest::rowsAreStripedAndTheReadingIsDarkBlue() {
    Bench bench(6);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    const RecordListModel& model = bench.dialog->Model();
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 14; ++column) {
            const QModelIndex index = model.index(row, column);
            QCOMPARE(index.data(Qt::BackgroundRole).value<QColor>(),
                     row % 2 == 0 ? QColor(240, 240, 240) : QColor(255, 255, 255));
            QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>(),
                     column == 6 ? QColor(0, 0, 192) : QColor(0, 0, 0));
        }

    // And the view paints them so: the middle of the running-number cell
    // (its short text sits at the left) of the first two rows.
    bench.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.dialog.get()));
    QTableView* list = bench.dialog->List();
    const QImage image = list->viewport()->grab().toImage();
    const QRect cell0 = list->visualRect(model.index(0, 0));
    const QRect cell1 = list->visualRect(model.index(1, 0));
    QCOMPARE(image.pixelColor(cell0.center()), QColor(240, 240, 240));
    QCOMPARE(image.pixelColor(cell1.center()), QColor(255, 255, 255));
    QVERIFY(list->showGrid());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
}

void DownloadTest::buttonsFollowTheTimerDuringAndAfterADownload() {
    Bench bench(40, Delivery::Whole, std::chrono::milliseconds(2));
    QVERIFY(bench.started);
    bench.OpenWindow();
    using Buttons = std::array<bool, 3>;  // read, export, print

    bench.now += 5000;
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (Buttons{true, false, false}));  // connected, empty

    bench.dialog->OnRead();
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Model().ShownRows() > 0; }, 5000));
    QCOMPARE(bench.dialog->LastArrival(), bench.now);
    bench.dialog->OnTimer();  // records arriving at this very tick
    QCOMPARE(bench.Buttons(), (Buttons{false, false, false}));

    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Model().ShownRows() == 40; }, 5000));
    bench.now += 199;
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (Buttons{false, false, false}));
    bench.now += 1;
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (Buttons{true, true, false}));

    // Print follows the selection, at the next tick.
    bench.dialog->List()->selectRow(3);
    QCOMPARE(bench.dialog->SelectedRow(), std::optional<std::size_t>(3));
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (Buttons{true, true, true}));
    bench.dialog->List()->clearSelection();
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (Buttons{true, true, false}));
    // The current index alone is no selection.
    QVERIFY(bench.dialog->List()->currentIndex().isValid());
    QCOMPARE(bench.dialog->SelectedRow(), std::nullopt);
}

void DownloadTest::lostLinkKeepsRecordsAndDisablesRead() {
    Bench bench(10);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());

    bench.sim->Hangup();
    QVERIFY(QTest::qWaitFor([&] { return !bench.dialog->IsConnected(); }, 5000));
    // Not "No instrument found": the link went, and the records stayed.
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("Link lost: 10 records kept"));
    QCOMPARE(bench.dialog->Status()->m_crText, QColor(128, 0, 0));
    QVERIFY(!bench.dialog->DetailsLink()->isHidden());
    QCOMPARE(bench.dialog->DetailsText(),
             QStringLiteral("COM1 (%1): lost").arg(QString::fromStdString(bench.sim->DevicePath())));
    QCOMPARE(bench.dialog->Model().ShownRows(), std::size_t{10});
    QCOMPARE(bench.dialog->Port().RecordCount(), std::size_t{10});

    // Read while not connected changes nothing.
    bench.dialog->OnRead();
    QCOMPARE(bench.dialog->Model().ShownRows(), std::size_t{10});
    QCOMPARE(bench.dialog->Port().RecordCount(), std::size_t{10});
    bench.now += 1000;
    bench.dialog->OnTimer();
    QCOMPARE(bench.Buttons(), (std::array<bool, 3>{false, true, false}));
}

void DownloadTest::connectDuringADownloadKeepsTheRowsReceived() {
    Bench bench(400, Delivery::Whole, std::chrono::milliseconds(3));
    QVERIFY(bench.started);
    bench.OpenWindow();
    bench.dialog->OnRead();
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Model().ShownRows() >= 20; }, 5000));

    bench.dialog->OnConnect();  // stops the reader mid-download, probes again
    QVERIFY(bench.dialog->IsConnected());
    QCoreApplication::processEvents();  // arrivals queued before the reconnect
    const std::size_t shown = bench.dialog->Model().ShownRows();
    QVERIFY(shown >= 20);
    QVERIFY(shown < 400);
    QCOMPARE(shown, bench.dialog->Port().RecordCount());
    for (std::size_t row = 0; row < shown; ++row)
        QCOMPARE(bench.dialog->Model().CellText(row, 2),
                 QString::fromStdU16String(bench.Expected(row, kEnglishModes).strRecordID));
}

void DownloadTest::switchingToGermanRelabelsAndKeepsEarlierRecords() {
    Bench bench(9);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());

    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QVERIFY(bench.folder.Read("Setting.lang").find("German.lang") != std::string::npos);
    QCOMPARE(bench.dialog->windowTitle(), QStringLiteral("Quillet Testfenster"));
    QCOMPARE(bench.Button(IDC_READ)->text(), QStringLiteral("Auslesen"));
    QCOMPARE(bench.Button(IDC_CONNECT)->text(), QString::fromUtf8("Gerät verbinden"));
    QCOMPARE(bench.dialog->Model().columnCount(), 14);  // replaced, not added
    QCOMPARE(bench.dialog->Model().headerData(6, Qt::Horizontal).toString(),
             QStringLiteral("Messwert"));
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("Verbunden: AL000123"));
    QCOMPARE(bench.dialog->Status()->m_crText, QColor(0, 128, 0));
    QCOMPARE(bench.dialog->Status()->m_nFormat, 4u);
    // The records held are listed again under the new titles, with the
    // test-mode texts they were decoded with.
    QCOMPARE(bench.dialog->Model().ShownRows(), std::size_t{9});
    QCOMPARE(bench.dialog->Port().RecordCount(), std::size_t{9});
    for (std::size_t i = 0; i < 9; ++i)
        QCOMPARE(bench.dialog->Port().RecordAt(i)->strTestMode,
                 bench.Expected(i, kEnglishModes).strTestMode);
    QCOMPARE(bench.dialog->Port().GetTestModeTexts(), kGermanModes);

    QVERIFY(bench.Download());
    for (std::size_t i = 0; i < 9; ++i)
        QCOMPARE(bench.dialog->Model().CellText(i, 5),
                 QString::fromStdU16String(bench.Expected(i, kGermanModes).strTestMode));
    QCOMPARE(bench.dialog->Model().CellText(0, 5), QStringLiteral("Passiv"));

    // Not connected, the German failure text in dark red.
    bench.sim->Hangup();
    QVERIFY(QTest::qWaitFor([&] { return !bench.dialog->IsConnected(); }, 5000));
    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QCOMPARE(bench.dialog->Status()->text(), QString::fromUtf8("Verbindung verloren: 9 behalten"));
    QCOMPARE(bench.dialog->Status()->m_crText, QColor(128, 0, 0));
    QVERIFY(bench.dialog->DetailsLink()->text().contains(QStringLiteral("Einzelheiten")));
}

void DownloadTest::detailsSayWhyEachPortFailedAndWhatToDo() {
    Bench bench(0);
    QVERIFY(bench.started);
    SimOptions quiet;
    quiet.answerProbe = false;
    InstrumentSimulator silent(quiet);
    std::string error;
    QVERIFY(silent.Start(error));
    // Another program holds the simulator's port, as minicom would.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl, sys, time\n"
                                 "port = open(sys.argv[1], 'rb+', buffering=0)\n"
                                 "fcntl.flock(port, fcntl.LOCK_EX)\n"
                                 "print('held', flush=True)\n"
                                 "time.sleep(30)\n"),
                  QString::fromStdString(bench.sim->DevicePath())});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(5000));

    bench.OpenWindow({quillet::test::kNoSuchPort, bench.sim->DevicePath(), silent.DevicePath()});
    QVERIFY(!bench.dialog->IsConnected());
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("No instrument found"));  // kept as it was
    QVERIFY(!bench.dialog->DetailsLink()->isHidden());
    const QStringList paragraphs = bench.dialog->DetailsText().split(QStringLiteral("\n\n"));
    QCOMPARE(paragraphs.size(), 3);
    QCOMPARE(paragraphs[0], QStringLiteral("COM1 (%1): absent").arg(quillet::test::kNoSuchPort));
    QVERIFY2(QRegularExpression(QStringLiteral("^COM2 \\(.+\\): busy: python3 \\(\\d+\\)$"))
                 .match(paragraphs[1]).hasMatch(),
             qPrintable(paragraphs[1]));
    QCOMPARE(paragraphs[2], QStringLiteral("COM3 (%1): silent: switch the instrument on")
                                .arg(QString::fromStdString(silent.DevicePath())));
    holder.kill();
    holder.waitForFinished();

    // The box the link opens shows the same text.
    QString shown;
    const auto watch = WhenModalShows([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) shown = box->text();
        modal->close();
    });
    emit bench.dialog->DetailsLink()->linkActivated(QStringLiteral("details"));
    QCOMPARE(shown, bench.dialog->DetailsText());

    // No port at all, and a port the user may not open (root cannot be
    // refused, so this one is told from a report).
    QCOMPARE(ConnectDetailsText({}), QStringLiteral("Plug in the adapter."));
    PortReport denied;
    denied.port = {1, "/dev/ttyUSB0"};
    denied.failure = PortFailure::NoPermission;
    QCOMPARE(ConnectDetailsText({denied}),
             QStringLiteral("COM1 (/dev/ttyUSB0): sudo usermod -aG dialout $USER, then log in again"));

    // Connected: no Details.
    bench.dialog->OnConnect();
    QVERIFY(bench.dialog->IsConnected());
    QVERIFY(bench.dialog->DetailsLink()->isHidden());
}

// A stand-in /dev: the adapter "appears" as ttyUSB0, a link to the
// simulator's pseudo-terminal, which the window was told to probe.
void DownloadTest::pluggingInASerialDeviceConnectsByItself() {
    Bench bench(0);
    QVERIFY(bench.started);
    const auto dev = bench.folder.Home() / "dev";
    std::filesystem::create_directories(dev);
    bench.OpenWindow({(dev / "ttyUSB0").string()}, dev);
    QVERIFY(!bench.dialog->IsConnected());

    std::ofstream(dev / "kmsg-not-a-port");  // not a serial device: nothing happens
    QTest::qWait(300);
    QVERIFY(!bench.dialog->IsConnected());
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("No instrument found"));

    std::filesystem::create_symlink(bench.sim->DevicePath(), dev / "ttyUSB0");
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->IsConnected(); }, 5000));
    QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("Connected: AL000123"));
    QCOMPARE(bench.dialog->Status()->m_crText, QColor(0, 128, 0));
    QVERIFY(bench.dialog->DetailsLink()->isHidden());
}

void DownloadTest::languageSwitchKeepsTheListWhereItWas() {
    Bench bench(120);
    QVERIFY(bench.started);
    bench.OpenWindow();
    bench.dialog->resize(800, 560);
    QVERIFY(bench.Download());
    QScrollBar* bar = bench.dialog->List()->verticalScrollBar();
    bench.dialog->List()->ScrollRows(-100000);
    bench.dialog->List()->ScrollRows(37);
    const int position = bar->value();
    QVERIFY(position > 0);
    bench.dialog->List()->selectRow(41);
    bench.now += 1000;  // the download is long over

    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QCOMPARE(bench.dialog->Model().headerData(6, Qt::Horizontal).toString(), QStringLiteral("Messwert"));
    QCOMPARE(bench.dialog->Model().ShownRows(), std::size_t{120});
    QCOMPARE(bar->value(), position);
    QCOMPARE(bench.dialog->SelectedRow(), std::optional<std::size_t>(41));
    // Export and Print work at once, without waiting for a tick or a Read.
    QCOMPARE(bench.Buttons(), (std::array<bool, 3>{true, true, true}));
    QCOMPARE(bench.dialog->Model().CellText(119, 0), QStringLiteral("120"));
}

// The Setting.lang beside the language files cannot be written (an
// installed program): the choice goes to the user's own, and is in force.
void DownloadTest::readOnlySharedSettingSendsTheChoiceToTheUser() {
    Bench bench(0);
    bench.OpenWindow();
    const auto setting = bench.folder.LangFolder() / "Setting.lang";
    QCOMPARE(::chmod(setting.c_str(), 0444), 0);  // refused even for root
    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QVERIFY(bench.folder.Read("Setting.lang").find("English.lang") != std::string::npos);
    std::ifstream user(bench.folder.UserSetting());
    const std::string text((std::istreambuf_iterator<char>(user)), std::istreambuf_iterator<char>());
    QVERIFY2(text.find("Language=German.lang") != std::string::npos, text.c_str());
    QCOMPARE(bench.Button(IDC_READ)->text(), QStringLiteral("Auslesen"));
}

// Neither file can be written: the language in force stays, and the user
// is told why - once, not at every attempt.
void DownloadTest::unsavableChoiceIsToldOnceAndKeepsTheLanguage() {
    Bench bench(0);
    bench.folder.Write("Polish.lang", "[String]\nIDD102_1001=Odczyt\nGD_NO=Lp.\n"
                                      "MSG_LANG_NOT_SAVED=Nie zapisano. %1\n"
                                      "TIP_CON_OK=\"Po\xC5\x82\xC4\x85" "czono: \"\n");
    bench.folder.UseLanguage("Polish.lang", bench.folder.Read("Polish.lang"));
    bench.OpenWindow();
    QCOMPARE(bench.Button(IDC_READ)->text(), QStringLiteral("Odczyt"));

    const auto setting = bench.folder.LangFolder() / "Setting.lang";
    std::filesystem::create_directories(bench.folder.UserSetting().parent_path());
    std::ofstream(bench.folder.UserSetting()) << "[Other]\n";
    QCOMPARE(::chmod(setting.c_str(), 0444), 0);
    QCOMPARE(::chmod(bench.folder.UserSetting().c_str(), 0444), 0);

    QStringList told;
    auto watch = WhenModalShows([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) told << box->text();
        modal->close();
    });
    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith(QStringLiteral("Nie zapisano. ")), qPrintable(told[0]));
    QVERIFY2(told[0].contains(QString::fromStdString(bench.folder.UserSetting().string())), qPrintable(told[0]));
    QVERIFY2(told[0].contains(QStringLiteral("read-only")), qPrintable(told[0]));

    watch = WhenModalShows([&](QWidget* modal) {
        told << QStringLiteral("again");
        modal->close();
    });
    bench.dialog->OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QTest::qWait(50);
    QCOMPARE(told.size(), 1);
    ::chmod(setting.c_str(), 0644);
    ::chmod(bench.folder.UserSetting().c_str(), 0644);

    QVERIFY(bench.folder.Read("Setting.lang").find("Polish.lang") != std::string::npos);
    QCOMPARE(bench.Button(IDC_READ)->text(), QStringLiteral("Odczyt"));
    QCOMPARE(bench.dialog->Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Lp."));
    QCOMPARE(bench.dialog->Status()->text(), QString::fromUtf8("Połączono: AL000123"));
    QCOMPARE(bench.dialog->Status()->m_nFormat, 4u);  // re-placed all the same
}

void DownloadTest::exportNeedsRowsAndWritesWhatTheListShows() {
    Bench bench(25);
    QVERIFY(bench.started);
    bench.OpenWindow();

    QString warning;
    const auto watch = WhenModalShows([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        warning = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    bench.dialog->OnExport();
    QCOMPARE(warning, QStringLiteral("Quillet|No data"));

    QVERIFY(bench.Download());
    // The export reads the list as shown.
    const ListViewSource source(bench.dialog->Model());
    QCOMPARE(source.ColumnCount(), 14);
    QCOMPARE(source.RowCount(), std::size_t{25});
    QCOMPARE(source.HeaderText(1), std::u16string(u"Instrument"));
    QCOMPARE(source.CellText(24, 0), std::u16string(u"25"));
    QCOMPARE(source.CellText(4, 6), bench.Expected(4, kEnglishModes).strAlcohol);
    QCOMPARE(source.CellText(4, 10), std::u16string());

    const auto file = bench.folder.LangFolder().parent_path() / "records.xls";
    const ExportResult result = bench.dialog->ExportTo(QString::fromStdString(file.string()));
    QVERIFY2(result.saved, result.message.c_str());
    QCOMPARE(result.rowsWritten, std::size_t{25});
    QVERIFY(std::filesystem::file_size(file) > 512);
}

void DownloadTest::exportDialogOffersTheDefaultName() {
    Bench bench(3);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    const auto folder = bench.folder.LangFolder().parent_path();

    // The file dialog loads its folder in the background and may put its
    // first selection back when that finishes, so the name is typed into its
    // name field and accepted in one step, as a person does. No extension is
    // typed. A dialog that will not close is closed after a while, so that
    // the test fails instead of hanging.
    const QString chosen = QString::fromStdString((folder / "chosen").string());
    QString filter, suffix, name;
    bool firstLook = true;
    int tries = 0;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || ++tries > 200) {
            driver.stop();
            modal->close();
            return;
        }
        if (firstLook) {
            filter = dialog->nameFilters().join(";");
            suffix = dialog->defaultSuffix();
            name = dialog->selectedFiles().value(0);
            firstLook = false;
        }
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(chosen);
        else
            dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    driver.start();
    bench.dialog->OnExport();
    QCOMPARE(filter, QStringLiteral("WorkSheet Files(*.xls)"));
    QCOMPARE(suffix, QStringLiteral("xls"));
    const QString base = QFileInfo(name).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^AL000123_\\d{8}_\\d{4}\\.xls$")).match(base).hasMatch(),
             qPrintable(base));
    QVERIFY(std::filesystem::exists(folder / "chosen.xls"));
}

void DownloadTest::exportStartsInDocumentsThenWhereTheLastExportWent() {
    Bench bench(3);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(documents, QString::fromStdString((bench.folder.Home() / "Documents").string()));
    const auto elsewhere = bench.folder.Home() / "exports";
    std::filesystem::create_directories(elsewhere);

    QString opened;
    auto choose = [&](const std::filesystem::path& file) {
        return ModalStep{&QFileDialog::staticMetaObject, [&opened, file](QWidget* modal) {
                             if (opened.isEmpty()) opened = static_cast<QFileDialog*>(modal)->directory().absolutePath();
                             ChooseFile(modal, QString::fromStdString(file.string()));
                         }};
    };
    {
        ModalScript script({choose(elsewhere / "first")});
        bench.dialog->OnExport();
    }
    QCOMPARE(opened, documents);  // not the current folder
    QVERIFY(std::filesystem::exists(elsewhere / "first.xls"));

    opened.clear();
    {
        ModalScript script({choose(elsewhere / "second")});
        bench.dialog->OnExport();
    }
    QCOMPARE(opened, QString::fromStdString(elsewhere.string()));
    std::ifstream user(bench.folder.UserSetting());
    const std::string text((std::istreambuf_iterator<char>(user)), std::istreambuf_iterator<char>());
    QVERIFY2(text.find("Folder=" + elsewhere.string()) != std::string::npos, text.c_str());
}

// The name typed has no extension; the file with ".xls" exists. Quillet asks
// about that file: No goes back to the choice and leaves it alone, Yes
// replaces it.
void DownloadTest::exportAsksBeforeReplacingTheNameWithItsExtension() {
    Bench bench(3);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    const auto folder = bench.folder.Home() / "Documents";
    const auto existing = folder / "taken.xls";
    std::ofstream(existing) << "the user's file";
    const QString typed = QString::fromStdString((folder / "taken").string());

    QString question;
    auto answer = [&question](QMessageBox::StandardButton button) {
        return ModalStep{&QMessageBox::staticMetaObject, [&question, button](QWidget* modal) {
                             auto* box = static_cast<QMessageBox*>(modal);
                             question = box->text();
                             box->button(button)->click();
                         }};
    };
    const ModalStep typeName{&QFileDialog::staticMetaObject, [typed](QWidget* m) { ChooseFile(m, typed); }};
    const ModalStep cancel{&QFileDialog::staticMetaObject, [](QWidget* m) { static_cast<QDialog*>(m)->reject(); }};
    {
        ModalScript script({typeName, answer(QMessageBox::No), cancel});
        bench.dialog->OnExport();
        QCOMPARE(script.StepsReached(), std::size_t{2});  // asked, then back at the file dialog
    }
    QCOMPARE(question, QString::fromStdString(existing.string()) + QStringLiteral(" exists. Replace?"));
    QCOMPARE(std::filesystem::file_size(existing), std::uintmax_t{15});

    {
        ModalScript script({typeName, answer(QMessageBox::Yes)});
        bench.dialog->OnExport();
    }
    QVERIFY(std::filesystem::file_size(existing) > 512);
}

void DownloadTest::printWithoutASelectionDoesNothing() {
    Bench bench(3);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    bool dialogShown = false;
    const auto watch = WhenModalShows([&](QWidget* modal) {
        dialogShown = true;
        modal->close();
    });
    // The current row alone is not a selection: no printer is asked for.
    bench.dialog->List()->setCurrentIndex(bench.dialog->Model().index(1, 0));
    bench.dialog->List()->clearSelection();
    bench.dialog->OnPrint();
    QTest::qWait(50);
    QVERIFY(!dialogShown);
}

void DownloadTest::escapeClosesTheWindowAndThePort() {
    Bench bench(0);
    QVERIFY(bench.started);
    bench.OpenWindow();
    bench.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.dialog.get()));
    QVERIFY(bench.dialog->Port().IsReaderRunning());
    QTest::keyClick(bench.dialog->List(), Qt::Key_Escape);
    QVERIFY(!bench.dialog->isVisible());
    QVERIFY(!bench.dialog->Port().IsReaderRunning());
    QVERIFY(!bench.dialog->Port().IsOpen());
}

// The archive as another program sees it; null while the writer has not made it.
std::unique_ptr<archive::Archive> OpenArchive(const std::filesystem::path& file) {
    archive::ArchiveStatus status;
    return archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
}

std::int64_t ArchivedCount(const std::filesystem::path& file) {
    std::int64_t n = 0;
    if (auto a = OpenArchive(file)) a->Count({}, n);
    return n;
}

void DownloadTest::everyRecordIsArchivedOnArrival() {
    Bench bench(120, Delivery::Noisy);
    QVERIFY(bench.started);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    // Committed by the writer on its own, with no help from the window.
    QVERIFY(QTest::qWaitFor([&] { return ArchivedCount(bench.archiveFile) == 120; }, 5000));

    // A second Read brings the same records: nothing new. No time passed on
    // the archive's clock since the first download's last record, so that
    // Read cut it off; the second falls quiet for more than a second before
    // the window closes, so it ended by itself.
    QVERIFY(bench.Download());
    bench.archiveMs += 1200;
    bench.dialog->reject();
    bench.dialog.reset();

    auto archive = OpenArchive(bench.archiveFile);
    QVERIFY(archive);
    std::vector<archive::ArchivedRecord> rows;
    archive::ListQuery inOrder;
    inOrder.sort = archive::SortKey::ArchiveOrder;
    QVERIFY(archive->List(inOrder, rows).Ok());
    QCOMPARE(rows.size(), std::size_t{120});
    for (std::size_t i = 0; i < rows.size(); ++i) QVERIFY(rows[i].frame == bench.frames[i]);
    std::vector<archive::DownloadInfo> downloads;
    QVERIFY(archive->Downloads(0, downloads).Ok());
    QCOMPARE(downloads.size(), std::size_t{2});
    QCOMPARE(downloads[0].end, archive::DownloadEnd::Complete);
    QCOMPARE(downloads[0].received, std::int64_t{120});
    QCOMPARE(downloads[0].added, std::int64_t{0});
    QCOMPARE(downloads[1].end, archive::DownloadEnd::CutOff);
    QCOMPARE(downloads[1].added, std::int64_t{120});
    QCOMPARE(downloads[1].instrument, std::u16string(u"AL000123"));
    QCOMPARE(downloads[1].port.substr(0, 5), std::u16string(u"COM1 "));
    QVERIFY(archive->Verify().intact);
}

void DownloadTest::anArchiveThatCannotBeWrittenIsShownForEachDownloadAndTheListStillFills() {
    Bench bench(300);
    QVERIFY(bench.started);
    UseArchiveLineTexts(bench);
    const auto blocker = bench.folder.LangFolder().parent_path() / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    bench.archiveFile = blocker / "archive.sqlite";
    bench.OpenWindow();
    QVERIFY(bench.Download());
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Archive().FailureMessage() != nullptr; }, 5000));
    QMessageBox* box = bench.dialog->Archive().FailureMessage();
    QVERIFY(box->text().contains(QString::fromStdString(bench.archiveFile.string())));
    QVERIFY(box->text().contains(QStringLiteral("cannot")));
    QVERIFY(box->text().endsWith(QStringLiteral("\n\nThey wait.")));
    QCOMPARE(bench.dialog->Archive().FailuresShown(), 1);

    // Reading again fails again: said again for that download, in the same
    // message, not in a second one stacked on it.
    QVERIFY(bench.Download());
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Archive().FailuresShown() == 2; }, 5000));
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++boxes;
    QCOMPARE(boxes, 1);
    QCOMPARE(bench.dialog->Model().ShownRows(), std::size_t{300});
    box->close();
}

// The receipt as the archive itself tells it: its id and its last record's
// chain value, read by another program after the download.
struct ArchiveSays {
    std::string id, head;
    std::string treeHead, treeShort;  // the log's tree head (without the archive id) and its short form
};
ArchiveSays WhatTheArchiveSays(const std::filesystem::path& file) {
    ArchiveSays says;
    auto archive = OpenArchive(file);
    if (!archive) return says;
    archive::ArchiveId id{};
    if (archive->Id(id).Ok()) says.id = archive::ArchiveIdText(id);
    const archive::VerifyResult verified = archive->Verify();
    if (verified.intact) says.head = archive::HeadText(verified.head);
    if (verified.intact && verified.treeHead) {
        const std::string tree = archive::TreeHeadText(*verified.treeHead);
        says.treeHead = tree.substr(0, tree.find('/'));
        says.treeShort = archive::TreeHeadShortText(*verified.treeHead);
    }
    return says;
}

void DownloadTest::aDownloadEndsWithItsReceiptOnTheArchiveLine() {
    Bench bench(120);
    QVERIFY(bench.started);
    UseArchiveLineTexts(bench);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    QLabel* line = bench.dialog->Archive().Line();
    QVERIFY(QTest::qWaitFor([&] { return ArchivedCount(bench.archiveFile) == 120; }, 5000));
    QTest::qWait(300);
    QVERIFY(!bench.dialog->Archive().Receipt());  // still sending, as far as the archive's clock knows

    bench.archiveMs += 1200;  // a second of quiet: the download is complete
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Archive().Receipt().has_value(); }, 5000));
    const ArchiveSays says = WhatTheArchiveSays(bench.archiveFile);
    QCOMPARE(says.id.size(), std::size_t{32});
    QVERIFY(says.head.starts_with("#120:"));
    // The log's head: 120 records and the download's own leaf.
    QVERIFY(says.treeHead.starts_with("@121:"));
    QCOMPARE(says.treeShort, says.treeHead.substr(0, 5 + 16));
    QVERIFY(!line->isHidden());
    QVERIFY2(line->text().contains(QString::fromStdString("Receipt " + says.treeShort + "<")), qPrintable(line->text()));
    // What the receipt says, in words, beside the link.
    QVERIFY2(line->text().endsWith(QStringLiteral("</a>: 120 records received, 120 new")), qPrintable(line->text()));

    const std::vector<std::u16string> lines = bench.dialog->Archive().ReceiptLines();
    QCOMPARE(lines.size(), std::size_t{7});
    QVERIFY(QString::fromStdU16String(lines[0]).startsWith(QStringLiteral("Download 1 of instrument AL000123, ended ")));
    QCOMPARE(QString::fromStdU16String(lines[1]), QStringLiteral("Records received: 120, new in the archive: 120"));
    const QString first = QString::fromStdU16String(RecordCellText(bench.Expected(0, kEnglishModes), 0, 2));
    const QString last = QString::fromStdU16String(RecordCellText(bench.Expected(119, kEnglishModes), 0, 2));
    QCOMPARE(QString::fromStdU16String(lines[2]), QStringLiteral("Record numbers: %1 to %2").arg(first, last));
    QCOMPARE(QString::fromStdU16String(lines[3]), QString::fromStdString("Archive: " + says.id));
    QCOMPARE(QString::fromStdU16String(lines[4]), QString::fromStdString("Head: " + says.head));
    QCOMPARE(QString::fromStdU16String(lines[5]), QString::fromStdString("Tree head: " + says.treeHead));
    QCOMPARE(QString::fromStdU16String(lines[6]), QString::fromStdString("Tree head to copy by hand: " + says.treeShort));

    QDialog* receipt = bench.dialog->Archive().ShowReceipt();
    QVERIFY(receipt);
    auto* text = receipt->findChild<QPlainTextEdit*>(QStringLiteral("receiptText"));
    QVERIFY(text);
    QVERIFY(text->toPlainText().contains(QString::fromStdString(says.head)));
    QVERIFY(text->toPlainText().contains(QString::fromStdString(says.treeHead)));
    receipt->close();
}

void DownloadTest::aBusyArchiveIsShownWhileTheRecordsWaitThenEveryOneIsArchived() {
    Bench bench(200);
    QVERIFY(bench.started);
    UseArchiveLineTexts(bench);
    {
        archive::ArchiveStatus status;
        QVERIFY(archive::Archive::Open(bench.archiveFile, archive::OpenMode::ReadWrite, status));
    }
    // Another program holds the write lock, as a sqlite3 shell's open
    // transaction does, for far longer than the window's busy time-out.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(bench.archiveFile.c_str(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    bench.busyTimeout = std::chrono::milliseconds(200);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    QLabel* line = bench.dialog->Archive().Line();
    QVERIFY2(QTest::qWaitFor([&] { return line->text() == QStringLiteral("Archive busy: 200 records waiting"); }, 10000),
             qPrintable(line->text()));
    QCOMPARE(ArchivedCount(bench.archiveFile), std::int64_t{0});

    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    QVERIFY(QTest::qWaitFor([&] { return ArchivedCount(bench.archiveFile) == 200; }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return !line->text().contains(QStringLiteral("busy")); }, 5000));
    bench.archiveMs += 1200;
    QVERIFY(QTest::qWaitFor([&] { return bench.dialog->Archive().Receipt().has_value(); }, 5000));
    QCOMPARE(bench.dialog->Archive().Receipt()->added, std::int64_t{200});
    QCOMPARE(bench.dialog->Archive().FailuresShown(), 0);
    QVERIFY(line->text().contains(QString::fromStdString(WhatTheArchiveSays(bench.archiveFile).treeShort)));
}

void DownloadTest::aWindowClosedWhileRecordsWaitSetsThemAsideForTheNextWindow() {
    Bench bench(150);
    QVERIFY(bench.started);
    UseArchiveLineTexts(bench);
    {
        archive::ArchiveStatus status;
        QVERIFY(archive::Archive::Open(bench.archiveFile, archive::OpenMode::ReadWrite, status));
    }
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(bench.archiveFile.c_str(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    bench.busyTimeout = std::chrono::milliseconds(200);
    bench.OpenWindow();
    QVERIFY(bench.Download());
    QLabel* line = bench.dialog->Archive().Line();
    QVERIFY(QTest::qWaitFor([&] { return line->text() == QStringLiteral("Archive busy: 150 records waiting"); }, 10000));

    // Closed while the other program still holds the file: after its few
    // seconds the window lets go, and the records are in a side file.
    bench.dialog->reject();
    bench.dialog.reset();
    const std::vector<std::filesystem::path> sides = archive::SideFilesOf(bench.archiveFile);
    QCOMPARE(sides.size(), std::size_t{1});
    struct stat st {};
    QCOMPARE(::stat(sides[0].c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0600u);
    QCOMPARE(ArchivedCount(bench.archiveFile), std::int64_t{0});
    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // The next window takes them in, says so, and removes the side file.
    bench.OpenWindow();
    line = bench.dialog->Archive().Line();
    QVERIFY2(QTest::qWaitFor([&] { return line->text() == QStringLiteral("150 records set aside earlier were taken into the archive"); }, 10000),
             qPrintable(line->text()));
    QCOMPARE(ArchivedCount(bench.archiveFile), std::int64_t{150});
    QVERIFY(!std::filesystem::exists(sides[0]));
    auto archive = OpenArchive(bench.archiveFile);
    QVERIFY(archive);
    std::vector<archive::ArchivedRecord> rows;
    archive::ListQuery inOrder;
    inOrder.sort = archive::SortKey::ArchiveOrder;
    QVERIFY(archive->List(inOrder, rows).Ok());
    QCOMPARE(rows.size(), std::size_t{150});
    for (std::size_t i = 0; i < rows.size(); ++i) QVERIFY(rows[i].frame == bench.frames[i]);
    QVERIFY(archive->Verify().intact);
}

QTEST_MAIN(DownloadTest)
#include "download_test.moc"

// The calibration line under the status label, for each state of the
// instrument's ledger today; none when the archive cannot be read.
void DownloadTest::theCalibrationLineSaysTodaysStateAndOpensTheLedger() {
    const QDate today = QDate::currentDate();
    auto day = [&](int fromToday) { return DayOfDate(today.addDays(fromToday)); };
    auto iso = [&](int fromToday) { return today.addDays(fromToday).toString(Qt::ISODate); };
    auto calibration = [&](int from, int until) {
        ledger::LedgerEntry e;
        e.instrument = u"AL000123";
        e.certificate = u"CAL-1";
        e.date = day(from);
        e.until = day(until);
        return e;
    };
    ledger::LedgerEntry out;
    out.instrument = u"AL000123";
    out.kind = ledger::LedgerKind::Check;
    out.check = ledger::CheckKind::OutOfService;
    out.date = day(-2);
    struct Case {
        const char* name;
        std::vector<ledger::LedgerEntry> entries;
        QString text;  // empty: no line
        bool failure;
    };
    const Case cases[] = {
        {"valid", {calibration(-10, 100)}, "Calibration valid until " + iso(100), false},
        {"due", {calibration(-170, 5)}, "Calibration due: valid only until " + iso(5), true},
        {"expired", {calibration(-200, -3)}, "Calibration expired on " + iso(-3), true},
        {"out of service", {calibration(-10, 100), out}, "Out of service since " + iso(-2), true},
        {"none on record", {}, "No calibration on record", true},
        {"unreadable archive", {}, QString(), false},
    };
    for (const Case& c : cases) {
        Bench bench(0);
        QVERIFY(bench.started);
        bench.folder.UseLanguage("English.lang", std::string(quillet::test::kEnglishFixture) +
                                                     "MW_CAL_VALID=Calibration valid until %1\n"
                                                     "MW_CAL_DUE=Calibration due: valid only until %1\n"
                                                     "MW_CAL_EXPIRED=Calibration expired on %1\n"
                                                     "MW_CAL_OUT=Out of service since %1\n"
                                                     "MW_CAL_NONE=No calibration on record\n"
                                                     "MW_CAL_LEDGER=Ledger\n");
        if (std::string_view(c.name) == "unreadable archive") {
            std::ofstream(bench.archiveFile, std::ios::binary) << std::string(4096, 'x');
        } else {
            archive::ArchiveStatus status;
            auto a = archive::Archive::Open(bench.archiveFile, archive::OpenMode::ReadWrite, status);
            QVERIFY2(a, status.message.c_str());
            std::int64_t download = 0, added = 0;
            QVERIFY(a->BeginDownload(u"COM1", u"AL000123", download).Ok());
            QVERIFY(a->AddFrames(download, MakeSampleFrames(3, kIdentifier), added).Ok());
            for (const ledger::LedgerEntry& e : c.entries) {
                std::int64_t id = 0;
                QVERIFY(a->AddLedgerEntry(e, {}, id).Ok());
            }
        }
        bench.OpenWindow();
        QVERIFY2(bench.dialog->IsConnected(), c.name);
        // The status label keeps its own text and colour.
        QCOMPARE(bench.dialog->Status()->text(), QStringLiteral("Connected: AL000123"));
        QCOMPARE(bench.dialog->Status()->m_crText, QColor(0, 128, 0));
        CalibrationStatusLine* line = bench.dialog->Calibration();
        if (c.text.isEmpty()) {
            QVERIFY2(line->isHidden(), c.name);
            continue;
        }
        QVERIFY2(!line->isHidden(), c.name);
        QCOMPARE(line->toolTip(), c.text);
        QVERIFY2(line->text().contains(c.text.toHtmlEscaped()), qPrintable(line->text()));
        QCOMPARE(line->text().contains(QStringLiteral("color:#800000")), c.failure);
        QVERIFY(line->text().contains(QStringLiteral("<a href=")));
        if (std::string_view(c.name) == "valid") {
            // The link opens the archive window on this instrument's ledger.
            emit line->linkActivated(QStringLiteral("ledger"));
            ArchiveWindow* window = bench.dialog->OpenArchiveWindow();
            QVERIFY(window);
            LedgerView* view = window->OpenLedger();
            QCOMPARE(view->CurrentInstrument(), QStringLiteral("AL000123"));
            QCOMPARE(view->Entries()->rowCount(), 1);
            QTRY_VERIFY(view->OverviewRead());
            delete window;
        }
        // A lost link takes the line away.
        bench.sim->Hangup();
        QVERIFY(QTest::qWaitFor([&] { return !bench.dialog->IsConnected(); }, 5000));
        QVERIFY(line->isHidden());
    }
}
