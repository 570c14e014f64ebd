// The Statistics window under a real X server with a window manager (Xvfb
// and openbox, tests/app/x_desktop.h), driven by xdotool as a person drives
// it: the mouse wheel turned over a panel's Chart/Table tabs, over a
// chart and over the glance's table scrolls the page, and no tab flips as it
// passes; the readings' unit list (a list box under the pointer) keeps its
// choice. Print report... through Qt's own print dialog to a PDF file ends
// in one result message that Escape closes, no progress box left, and the
// window taking a click. Skipped, with the reason, where the display cannot
// be made.
#include "app/common/job_progress.h"
#include "app/statistics_window/glance_panel.h"
#include "app/statistics_window/statistics_window.h"
#include "tests/app/window_fixture.h"
#include "tests/app/x_desktop.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>


using namespace quillet;

namespace {

class Fixture : public quillet::test::WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-wheel-") { AddThreeInstruments(60); }
    StatisticsWindowOptions Options() const {
        StatisticsWindowOptions o;
        o.archiveFile = file;
        o.settingsFile = dir / "quillet.ini";
        return o;
    }
};

bool Xdotool(const QStringList& args) { return quillet::test::XDesktop::XDoTool(args); }

// The pointer moved to the middle of `widget` on the screen, then the wheel
// turned down `notches` times, as X delivers it (button 5).
bool WheelDownOver(QWidget* widget, int notches) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    if (!Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())})) return false;
    QTest::qWait(100);
    for (int k = 0; k < notches; ++k) {
        if (!Xdotool({QStringLiteral("click"), QStringLiteral("5")})) return false;
        QTest::qWait(60);
    }
    QTest::qWait(200);
    return true;
}

}  // namespace

class StatisticsWindowDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void theWheelScrollsThePageWhereverItIs();
    void printReportEndsWithTheWindowTakingAClick();
};

void StatisticsWindowDesktopTest::theWheelScrollsThePageWhereverItIs() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy counted(&w, &StatisticsWindow::counted);
    QVERIFY(!w.Counting() || counted.wait(30000));
    QVERIFY(quillet::test::Framed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QScrollBar* page = w.PageArea()->verticalScrollBar();
    QVERIFY2(page->maximum() > 200, "the page must be longer than the window for this test");

    struct Case {
        const char* where;
        std::function<QWidget*()> widget;
    };
    const Case cases[] = {
        {"a panel's tabs", [&] { return static_cast<QWidget*>(w.Tabs(StatisticsWindow::Periods)->tabBar()); }},
        {"another panel's tabs", [&] { return static_cast<QWidget*>(w.Tabs(StatisticsWindow::Readings)->tabBar()); }},
        {"a chart", [&] { return w.Picture(StatisticsWindow::Periods); }},
        {"the glance's table", [&] { return static_cast<QWidget*>(w.Glance()->Table()); }},
        {"the unit's list", [&] { return static_cast<QWidget*>(w.UnitBox()); }},
    };
    for (const Case& c : cases) {
        page->setValue(0);
        QTest::qWait(100);
        QWidget* target = c.widget();
        QVERIFY2(target->isVisible(), c.where);
        const int unit = w.UnitBox()->currentIndex();
        if (!WheelDownOver(target, 3)) QSKIP("xdotool could not move the pointer or turn the wheel");
        QVERIFY2(page->value() > 0, c.where);
        for (int p = 0; p < StatisticsWindow::PanelCount; ++p)
            QVERIFY2(w.Tabs(static_cast<StatisticsWindow::Panel>(p))->currentIndex() == 0, c.where);
        QCOMPARE(w.UnitBox()->currentIndex(), unit);
    }
}

void StatisticsWindowDesktopTest::printReportEndsWithTheWindowTakingAClick() {
    using namespace quillet::test;
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(Framed(&w));
    QSignalSpy counted(&w, &StatisticsWindow::counted);
    QVERIFY(!w.Counting() || counted.wait(30000));
    auto* button = w.findChild<QPushButton*>(QStringLiteral("printReport"));
    QVERIFY(button);
    w.PageArea()->ensureWidgetVisible(button);

    const std::filesystem::path pdf = f.dir / "report.pdf";
    bool accepted = false;
    const auto dialog = WhenShown<QPrintDialog>([&](QPrintDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !name) return false;
        for (int i = 0; i < printers->count(); ++i)
            if (printers->itemText(i).contains(QStringLiteral("PDF"))) printers->setCurrentIndex(i);
        name->setText(QString::fromStdString(pdf.string()));
        accepted = RealClick(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        return true;
    });
    QSignalSpy printed(&w, &StatisticsWindow::reportPrinted);
    QVERIFY(RealClick(button));
    QVERIFY(printed.count() || printed.wait(60000));
    QVERIFY(accepted);
    QVERIFY(!w.PrintingReport());

    // One result, no progress box under it, and Escape closes it.
    for (QProgressDialog* box : w.findChildren<QProgressDialog*>()) QVERIFY2(!box->isVisible(), "a progress box is left");
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* result = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY2(result->text().contains(QStringLiteral("Report saved to")) &&
                 result->text().contains(QString::fromStdString(pdf.string())),
             qPrintable(result->text()));
    const QString said = result->text();
    QCOMPARE(w.findChildren<QMessageBox*>().size(), qsizetype(1));
    QTest::qWait(200);  // the window manager gives it the focus
    QVERIFY(RealKey(QStringLiteral("Escape")));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(kProgressAfterMs + 300);
    QVERIFY2(!QApplication::activeModalWidget(), "a box came back");

    // The report is whole, and the window takes a click: the first panel's
    // Table tab.
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QCOMPARE(bytes.substr(0, 5), std::string("%PDF-"));
    QVERIFY(bytes.find("%%EOF") != std::string::npos);
    // The pages the message counts are the file's.
    int pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1))
        if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
    QVERIFY(pages >= 2);
    QVERIFY2(said.contains(QStringLiteral(": %1 pages.").arg(pages)), qPrintable(said));
    QTabBar* tabs = w.Tabs(StatisticsWindow::Periods)->tabBar();
    w.PageArea()->ensureWidgetVisible(tabs);
    QTest::qWait(100);
    QVERIFY(RealClick(tabs, tabs->tabRect(1).center()));
    QTRY_COMPARE(w.Tabs(StatisticsWindow::Periods)->currentIndex(), 1);
    QVERIFY(button->isEnabled());
}

QUILLET_DESKTOP_TEST_MAIN(StatisticsWindowDesktopTest)

#include "statistics_window_desktop_test.moc"
