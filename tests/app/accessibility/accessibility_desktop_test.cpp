// The windows as a screen reader and a keyboard meet them, on a real X
// display with a window manager and the accessibility bus
// (accessibility_bus.h): read through the bus, every control of every window
// and dialog has a name, and every table names its columns, in English,
// Polish and German.
#include "app/archive_window/details_dialogs.h"
#include "tests/app/accessibility/accessibility_bus.h"
#include "tests/app/accessibility/every_window.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest>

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

}  // namespace

class AccessibilityDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasANameInEveryLanguage();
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
        QString error;
        faults << Unnamed(Read(error), lang);
        QVERIFY2(error.isEmpty(), qPrintable(error));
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

QUILLET_ACCESSIBLE_DESKTOP_TEST_MAIN(AccessibilityDesktopTest)
#include "accessibility_desktop_test.moc"
