// The main window as a person drives it, on a real X display with a window
// manager (tests/app/x_desktop.h), clicks and keys going through the X
// server: a download from a simulated instrument whose memory lost the
// record numbers 000010-000012 says so under the list, in the language in
// force, and its receipt opens with a click and shows every gap; at 782 x
// 524 in Polish and German no text is cut (the calibration line widens the
// window when it needs the room); the window comes back where it was.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/ledger_view.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "archive/archive.h"
#include "tests/app/text_fit.h"
#include "tests/app/window_fixture.h"
#include "tests/app/x_desktop.h"
#include "tools/instrument_sim.h"
#include "tools/sample_frames.h"

#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace quillet;
using namespace quillet::test;

namespace {

// 40 records numbered 000001 to 000040, of which 000010-000012 are missing.
std::vector<FrameBytes> FramesWithAGap() {
    std::vector<FrameBytes> frames;
    for (std::uint32_t n = 1; n <= 40; ++n)
        if (n < 10 || n > 12) frames.push_back(MakeSampleFrame(n, "AL000123"));
    return frames;
}

class Desk : public WindowFixture {
public:
    Desk() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-mwx-") {
        SimOptions options;
        options.frames = FramesWithAGap();
        sim = std::make_unique<InstrumentSimulator>(options);
        started = sim->Start(error);
    }
    std::unique_ptr<CQuilletDlg> OpenWindow() {
        DialogOptions options;
        options.portOverrides = {sim->DevicePath()};
        options.archiveFile = file;
        options.deviceFolder.clear();
        auto dialog = std::make_unique<CQuilletDlg>(options);
        dialog->show();
        return dialog;
    }
    // A calibration of AL000123 due: valid for five more days.
    void CalibrationDue() const {
        const QDate until = QDate::currentDate().addDays(5);
        const QDate from = until.addMonths(-6);
        Calibrate(u"AL000123", from.year() * 10000 + from.month() * 100 + from.day(),
                  until.year() * 10000 + until.month() * 100 + until.day());
    }
    std::unique_ptr<InstrumentSimulator> sim;
    std::string error;
    bool started = false;
};

QPushButton* Button(CQuilletDlg& dialog, int id) { return qobject_cast<QPushButton*>(dialog.Control(id)); }

// Read, clicked, and the download's receipt in.
bool ReadByClick(CQuilletDlg& dialog) {
    QPushButton* read = Button(dialog, IDC_READ);
    if (!QTest::qWaitFor([&] { return read->isEnabled(); }, 5000) || !RealClick(read)) return false;
    return QTest::qWaitFor([&] { return dialog.Archive().Receipt().has_value(); }, 20000);
}

// The language chosen from the Language menu, by clicks on the button and
// on the item that names it in its own words.
bool ChooseLanguage(CQuilletDlg& dialog, const QString& item) {
    bool chosen = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        watch.stop();
        for (QAction* action : menu->actions())
            if (action->text().remove(QLatin1Char('&')) == item) chosen = RealClick(menu, menu->actionGeometry(action).center());
        if (!chosen) menu->close();
    });
    watch.start();
    if (!RealClick(Button(dialog, IDC_LANGUAGE))) return false;
    return QTest::qWaitFor([&] { return chosen && !QApplication::activePopupWidget(); }, 5000);
}

}  // namespace

class MainWindowDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void aDownloadWithGapsSaysSoAndItsReceiptOpensWithAClick();
    void noTextIsCutAt782x524InPolishOrGerman();
    void theWindowComesBackWhereItWas();
};

void MainWindowDesktopTest::aDownloadWithGapsSaysSoAndItsReceiptOpensWithAClick() {
    Desk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    auto dialog = desk.OpenWindow();
    QVERIFY(Framed(dialog.get()));
    QCOMPARE(dialog->size(), QSize(782, 524));
    QVERIFY(dialog->IsConnected());
    QVERIFY(ReadByClick(*dialog));
    QCOMPARE(dialog->Model().ShownRows(), std::size_t{37});

    QLabel* line = dialog->Archive().Line();
    QVERIFY(line->isVisible());
    QVERIFY2(line->text().endsWith(QStringLiteral(": 37 records received, 37 new; 3 record numbers missing: 000010-000012")),
             qPrintable(line->text()));
    // The first download made the archive: the calibration line is there at
    // once, not after the next start.
    QVERIFY(dialog->Calibration()->isVisible());
    QVERIFY2(dialog->Calibration()->text().contains(QStringLiteral("No calibration on record")),
             qPrintable(dialog->Calibration()->text()));

    // A click on the receipt's link, at the line's start, opens its window.
    QVERIFY(RealClick(line, QPoint(20, line->height() / 2)));
    QDialog* receipt = nullptr;
    QTRY_VERIFY((receipt = dialog->findChild<QDialog*>(QStringLiteral("receiptWindow"))) && receipt->isVisible());
    QVERIFY(Framed(receipt));
    auto* text = receipt->findChild<QPlainTextEdit*>(QStringLiteral("receiptText"));
    QVERIFY(text);
    QVERIFY2(text->toPlainText().contains(QStringLiteral("New gaps in the record numbers: 000010-000012")),
             qPrintable(text->toPlainText()));
    QVERIFY(text->toPlainText().contains(QStringLiteral("Records received: 37, new in the archive: 37")));
    QVERIFY(CutTexts(receipt).isEmpty());
    QVERIFY(RealKey(QStringLiteral("Escape")));
    QTRY_VERIFY(!dialog->findChild<QDialog*>(QStringLiteral("receiptWindow")));

    // The archive window's Instruments list the instrument's gaps.
    QVERIFY(RealClick(Button(*dialog, IDC_ARCHIVE)));
    ArchiveWindow* archive = nullptr;
    QTRY_VERIFY((archive = dialog->OpenArchiveWindow()) && archive->isVisible());
    QVERIFY(Framed(archive));
    QVERIFY(RealClick(archive->LedgerButton()));
    LedgerView* ledger = nullptr;
    QTRY_VERIFY((ledger = archive->findChild<LedgerView*>()) && ledger->isVisible() && ledger->OverviewRead());
    QCOMPARE(ledger->Overview()->rowCount(), 1);
    QCOMPARE(ledger->Overview()->item(0, kOvMissing)->text(), QStringLiteral("3"));
    QCOMPARE(ledger->Overview()->item(0, kOvGaps)->text(), QStringLiteral("000010-000012"));
    ledger->close();
    archive->close();

    // The window takes the next click on its list.
    RecordListView* list = dialog->List();
    const int row = list->rowAt(list->viewport()->height() / 2);  // one in view
    QVERIFY(row >= 0);
    QVERIFY(RealClick(list->viewport(), list->visualRect(dialog->Model().index(row, 2)).center()));
    QTRY_COMPARE(dialog->SelectedRow(), std::optional<std::size_t>(row));
}

void MainWindowDesktopTest::noTextIsCutAt782x524InPolishOrGerman() {
    Desk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    auto dialog = desk.OpenWindow();
    QVERIFY(Framed(dialog.get()));
    QVERIFY(ReadByClick(*dialog));
    // The longest calibration line there is: due, with its date and link.
    desk.CalibrationDue();
    QVERIFY(RealClick(Button(*dialog, IDC_CONNECT)));
    QTRY_VERIFY(dialog->IsConnected() && dialog->Calibration()->isVisible());

    const struct {
        const char* item;
        const char* said;
        const char* due;
    } languages[] = {
        {"Polski", ": Odebrano 37 pomiarów, 37 nowych; brakuje 3 numerów pomiarów: 000010-000012",
         "Wzorcowanie do odnowienia: ważne tylko do "},
        {"Deutsch", ": 37 Messungen empfangen, 37 neu; 3 Messungsnummern fehlen: 000010-000012",
         "Kalibrierung fällig: nur noch gültig bis "},
    };
    // The room the line has at 782 pixels; the window grows by what the
    // longest line shown so far lacked, and never shrinks back.
    QLabel* calibration = dialog->Calibration();
    const int room = calibration->width() - (dialog->width() - 782);
    int lacked = std::max(0, calibration->sizeHint().width() - room);
    for (const auto& l : languages) {
        QVERIFY(ChooseLanguage(*dialog, QString::fromUtf8(l.item)));
        QTest::qWait(300);
        QVERIFY2(dialog->Archive().Line()->text().endsWith(QString::fromUtf8(l.said)),
                 qPrintable(dialog->Archive().Line()->text()));
        QVERIFY2(dialog->Calibration()->text().contains(QString::fromUtf8(l.due)),
                 qPrintable(dialog->Calibration()->text()));
        const QStringList cut = CutTexts(dialog.get());
        QVERIFY2(cut.isEmpty(), qPrintable(QString::fromUtf8(l.item) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
        // 782 x 524, wider only by what a calibration line needed.
        lacked = std::max(lacked, calibration->sizeHint().width() - room);
        QCOMPARE(dialog->height(), 524);
        QVERIFY2(dialog->width() >= 782 && dialog->width() <= 782 + lacked,
                 qPrintable(QStringLiteral("%1 wide; the line lacked %2").arg(dialog->width()).arg(lacked)));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(XFrame(dialog.get())));
    }
}

void MainWindowDesktopTest::theWindowComesBackWhereItWas() {
    Desk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    QPoint movedTo;
    {
        auto dialog = desk.OpenWindow();
        QVERIFY(Framed(dialog.get()));
        QVERIFY(RealMove(dialog.get(), QPoint(211, 173)));
        movedTo = XFrame(dialog.get()).topLeft();
        QVERIFY(RealClick(Button(*dialog, IDC_CONNECT)));  // still taking clicks where it went
        dialog->close();
    }
    auto again = desk.OpenWindow();
    QVERIFY(Framed(again.get()));
    QCOMPARE(again->size(), QSize(782, 524));
    QVERIFY2((XFrame(again.get()).topLeft() - movedTo).manhattanLength() <= 2,
             qPrintable(QStringLiteral("came back at %1,%2, was at %3,%4")
                            .arg(XFrame(again.get()).x()).arg(XFrame(again.get()).y())
                            .arg(movedTo.x()).arg(movedTo.y())));
}

QUILLET_DESKTOP_TEST_MAIN(MainWindowDesktopTest)
#include "main_window_desktop_test.moc"
