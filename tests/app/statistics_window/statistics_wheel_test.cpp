// The Statistics window under a real X server with a window manager (Xvfb
// and openbox, tests/app/x_desktop.h), driven by xdotool as a person drives
// it: the mouse wheel turned over a panel's Chart/Table tabs, over a
// chart and over the glance's table scrolls the page, and no tab flips as it
// passes; the readings' unit list (a list box under the pointer) keeps its
// choice. Skipped, with the reason, where the display cannot be made.
#include "app/statistics_window/glance_panel.h"
#include "app/statistics_window/statistics_window.h"
#include "tests/app/window_fixture.h"
#include "tests/app/x_desktop.h"

#include <QComboBox>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>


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

class StatisticsWheelTest : public QObject {
    Q_OBJECT
private slots:
    void theWheelScrollsThePageWhereverItIs();
};

void StatisticsWheelTest::theWheelScrollsThePageWhereverItIs() {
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

QUILLET_DESKTOP_TEST_MAIN(StatisticsWheelTest)

#include "statistics_wheel_test.moc"
