// The windows as a screen reader and a keyboard meet them, on a real X
// display with a window manager and the accessibility bus
// (accessibility_bus.h): read through the bus, every control of every window
// and dialog has a name, and every table names its columns, in English,
// Polish and German; a download, an export, a disclosure and a statistics
// print done with key presses alone (xdotool, through the X server), each
// ending with its file written.
#include "app/archive_window/details_dialogs.h"
#include "tests/app/accessibility/accessibility_bus.h"
#include "tests/app/accessibility/every_window.h"
#include "tests/app/text_fit.h"
#include "app/common/ui_text.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/status_label.h"
#include "app/common/text_colours.h"
#include "archive/archive.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace quillet;
using namespace quillet::test;

namespace {

// The roles of what a person works: each needs a name a screen reader can
// say. Labels, panels and fillers are read as text or not at all.
const std::set<QString> kControlRoles = {
    QStringLiteral("push button"), QStringLiteral("toggle button"), QStringLiteral("check box"),
    QStringLiteral("radio button"), QStringLiteral("combo box"),    QStringLiteral("text"),
    QStringLiteral("password text"), QStringLiteral("spin button"), QStringLiteral("table"),
    QStringLiteral("tree table"),   QStringLiteral("list"),         QStringLiteral("tree"),
    QStringLiteral("page tab"),     QStringLiteral("slider"),       QStringLiteral("menu item"),
    QStringLiteral("link"),         QStringLiteral("canvas"),       QStringLiteral("chart"),
    QStringLiteral("image"),
};

// The objects read, by path, and the top-level window (its title) each belongs to.
struct Readout {
    std::vector<Accessible> objects;
    std::map<QString, QString> windowOf;  // a top-level's path -> its title
    QString Window(const Accessible& a) const {
        const auto found = windowOf.find(a.path.section(QLatin1Char('/'), 0, 0));
        return found == windowOf.end() ? QString() : found->second;
    }
    const Accessible* Parent(const Accessible& a) const {
        const QString parent = a.path.section(QLatin1Char('/'), 0, -2);
        for (const Accessible& o : objects)
            if (o.path == parent) return &o;
        return nullptr;
    }
};

Readout Read(QString& error) {
    Readout r;
    QElapsedTimer t;
    t.start();
    r.objects = ReadAccessibleTree(error);
    if (qEnvironmentVariableIsSet("QUILLET_A11Y_DUMP")) {
        std::printf("read %zu objects in %lld ms\n", r.objects.size(), t.elapsed());
        for (const Accessible& a : r.objects)
            std::printf("%s\t%s\t[%s]\t[%s]\t%s\t%s\n", qPrintable(a.path), qPrintable(a.role), qPrintable(a.name),
                        qPrintable(a.description), qPrintable(a.states.join(',')), qPrintable(a.columns.join('|')));
    }
    for (const Accessible& a : r.objects)
        if (!a.path.contains(QLatin1Char('/'))) r.windowOf[a.path] = a.name;
    return r;
}

// One line for each control without a name, and each table column without
// a title.
QStringList Unnamed(const Readout& r, const QString& language) {
    QStringList faults;
    for (const Accessible& a : r.objects) {
        if (!kControlRoles.count(a.role)) continue;
        // A combo box's own pop-up list is said by the box.
        const Accessible* parent = r.Parent(a);
        if (a.role == QStringLiteral("list") && parent && parent->role == QStringLiteral("combo box")) continue;
        const QString where = language + QStringLiteral(": ") + r.Window(a) + QStringLiteral(" ") + a.path +
                              QStringLiteral(" ") + a.role;
        if (a.name.trimmed().isEmpty()) faults << where + QStringLiteral(" has no name");
        for (int c = 0; c < a.columns.size(); ++c)
            if (a.columns[c].trimmed().isEmpty()) faults << where + QStringLiteral(" \"%1\": column %2 has no title").arg(a.name).arg(c);
    }
    return faults;
}

// Reads the bus once the next modal dialog shows, then closes it: for the
// dialogs that only a call waiting on their exec() opens.
QStringList UnnamedInModal(const std::function<void()>& open, const QString& language, QString& error) {
    QStringList faults;
    bool read = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || read) return;
        watch.stop();
        read = true;
        QTest::qWait(300);
        faults = Unnamed(Read(error), language);
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    });
    watch.start();
    open();
    if (!read) error = QStringLiteral("the dialog did not show");
    return faults;
}


// --- the keyboard alone --------------------------------------------------

// Keys typed as a person types them, to the window that has the focus.
bool RealType(const QString& text) {
    const bool done = XDesktop::XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
    QTest::qWait(150);
    return done;
}

// Tab pressed until `target` has the focus, at most `most` times: the
// window's Tab order reaches it. Says where the focus went when it did not.
QString TabTo(QWidget* target, int most = 60) {
    QStringList went;
    for (int i = 0; i < most && !target->hasFocus(); ++i) {
        if (!RealKey(QStringLiteral("Tab"))) return QStringLiteral("xdotool could not press Tab");
        QWidget* focus = QApplication::focusWidget();
        went << (focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(':') + focus->objectName()
                       : QStringLiteral("none"));
    }
    if (target->hasFocus()) return {};
    return QStringLiteral("Tab never reached %1; it went %2").arg(target->objectName(), went.join(QLatin1Char(' ')));
}

// Keys for a modal dialog, sent from a timer: a dialog's exec() runs inside
// whatever waited when it opened, so the test's own code cannot go on until
// it closes. Each step waits for its kind of window to have the keyboard,
// then acts; it returns false to be called again on the next tick (a Tab
// at a time until a box has the focus). Keys go through xdotool without
// waiting on the event loop.
class ModalSteps {
public:
    template <typename T>
    void Add(const char* what, std::function<bool(T*)> act) {
        m_steps.push_back({what, [act]() {
                               auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
                               return shown && shown->isVisible() && shown->isActiveWindow() && act(shown);
                           }});
    }
    void Start() {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_next < m_steps.size() && m_steps[m_next].act()) ++m_next;
            if (m_next == m_steps.size()) m_timer.stop();
        });
        m_timer.start();
    }
    bool Done() const { return m_next == m_steps.size(); }
    QString Stuck() const { return Done() ? QString() : QStringLiteral("stuck at: ") + QString::fromLatin1(m_steps[m_next].what); }

private:
    struct Step {
        const char* what;
        std::function<bool()> act;
    };
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    QTimer m_timer;
};

bool Keys(const QString& keys) { return XDesktop::XDoTool({QStringLiteral("key"), keys}); }
bool Typed(const QString& text) {
    return XDesktop::XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
}
// In a step: Tab once unless `box` has the focus; then the box's text
// replaced by `text` and Return pressed.
bool TypeIntoThenReturn(QLineEdit* box, const std::filesystem::path& text) {
    if (!box) return false;
    if (!box->hasFocus()) {
        Keys(QStringLiteral("Tab"));
        return false;
    }
    return Keys(QStringLiteral("ctrl+a")) && Typed(QString::fromStdString(text.string())) && Keys(QStringLiteral("Return"));
}
// A step for the result message: what it said kept, Return closes it.
std::function<bool(QMessageBox*)> ReturnCloses(QString& said) {
    return [&said](QMessageBox* message) {
        said = message->text();
        return Keys(QStringLiteral("Return"));
    };
}

// `window` shown, framed and given the keyboard, as a person's click on its
// title would.
bool Active(QWidget* window) {
    if (!Framed(window)) return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace

class AccessibilityDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasANameInEveryLanguage();
    void theStatusLinesAreAnnouncedWhenTheyChange();
    void mnemonicsDifferWithinEachWindowInEveryLanguage();
    void tabVisitsEveryControlOnceAndTheFocusIsDrawn();
    void textStandsOutFromItsBackground();
    void everyChartSaysItsFiguresAndItsTableIsOneKeyAway();
    void escapeClosesEveryDialogAndReturnAcceptsIt();
    void aDownloadWithTheKeysAlone();
    void anExportAndADisclosureWithTheKeysAlone();
    void aStatisticsPrintWithTheKeysAlone();
};

void AccessibilityDesktopTest::everyControlHasANameInEveryLanguage() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    QStringList faults;
    for (const char* language : {"English.lang", "Polish.lang", "German.lang"}) {
        desk.Use(language);
        const QString lang = QString::fromLatin1(language).section(QLatin1Char('.'), 0, 0);
        EveryWindow open(desk);
        QVERIFY2(open.ok, open.failed.c_str());
        // A download's receipt, in a window of its own beside the others.
        QVERIFY(QTest::qWaitFor([&] { return open.main->Control(IDC_READ)->isEnabled(); }, 10000));
        open.main->OnRead();
        QVERIFY(QTest::qWaitFor([&] { return open.main->Archive().Receipt().has_value(); }, 30000));
        QDialog* receipt = open.main->Archive().ShowReceipt();
        QVERIFY(receipt && Framed(receipt));
        QString error;
        const Readout read = Read(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Every window read, the receipt's too: none left out unseen.
        QStringList titles;
        for (const auto& [path, title] : read.windowOf) titles << title;
        for (QWidget* window : open.Windows()) QVERIFY2(titles.contains(window->windowTitle()), qPrintable(titles.join(", ")));
        QVERIFY2(titles.contains(receipt->windowTitle()), qPrintable(titles.join(", ")));
        faults << Unnamed(read, lang);
        receipt->close();
        open.form->reject();
        open.ledger->close();
        open.disclose->close();
        open.statistics.close();

        faults << UnnamedInModal([&] { AskForDetails(&open.archive, QStringLiteral("Record 000001"), {}); }, lang, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        std::vector<archive::DetailsChange> changes(1);
        changes[0].changedBy = u"clerk";
        changes[0].newValue = u"Jan Kowalski";
        faults << UnnamedInModal([&] { ShowDetailsHistory(&open.archive, QStringLiteral("Record 000001"), changes); }, lang,
                                 error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    faults.removeDuplicates();  // a window still open under a modal dialog is read again
    // Each on a line of its own: QtTest cuts a long message short.
    for (const QString& fault : faults) std::printf("  %s\n", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 controls or columns without a name").arg(faults.size())));
}

// The letter Alt takes to each button and labelled field of `window` (its
// own, not a dialog's over it), with the texts that carry each.
std::map<QChar, QStringList> Mnemonics(QWidget* window, QStringList& without) {
    std::map<QChar, QStringList> letters;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window)) continue;
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            auto* tool = qobject_cast<QToolButton*>(button);
            if (!tool || tool->toolButtonStyle() != Qt::ToolButtonIconOnly) text = button->text();
            // A text without a "&" of its own (the main window's, as stored)
            // may still have Alt and a letter as its shortcut.
            const QKeyCombination key = button->shortcut().isEmpty() ? QKeyCombination() : button->shortcut()[0];
            if (!text.isEmpty() && !text.contains(QLatin1Char('&')) && key.keyboardModifiers() == Qt::AltModifier) {
                letters[QChar(key.key()).toLower()] << text;
                continue;
            }
        } else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) {
            text = label->text();
        }
        if (text.isEmpty()) continue;
        const QString shown = Shown(text);
        bool marked = false;
        for (qsizetype i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != QLatin1Char('&')) continue;
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            letters[text[i + 1].toLower()] << shown;
            marked = true;
            break;
        }
        if (!marked) without << shown;
    }
    // A command shown more than once (each panel's) has no letter to have.
    QStringList once;
    for (const QString& text : without) {
        int times = 0;
        for (const auto& [letter, texts] : letters) times += static_cast<int>(texts.count(text));
        if (times == 0 && without.count(text) == 1) once << text;
    }
    without = once;
    return letters;
}

// Alt and a letter reach each button and field of a window, and no two of
// one window share a letter: in English, Polish and German.
void AccessibilityDesktopTest::mnemonicsDifferWithinEachWindowInEveryLanguage() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    QStringList faults;
    int controls = 0, unmarked = 0;
    for (const char* language : {"English.lang", "Polish.lang", "German.lang"}) {
        desk.Use(language);
        EveryWindow open(desk);
        QVERIFY2(open.ok, open.failed.c_str());
        for (QWidget* window : open.Windows()) {
            QStringList without;
            const auto letters = Mnemonics(window, without);
            for (const auto& [letter, texts] : letters) {
                controls += static_cast<int>(texts.size());
                if (texts.size() > 1)
                    faults << QStringLiteral("%1 %2: Alt+%3 for %4")
                                  .arg(QString::fromLatin1(language), window->windowTitle(), QString(letter),
                                       texts.join(QStringLiteral(", ")));
            }
            controls += static_cast<int>(without.size());
            unmarked += static_cast<int>(without.size());
            if (!without.isEmpty())
                std::printf("%s %s: no letter left for %s\n", language, qPrintable(window->windowTitle()),
                            qPrintable(without.join(QStringLiteral(", "))));
        }
    }
    std::printf("%d of %d buttons and fields have a letter\n", controls - unmarked, controls);
    for (const QString& fault : faults) std::printf("  %s\n", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 letters shared").arg(faults.size())));
    // A window without any would pass the check above: most have one.
    QVERIFY2(unmarked * 10 < controls, qPrintable(QStringLiteral("%1 of %2 without a letter").arg(unmarked).arg(controls)));
}

// The controls of `window` Tab is to reach: shown, enabled, taking the
// focus from Tab, and not passing it on to another (a focus proxy).
std::vector<QWidget*> TabStops(QWidget* window) {
    std::vector<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window && w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            stops.push_back(w);
    return stops;
}

QString Named(const QWidget* w) {
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->objectName() +
           QLatin1Char(':') + Shown(w->accessibleName());
}

// `w` as its window shows it, with a ring of 3 pixels around it: a focus
// frame drawn over its edge by another widget (QFocusFrame) counts too.
QImage Look(QWidget* w) {
    QWidget* window = w->window();
    const QRect around(w->mapTo(window, QPoint(-3, -3)), w->size() + QSize(6, 6));
    return window->grab(around.intersected(window->rect())).toImage();
}

// How many pixels of `w` differ between `a` and `b` (two grabs of it).
int Changed(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

// Tab, pressed again and again in each window, comes back where it began
// after visiting each shown, enabled control exactly once: none skipped,
// none that keeps it (a table that moves between its cells). And each
// control looks different while it has the focus: a focus frame is drawn
// (the text cursor does not blink here, so a box's caret alone is not
// mistaken for one: each control is compared with its own look without the
// focus, drawn the same way).
void AccessibilityDesktopTest::tabVisitsEveryControlOnceAndTheFocusIsDrawn() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    desk.Use("English.lang");
    EveryWindow open(desk);
    QVERIFY2(open.ok, open.failed.c_str());
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    QStringList faults;
    int visitedAll = 0;
    // A download's receipt too, in a window of its own.
    QVERIFY(QTest::qWaitFor([&] { return open.main->Control(IDC_READ)->isEnabled(); }, 10000));
    open.main->OnRead();
    QVERIFY(QTest::qWaitFor([&] { return open.main->Archive().Receipt().has_value(); }, 30000));
    QDialog* receipt = open.main->Archive().ShowReceipt();
    QVERIFY(receipt && Framed(receipt));
    // The entry form first: it is modal, and the others wait until it closes.
    std::vector<QWidget*> windows = open.Windows();
    windows.push_back(receipt);
    std::stable_partition(windows.begin(), windows.end(), [&](QWidget* w) { return w == open.form; });
    for (QWidget* window : windows) {
        if (window != open.form && open.form) open.form->reject();
        QVERIFY(Active(window));
        const std::vector<QWidget*> stops = TabStops(window);
        QVERIFY2(!stops.empty(), qPrintable(window->windowTitle()));
        // Begun on a control given the focus by a Tab and a Shift+Tab, as a
        // person's keys give it (a style draws the focus only then).
        QWidget* first = stops.front();
        first->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY2(first->hasFocus(), qPrintable(window->windowTitle() + QStringLiteral(": ") + Named(first)));
        QTest::keyClick(first, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QWidget* start = QApplication::focusWidget();
        QVERIFY(start);
        std::vector<QWidget*> visited;
        std::map<QWidget*, QImage> focused;
        for (std::size_t i = 0; i < stops.size() * 2 + 4; ++i) {
            QWidget* now = QApplication::focusWidget();
            if (!now) break;
            if (!visited.empty() && now == start) break;
            visited.push_back(now);
            QApplication::processEvents();
            focused[now] = Look(now);
            QTest::keyClick(now, Qt::Key_Tab);
        }
        const QString title = window->windowTitle();
        if (QApplication::focusWidget() != start)
            faults << title + QStringLiteral(": Tab never came back to ") + Named(start);
        std::map<QWidget*, int> times;
        for (QWidget* w : visited) ++times[w];
        for (QWidget* w : stops)
            if (!times.count(w)) faults << title + QStringLiteral(": Tab never reached ") + Named(w);
        for (const auto& [w, n] : times)
            if (n > 1) faults << title + QStringLiteral(": Tab reached %1 %2 times").arg(Named(w)).arg(n);
        // The focus drawn: each control's look with it against its look
        // without it (the focus now on the first control, or, for that one,
        // on the second).
        for (const auto& [w, withFocus] : focused) {
            QWidget* elsewhere = w == start && visited.size() > 1 ? visited[1] : start;
            elsewhere->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            if (w->hasFocus()) continue;
            if (Changed(withFocus, Look(w)) == 0)
                faults << title + QStringLiteral(": no focus drawn on ") + Named(w);
        }
        visitedAll += static_cast<int>(visited.size());
    }
    QApplication::setCursorFlashTime(flash);
    std::printf("Tab visited %d controls in %zu windows\n", visitedAll, windows.size());
    for (const QString& fault : faults) std::printf("  %s\n", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults of Tab or focus").arg(faults.size())));
}

// Every text colour of the windows at 4.5:1 or more against what it stands
// on: the palette's own pairs as the windows use them, and the colours the
// windows add (text_colours.h) on a box's and a window's background. The
// main window's status label keeps its own green and dark red.
void AccessibilityDesktopTest::textStandsOutFromItsBackground() {
    // The yardstick itself: black on white is 21:1, pure red on white 4.0:1.
    QCOMPARE(qRound(ContrastRatio(Qt::black, Qt::white) * 10), 210);
    QCOMPARE(qRound(ContrastRatio(Qt::red, Qt::white) * 10), 40);

    UseReadableColours();  // as the program does on starting
    AccessibilityDesk desk;
    ArchiveWindow window(desk.ArchiveOptions());
    const QPalette p = window.palette();
    const struct {
        const char* what;
        QColor text, background;
    } pairs[] = {
        {"text in a box", p.color(QPalette::Text), p.color(QPalette::Base)},
        {"text on a window", p.color(QPalette::WindowText), p.color(QPalette::Window)},
        {"a button's text", p.color(QPalette::ButtonText), p.color(QPalette::Button)},
        {"a selected row's text", p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)},
        {"an alert on a window", kAlertTextColour, p.color(QPalette::Window)},
        {"a fault in a box", kFaultTextColour, p.color(QPalette::Base)},
        {"a fault in a table's other row", kFaultTextColour, p.color(QPalette::AlternateBase)},
        {"a fault on a window", kFaultTextColour, p.color(QPalette::Window)},
    };
    QStringList faint;
    for (const auto& pair : pairs) {
        const double contrast = ContrastRatio(pair.text, pair.background);
        if (contrast < 4.5)
            faint << QStringLiteral("%1: %2 on %3 is %4:1")
                         .arg(QString::fromLatin1(pair.what), pair.text.name(), pair.background.name())
                         .arg(contrast, 0, 'f', 2);
    }
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral("; "))));
}

// Each chart is read as its title and its figures in a sentence, on the
// bus; from the chart, Ctrl+Tab shows its table.
void AccessibilityDesktopTest::everyChartSaysItsFiguresAndItsTableIsOneKeyAway() {
    AccessibilityDesk desk;
    StatisticsWindow statistics(desk.StatisticsOptions());
    statistics.show();
    QVERIFY(Active(&statistics));
    QTRY_VERIFY_WITH_TIMEOUT(!statistics.Counting(), 30000);
    QString error;
    const Readout r = Read(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (qEnvironmentVariableIsSet("QUILLET_A11Y_DUMP"))
        for (const Accessible& a : r.objects)
            if (!a.description.isEmpty()) std::printf("%s [%s] [%s]\n", qPrintable(a.role), qPrintable(a.name), qPrintable(a.description));
    auto described = [&](const QString& name) -> QString {
        for (const Accessible& a : r.objects)
            if (a.name == name && !a.description.isEmpty() && a.role != QStringLiteral("table")) return a.description;
        return {};
    };
    for (int p = 0; p < StatisticsWindow::PanelCount; ++p) {
        const QString title = statistics.Picture(static_cast<StatisticsWindow::Panel>(p))->accessibleName();
        QVERIFY2(!title.isEmpty(), qPrintable(QString::number(p)));
        QVERIFY2(!described(title).isEmpty(), qPrintable(title + QStringLiteral(" has no description on the bus")));
    }
    const QString instruments = described(statistics.Picture(StatisticsWindow::Instruments)->accessibleName());
    for (const char* figure : {"Instrument No. AL000001: Tests 12", "Instrument No. AL000002: Tests 12",
                               "Instrument No. BX000003: Tests 12"})
        QVERIFY2(instruments.contains(QString::fromLatin1(figure)), qPrintable(instruments));

    QWidget* chart = statistics.Picture(StatisticsWindow::Periods);
    const QString tab = TabTo(chart, 40);
    QVERIFY2(tab.isEmpty(), qPrintable(tab));
    QVERIFY(RealKey(QStringLiteral("ctrl+Tab")));
    QTRY_VERIFY(!chart->isVisible());
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(qobject_cast<QTableWidget*>(focus) || (focus && qobject_cast<QTabBar*>(focus)),
             focus ? focus->metaObject()->className() : "nothing has the focus");
}

// A screen reader hears a status line's new text without going to it: the
// archive window's counts after a search, the main window's receipt line
// after a download.
void AccessibilityDesktopTest::theStatusLinesAreAnnouncedWhenTheyChange() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    ArchiveWindow window(desk.ArchiveOptions());
    window.show();
    QVERIFY(Active(&window));
    QTRY_VERIFY(window.Model().Settled() && window.Model().MatchCount() == 36);
    {
        AnnouncementListener listener(60);
        QVERIFY(listener.Ready());
        window.SearchBox()->setFocus();
        QVERIFY(RealType(QStringLiteral("AL000001")));
        QVERIFY2(listener.Heard(QStringLiteral("Matching: 12 of 36 records"), 15000),
                 qPrintable(listener.All().join(QStringLiteral("; "))));
    }
    auto main = desk.MainWindow();
    main->show();
    QVERIFY(Active(main.get()));
    AnnouncementListener listener(60);
    QVERIFY(listener.Ready());
    auto* read = qobject_cast<QPushButton*>(main->Control(IDC_READ));
    QVERIFY(QTest::qWaitFor([&] { return read->isEnabled(); }, 10000));
    read->click();
    QTRY_VERIFY_WITH_TIMEOUT(main->Archive().Receipt().has_value(), 30000);
    // The receipt's line, said in its plain words.
    const QString receipt = QStringLiteral("8 records received, 8 new");
    QVERIFY2(listener.Heard(receipt, 15000),
             qPrintable(receipt + QStringLiteral(" not heard; heard: ") + listener.All().join(QStringLiteral("; "))));
}

// Escape closes each dialog without doing anything, from whichever control
// has the focus; Return in a field accepts the dialog that asks for it.
void AccessibilityDesktopTest::escapeClosesEveryDialogAndReturnAcceptsIt() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    EveryWindow open(desk);
    QVERIFY2(open.ok, open.failed.c_str());
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<QPushButton*>(open.main->Control(IDC_READ))->isEnabled(); }, 10000));
    qobject_cast<QPushButton*>(open.main->Control(IDC_READ))->click();
    QTRY_VERIFY_WITH_TIMEOUT(open.main->Archive().Receipt().has_value(), 30000);
    QDialog* receipt = open.main->Archive().ShowReceipt();
    QVERIFY(receipt);
    const struct {
        const char* what;
        QDialog* dialog;
    } dialogs[] = {{"the entry form", open.form}, {"Disclose", open.disclose.get()}, {"the ledger", open.ledger},
                   {"the receipt", receipt}};
    for (const auto& d : dialogs) {
        QPointer<QDialog> dialog(d.dialog);  // a dialog that deletes itself on closing
        int rejected = 0;
        QObject counting;  // the count's connection ends with this turn
        connect(dialog, &QDialog::rejected, &counting, [&] { ++rejected; });
        dialog->show();
        QVERIFY2(Active(dialog), d.what);
        QVERIFY(RealKey(QStringLiteral("Escape")));
        QVERIFY2(QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 5000), d.what);
        QVERIFY2(rejected == 1, d.what);
    }

    // The details: a name typed and Return saves them; the history: Escape closes it.
    std::optional<archive::SubjectDetails> entered;
    ModalSteps details;
    details.Add<QDialog>("the details", [&](QDialog* d) {
        auto* first = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return first && first->window() == d && Typed(QStringLiteral("Jan Nowak")) && Keys(QStringLiteral("Return"));
    });
    details.Start();
    entered = AskForDetails(&open.archive, QStringLiteral("Record 000001"), {});
    QVERIFY2(details.Done(), qPrintable(details.Stuck()));
    QVERIFY(entered.has_value());
    QCOMPARE(entered->name, std::u16string(u"Jan Nowak"));
    ModalSteps history;
    history.Add<QDialog>("the history", [&](QDialog*) { return Keys(QStringLiteral("Escape")); });
    history.Start();
    ShowDetailsHistory(&open.archive, QStringLiteral("Record 000001"), {});
    QVERIFY2(history.Done(), qPrintable(history.Stuck()));
}

void AccessibilityDesktopTest::aDownloadWithTheKeysAlone() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    auto main = desk.MainWindow();
    main->show();
    QVERIFY(Active(main.get()));
    auto* read = qobject_cast<QPushButton*>(main->Control(IDC_READ));
    QVERIFY(QTest::qWaitFor([&] { return read->isEnabled(); }, 10000));
    const QString tab = TabTo(read);
    QVERIFY2(tab.isEmpty(), qPrintable(tab));
    QVERIFY(RealKey(QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(main->Archive().Receipt().has_value(), 30000);
    // Written to the archive's file: read back by another connection.
    archive::ArchiveStatus status;
    auto archive = archive::Archive::Open(desk.file, archive::OpenMode::ReadOnly, status);
    QVERIFY2(archive, status.message.c_str());
    QCOMPARE(main->Archive().Receipt()->added, std::int64_t(8));
    archive::RecordFilter onlyIt;
    onlyIt.instruments = {u"AL000123"};
    std::int64_t count = 0;
    QVERIFY(archive->Count(onlyIt, count).Ok());
    QCOMPARE(count, std::int64_t(8));
}

void AccessibilityDesktopTest::anExportAndADisclosureWithTheKeysAlone() {
    AccessibilityDesk desk;
    ArchiveWindow window(desk.ArchiveOptions());
    window.show();
    QVERIFY(Active(&window));
    QTRY_VERIFY(window.Model().Settled() && window.Model().MatchCount() == 36);

    // Export...: Tab to it, Space; the file's name typed, Return; Return
    // closes the result.
    const auto sheet = desk.out / "records.xlsx";
    QString exported;
    ModalSteps exporting;
    exporting.Add<QFileDialog>("the file dialog", [&](QFileDialog* d) {
        return TypeIntoThenReturn(d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), sheet);
    });
    exporting.Add<QMessageBox>("the result", ReturnCloses(exported));
    exporting.Start();
    QString tab = TabTo(window.findChild<QPushButton*>(QStringLiteral("exportButton")));
    QVERIFY2(tab.isEmpty(), qPrintable(tab));
    QVERIFY(Keys(QStringLiteral("space")));
    QVERIFY2(QTest::qWaitFor([&] { return exporting.Done() && !QApplication::activeModalWidget(); }, 60000),
             qPrintable(exporting.Stuck()));
    QVERIFY2(exported.contains(QStringLiteral("36 records exported")), qPrintable(exported));
    QVERIFY(std::filesystem::file_size(sheet) > 1000);

    // Disclose...: Tab to the package's file, its name typed, Return writes it.
    const auto package = desk.out / "package.zip";
    QString disclosed;
    ModalSteps disclosing;
    disclosing.Add<DiscloseDialog>("Disclose", [&](DiscloseDialog* d) { return TypeIntoThenReturn(d->FileEdit(), package); });
    disclosing.Add<QMessageBox>("the result", ReturnCloses(disclosed));
    disclosing.Start();
    tab = TabTo(window.DiscloseButton());
    QVERIFY2(tab.isEmpty(), qPrintable(tab));
    QVERIFY(Keys(QStringLiteral("space")));
    QVERIFY2(QTest::qWaitFor([&] { return disclosing.Done() && !QApplication::activeModalWidget(); }, 60000),
             qPrintable(disclosing.Stuck()));
    QVERIFY2(std::filesystem::exists(package) && std::filesystem::file_size(package) > 1000, qPrintable(disclosed));
    QCOMPARE(FileBytes(package).substr(0, 2), std::string("PK"));
}

void AccessibilityDesktopTest::aStatisticsPrintWithTheKeysAlone() {
    AccessibilityDesk desk;
    StatisticsWindow statistics(desk.StatisticsOptions());
    statistics.show();
    QVERIFY(Active(&statistics));
    QTRY_VERIFY_WITH_TIMEOUT(!statistics.Counting(), 30000);
    QPushButton* print = nullptr;
    for (QPushButton* b : statistics.findChildren<QPushButton*>())
        if (!print && b->isVisible() && b->text() == UiText(u"ST_PRINT_CHART")) print = b;
    QVERIFY(print);
    // Qt's own print dialog: with no printer but its PDF file, Tab to the
    // file's name, typed, and Return prints.
    const auto pdf = desk.out / "chart.pdf";
    ModalSteps printing;
    printing.Add<QPrintDialog>("the print dialog", [&](QPrintDialog* d) {
        return TypeIntoThenReturn(d->findChild<QLineEdit*>(QStringLiteral("filename")), pdf);
    });
    printing.Start();
    const QString tab = TabTo(print, 80);
    QVERIFY2(tab.isEmpty(), qPrintable(tab));
    QVERIFY(Keys(QStringLiteral("space")));
    QVERIFY2(QTest::qWaitFor([&] { return printing.Done() && !QApplication::activeModalWidget(); }, 60000),
             qPrintable(printing.Stuck()));
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(pdf) && std::filesystem::file_size(pdf) > 1000, 30000);
    QCOMPARE(FileBytes(pdf).substr(0, 5), std::string("%PDF-"));
}

QUILLET_ACCESSIBLE_DESKTOP_TEST_MAIN(AccessibilityDesktopTest)
#include "accessibility_desktop_test.moc"
