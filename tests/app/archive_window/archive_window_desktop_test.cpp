// The archive window as a person drives it: on a real X display with a
// window manager (tests/app/x_desktop.h), with clicks and keys that go
// through the X server to whatever window is on top where they land.
// Disclose..., Export..., Print... to a PDF file and Verify archive each end
// with their box gone, one result message that Escape closes, and the
// window taking the next click; the windows open whole on a 1000-pixel
// screen and come back where they were; at their opening size no text is
// cut in Polish or German.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/disclose_dialog.h"
#include "app/archive_window/ledger_view.h"
#include "app/statistics_window/statistics_window.h"
#include "tests/app/text_fit.h"
#include "tests/app/window_fixture.h"
#include "tests/app/x_desktop.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace quillet;
using namespace quillet::test;

namespace {

// Two instruments, 150 and 20 records: a package of all of them draws 170
// reports, long enough for its progress box to show.
class Fixture : public WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-awx-") {
        std::filesystem::create_directories(out);
        AddDownloads({{"AL000001", 150}, {"BX000002", 20}});
    }
    const std::filesystem::path out = dir / "out";
};

// Every row of the table read, so that rows can be clicked and selected.
bool AllRowsRead(ArchiveWindow& window) {
    ArchiveTableModel& model = window.Model();
    if (!QTest::qWaitFor([&] { return model.Settled() && model.MatchCount(); }, 10000)) return false;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.IdAt(row)) continue;
        model.data(model.index(row, 0), Qt::DisplayRole);
        if (!QTest::qWaitFor([&] { return model.IdAt(row).has_value(); }, 10000)) return false;
    }
    return true;
}

// The point in the table's viewport of `row`'s first cell.
QPoint RowPoint(ArchiveWindow& window, int row) {
    return window.Table()->visualRect(window.Model().index(row, 1)).center();
}

// The job's result, its box gone, Escape closing it, and then the window
// taking a click on `row`: the row the click selects. Null-safe checks,
// with what went wrong as the message.
QString EndsTakingAClick(ArchiveWindow& window, const QString& said, int row) {
    // No progress box is left, shown or waiting to be shown.
    for (QProgressDialog* box : window.findChildren<QProgressDialog*>())
        if (box->isVisible()) return QStringLiteral("a progress box is still shown: ") + box->labelText();
    auto* result = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!result) return QStringLiteral("no result message");
    if (!result->text().contains(said)) return QStringLiteral("the result says: ") + result->text();
    if (window.findChildren<QMessageBox*>().size() != 1) return QStringLiteral("more than one message");
    QTest::qWait(200);  // the window manager gives it the focus
    if (!RealKey(QStringLiteral("Escape"))) return QStringLiteral("xdotool could not press Escape");
    if (!QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 5000))
        return QStringLiteral("Escape left the message open");
    // Nothing comes back by itself, as the progress box once did.
    QTest::qWait(kProgressAfterMs + 300);
    if (QWidget* modal = QApplication::activeModalWidget())
        return QStringLiteral("a box came back: ") + modal->metaObject()->className();
    if (!RealClick(window.Table()->viewport(), RowPoint(window, row))) return QStringLiteral("xdotool could not click");
    if (!QTest::qWaitFor([&] { return window.Table()->currentIndex().row() == row; }, 5000))
        return QStringLiteral("the window did not take the click");
    return {};
}

}  // namespace

class ArchiveWindowDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void discloseEndsWithTheWindowTakingAClick();
    void exportEndsWithTheWindowTakingAClick();
    void printToPdfEndsWithTheWindowTakingAClick();
    void verifyEndsWithTheWindowTakingAClick();
    void theWindowsOpenWholeOnTheScreenAndComeBackWhereTheyWere();
    void noTextIsCutAtTheOpeningSizeInPolishOrGerman();
    void theWalkFindsEveryKindOfCutText();
};

void ArchiveWindowDesktopTest::discloseEndsWithTheWindowTakingAClick() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(Framed(&window));
    QVERIFY(AllRowsRead(window));

    const auto zip = f.out / "all.zip";
    bool wrote = false;
    const auto dialog = WhenShown<DiscloseDialog>([&](DiscloseDialog* d) {
        d->FilterButton()->setChecked(true);  // all 170: their reports take a while
        d->FileEdit()->setText(QString::fromStdString(zip.string()));
        wrote = RealClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        return true;
    });
    QSignalSpy done(window.Disclosure(), &DiscloseAction::finished);
    QVERIFY(RealClick(window.DiscloseButton()));
    // The box shows while the reports are drawn, over a window that still
    // takes input: a click on a row selects it meanwhile.
    QVERIFY2(QTest::qWaitFor([&] {
                 auto* box = window.findChild<QProgressDialog*>(QStringLiteral("discloseProgress"));
                 return (box && box->isVisible()) || done.count();
             }, 30000),
             "no progress box");
    QVERIFY(wrote);
    QVERIFY2(!done.count(), "the package was made before its box showed: too few reports to see the box");
    QVERIFY(RealClick(window.Table()->viewport(), RowPoint(window, 5)));
    QTRY_COMPARE(window.Table()->currentIndex().row(), 5);
    QVERIFY(done.count() || done.wait(120000));
    QVERIFY2(window.Disclosure()->Last()->ok, window.Disclosure()->Last()->message.c_str());
    const QString problem = EndsTakingAClick(window, QStringLiteral("170 records disclosed"), 7);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(std::filesystem::file_size(zip) > 1000);
}

void ArchiveWindowDesktopTest::exportEndsWithTheWindowTakingAClick() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(Framed(&window));
    QVERIFY(AllRowsRead(window));

    const auto file = f.out / "records.xlsx";
    const auto chooser = WhenShown<QFileDialog>([&](QFileDialog* d) {
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return false;
        name->setText(QString::fromStdString(file.string()));
        QTest::keyClick(name, Qt::Key_Return);
        return true;
    });
    QSignalSpy done(&window, &ArchiveWindow::exportFinished);
    QVERIFY(RealClick(window.findChild<QPushButton*>(QStringLiteral("exportButton"))));
    QVERIFY(done.count() || done.wait(60000));
    QVERIFY2(window.LastExport()->ok, window.LastExport()->message.c_str());
    const QString problem = EndsTakingAClick(window, QStringLiteral("170 records exported to"), 2);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(std::filesystem::file_size(file) > 1000);
}

void ArchiveWindowDesktopTest::printToPdfEndsWithTheWindowTakingAClick() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(Framed(&window));
    QVERIFY(AllRowsRead(window));
    QVERIFY(RealClick(window.Table()->viewport(), RowPoint(window, 4)));
    QTRY_VERIFY(window.SelectedId().has_value());

    // Qt's own print dialog: to a PDF file, then Print.
    const auto pdf = f.out / "report.pdf";
    bool printed = false;
    const auto dialog = WhenShown<QPrintDialog>([&](QPrintDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !name) return false;
        for (int i = 0; i < printers->count(); ++i)
            if (printers->itemText(i).contains(QStringLiteral("PDF"))) printers->setCurrentIndex(i);
        name->setText(QString::fromStdString(pdf.string()));
        printed = RealClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        return true;
    });
    QVERIFY(RealClick(window.findChild<QPushButton*>(QStringLiteral("printButton"))));
    QTRY_VERIFY_WITH_TIMEOUT(printed && !QApplication::activeModalWidget(), 30000);
    QTRY_VERIFY(std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 1000);
    QCOMPARE(FileBytes(pdf).substr(0, 5), std::string("%PDF-"));
    // Nothing left over the window: the next click lands on the table.
    QVERIFY(RealClick(window.Table()->viewport(), RowPoint(window, 9)));
    QTRY_COMPARE(window.Table()->currentIndex().row(), 9);
}

void ArchiveWindowDesktopTest::verifyEndsWithTheWindowTakingAClick() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(Framed(&window));
    QVERIFY(AllRowsRead(window));
    QSignalSpy done(&window, &ArchiveWindow::verifyFinished);
    QVERIFY(RealClick(window.findChild<QPushButton*>(QStringLiteral("verifyButton"))));
    QVERIFY(done.count() || done.wait(60000));
    const QString problem = EndsTakingAClick(window, QStringLiteral("Chain verified: 170 records intact."), 3);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The status line says it too, on the first line, and nothing else is on it.
    QVERIFY2(window.StatusLine()->text().startsWith(QStringLiteral("Matching: 170 of 170 records   Chain verified")),
             qPrintable(window.StatusLine()->text()));
}

void ArchiveWindowDesktopTest::theWindowsOpenWholeOnTheScreenAndComeBackWhereTheyWere() {
    Fixture f;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(screen.height(), 1000);
    auto whole = [&](QWidget* w) {
        return QStringLiteral("%1: frame %2,%3 %4x%5 on a screen of %6x%7")
            .arg(QString::fromLatin1(w->metaObject()->className()))
            .arg(XFrame(w).x()).arg(XFrame(w).y())
            .arg(XFrame(w).width()).arg(XFrame(w).height())
            .arg(screen.width()).arg(screen.height());
    };
    QPoint movedTo;
    QSize size;
    {
        ArchiveWindow window(f.ArchiveOptions());
        window.show();
        QVERIFY(Framed(&window));
        QVERIFY2(screen.contains(XFrame(&window)), qPrintable(whole(&window)));
        QCOMPARE(window.size(), QSize(1100, 640));  // its opening size fits this screen

        // The Statistics window asks for 1200 x 900: with its frame, taller
        // than the room below where it is put, it is moved in (or shrunk).
        window.OnStatistics();
        StatisticsWindow* statistics = nullptr;
        QTRY_VERIFY((statistics = qobject_cast<StatisticsWindow*>(QApplication::activeWindow())) != nullptr);
        QVERIFY(Framed(statistics));
        QVERIFY2(screen.contains(XFrame(statistics)), qPrintable(whole(statistics)));
        statistics->close();

        LedgerView* ledger = window.OpenLedger();
        QVERIFY(Framed(ledger));
        QVERIFY2(screen.contains(XFrame(ledger)), qPrintable(whole(ledger)));
        ledger->close();

        // Moved and made smaller as a person does, then closed.
        QVERIFY(RealMove(&window, QPoint(37, 51)));
        window.resize(900, 600);
        QTest::qWait(300);
        movedTo = XFrame(&window).topLeft();
        size = window.size();
        QCOMPARE(size, QSize(900, 600));
        window.close();
    }
    ArchiveWindow again(f.ArchiveOptions());
    again.show();
    QVERIFY(Framed(&again));
    QCOMPARE(again.size(), size);
    QVERIFY2((XFrame(&again).topLeft() - movedTo).manhattanLength() <= 2,
             qPrintable(QStringLiteral("came back at %1,%2, was at %3,%4")
                            .arg(XFrame(&again).x()).arg(XFrame(&again).y())
                            .arg(movedTo.x()).arg(movedTo.y())));
}

void ArchiveWindowDesktopTest::noTextIsCutAtTheOpeningSizeInPolishOrGerman() {
    Fixture f;
    for (const char* language : {"Polish.lang", "German.lang"}) {
        f.Use(language);
        std::filesystem::remove(f.dir / "config" / "quillet.ini");  // the opening size, not a remembered one
        ArchiveWindow window(f.ArchiveOptions());
        window.show();
        QVERIFY(Framed(&window));
        QVERIFY(AllRowsRead(window));
        QTRY_VERIFY(window.InstrumentBox()->count() >= 3);
        QCOMPARE(window.size(), QSize(1100, 640));
        QStringList cut = CutTexts(&window);
        QVERIFY2(cut.isEmpty(), qPrintable(QString::fromLatin1(language) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));

        LedgerView* ledger = window.OpenLedger(QStringLiteral("AL000001"));
        QVERIFY(Framed(ledger));
        QTRY_VERIFY(ledger->OverviewRead());
        cut = CutTexts(ledger);
        QVERIFY2(cut.isEmpty(), qPrintable(QString::fromLatin1(language) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
        ledger->close();

        StatisticsWindowOptions options;
        options.archiveFile = f.file;
        options.settingsFile = f.dir / "config" / "quillet.ini";
        StatisticsWindow statistics(options);
        statistics.show();
        QVERIFY(Framed(&statistics));
        QTRY_VERIFY_WITH_TIMEOUT(!statistics.Counting(), 30000);
        cut = CutTexts(&statistics);
        QVERIFY2(cut.isEmpty(), qPrintable(QString::fromLatin1(language) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
    }
}

// The walk the test above relies on sees a cut text of each kind it
// measures, and only when it is cut: each control squeezed, then given room.
void ArchiveWindowDesktopTest::theWalkFindsEveryKindOfCutText() {
    const QString text = QStringLiteral("Kalibrierung abgelaufen am 2025-08-31");
    const std::vector<std::function<QWidget*(QWidget*)>> kinds = {
        [&](QWidget* p) { return new QLabel(text, p); },
        [&](QWidget* p) { return new QLabel(QStringLiteral("<span>%1</span> <a href=\"x\">Nachweis</a>").arg(text), p); },
        [&](QWidget* p) { return new QPushButton(text, p); },
        [&](QWidget* p) { return new QCheckBox(text, p); },
        [&](QWidget* p) {
            auto* box = new QComboBox(p);
            box->addItems({QStringLiteral("kurz"), text});
            return box;
        },
        [&](QWidget* p) {
            auto* line = new MiddleElidedLabel(p);
            line->SetWholeText(text + QStringLiteral("\nshort"));
            return line;
        },
        [&](QWidget* p) {
            auto* status = new CTovirStatic(p);
            status->setText(QStringLiteral("Verbunden: AL000123"));
            return status;
        },
        [&](QWidget* p) {
            auto* button = new MultiLineButton(p);
            button->setText(QStringLiteral("Gerät verbinden"));
            return button;
        },
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        QWidget window;
        QWidget* control = kinds[k](&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        control->setGeometry(0, 0, 40, 16);
        QVERIFY2(!CutTexts(&window).isEmpty(), qPrintable(QString::number(k)));
        control->setGeometry(0, 0, 600, 120);
        QVERIFY2(CutTexts(&window).isEmpty(), qPrintable(QString::number(k) + CutTexts(&window).join(';')));
    }
}

QUILLET_DESKTOP_TEST_MAIN(ArchiveWindowDesktopTest)
#include "archive_window_desktop_test.moc"
