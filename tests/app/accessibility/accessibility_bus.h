// accessibility_bus.h - the windows read as a screen reader reads them: a
// session D-Bus of the test's own (dbus-daemon), the accessibility bus on it
// (at-spi-bus-launcher, whose registry the bus starts when first asked),
// Qt joining it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), and read_accessible.py
// (python3-pyatspi) walking what the program shows there.
//
// QUILLET_ACCESSIBLE_DESKTOP_TEST_MAIN(TestObject) replaces QTEST_MAIN: the
// bus first, then x_desktop.h's display and window manager, then the tests.
// One bus and one display per test program. Where dbus-daemon, the launcher
// or python3's pyatspi is missing or does not start, it says why and exits
// with kDesktopSkipped.
#pragma once

#include "tests/app/x_desktop.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillet::test {

class AccessibilityBus {
public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;
    ~AccessibilityBus() {
        StopChild(m_launcher);
        StopChild(m_session);
        if (!m_runtime.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_runtime, ignored);
        }
    }

    // False with `why` when the bus cannot be had.
    bool Start(std::string& why) {
        if (::access("/usr/bin/python3", X_OK) != 0 ||
            Quiet(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0) {
            why = "python3's pyatspi is not installed (scripts/deps.sh test installs python3-pyatspi)";
            return false;
        }
        const char* launcher = "/usr/libexec/at-spi-bus-launcher";
        if (::access(launcher, X_OK) != 0) {
            why = "at-spi-bus-launcher is not installed (scripts/deps.sh test installs at-spi2-core)";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            why = "no pipe for the session bus's address";
            return false;
        }
        const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
        m_session = SpawnQuietly({"dbus-daemon", "--session", "--nofork", printAddress.c_str()}, fds[1]);
        ::close(fds[1]);
        std::string address;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(fds[0]);
        if (m_session <= 0 || address.empty()) {
            why = "dbus-daemon did not start a session bus";
            return false;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The launcher puts the accessibility bus's socket in the runtime
        // folder: one of the test's own, not a folder another test shares.
        char folder[] = "/tmp/quillet-a11y-bus-XXXXXX";
        if (!::mkdtemp(folder)) {
            why = "no runtime folder for the accessibility bus";
            return false;
        }
        m_runtime = folder;
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        // Not the user's bus: an accessibility bus left from elsewhere must not be used.
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        m_launcher = SpawnQuietly({launcher, "--launch-immediately"}, -1);
        // The launcher is there once it answers for org.a11y.Bus.
        QElapsedTimer waited;
        waited.start();
        while (Quiet(QStringLiteral("dbus-send"),
                                 {QStringLiteral("--session"), QStringLiteral("--dest=org.a11y.Bus"),
                                  QStringLiteral("--print-reply=literal"), QStringLiteral("/org/a11y/bus"),
                                  QStringLiteral("org.a11y.Bus.GetAddress")}) != 0) {
            if (waited.elapsed() > 10000) {
                why = "at-spi-bus-launcher did not start on the session bus";
                return false;
            }
            ::usleep(100 * 1000);
        }
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        ::setenv("NO_AT_BRIDGE", "0", 1);
        return true;
    }

private:
    // `program`'s exit code, its output not shown; -1 when it did not run.
    static int Quiet(const QString& program, const QStringList& args) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return -1;
        return p.exitCode();
    }

    pid_t m_session = 0, m_launcher = 0;
    std::string m_runtime;
};

// One object of a window as the bus gives it (read_accessible.py's line).
struct Accessible {
    QString path, role, name, description;
    QStringList states, columns;
    QRect extents;
    bool Has(const QString& state) const { return states.contains(state); }
};

// Every object of this program's shown windows, read through the bus by
// read_accessible.py while the event loop keeps answering the bus's
// questions; empty, with `error` said, when it could not be read.
inline std::vector<Accessible> ReadAccessibleTree(QString& error) {
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUILLET_SOURCE_DIR "/tests/app/accessibility/read_accessible.py"), QStringLiteral("tree"),
                  QString::number(::getpid())});
    std::vector<Accessible> objects;
    // An event loop that sleeps until the bus asks something answers each
    // question at once; QTest::qWait's polling would add its pause to each
    // of the reader's thousands of calls.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    limit.start(120000);
    if (reader.state() != QProcess::NotRunning) loop.exec();
    if (reader.state() != QProcess::NotRunning) {
        reader.kill();
        reader.waitForFinished();
        error = QStringLiteral("read_accessible.py took more than two minutes");
        return objects;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        error = QStringLiteral("read_accessible.py failed: ") + QString::fromUtf8(reader.readAllStandardError());
        return objects;
    }
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Accessible a;
        a.path = o.value(QStringLiteral("path")).toString();
        a.role = o.value(QStringLiteral("role")).toString();
        a.name = o.value(QStringLiteral("name")).toString();
        a.description = o.value(QStringLiteral("description")).toString();
        for (const auto& s : o.value(QStringLiteral("states")).toArray()) a.states << s.toString();
        for (const auto& c : o.value(QStringLiteral("columns")).toArray()) a.columns << c.toString();
        const QJsonArray e = o.value(QStringLiteral("extents")).toArray();
        if (e.size() == 4) a.extents = QRect(e[0].toInt(), e[1].toInt(), e[2].toInt(), e[3].toInt());
        objects.push_back(a);
    }
    if (objects.empty()) error = QStringLiteral("read_accessible.py found no window");
    return objects;
}

// Listens on the bus for the names and texts this program announces, from
// when Ready() until Said() (read_accessible.py's "events"), for at most
// `seconds`.
class AnnouncementListener {
public:
    explicit AnnouncementListener(int seconds) {
        m_reader.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(QUILLET_SOURCE_DIR "/tests/app/accessibility/read_accessible.py"),
                        QStringLiteral("events"), QString::number(::getpid()), QString::number(seconds)});
    }
    ~AnnouncementListener() {
        m_reader.kill();
        m_reader.waitForFinished();
    }
    // True once the reader listens.
    bool Ready() {
        return QTest::qWaitFor([&] { return m_reader.canReadLine() || m_reader.state() == QProcess::NotRunning; }, 15000) &&
               m_reader.readLine().trimmed() == "ready";
    }
    // Waits until an announced name or text contains `text`, at most `ms`;
    // every name and text heard meanwhile is kept for a message.
    bool Heard(const QString& text, int ms) {
        return QTest::qWaitFor(
            [&] {
                while (m_reader.canReadLine()) {
                    const QJsonObject o = QJsonDocument::fromJson(m_reader.readLine()).object();
                    m_heard << o.value(QStringLiteral("name")).toString() + QStringLiteral(" / ") +
                                   o.value(QStringLiteral("text")).toString();
                }
                for (const QString& h : m_heard)
                    if (h.contains(text)) return true;
                return false;
            },
            ms);
    }
    const QStringList& All() const { return m_heard; }

private:
    QProcess m_reader;
    QStringList m_heard;
};

}  // namespace quillet::test

#define QUILLET_ACCESSIBLE_DESKTOP_TEST_MAIN(TestObject)                                     \
    int main(int argc, char** argv) {                                                        \
        quillet::test::AccessibilityBus bus;                                                 \
        std::string why;                                                                     \
        if (!bus.Start(why)) {                                                               \
            std::printf("SKIP: no accessibility bus to read the windows on: %s\n", why.c_str()); \
            return quillet::test::kDesktopSkipped;                                           \
        }                                                                                    \
        return quillet::test::RunOnDesktop<TestObject>(argc, argv, 1280, 1000);              \
    }
