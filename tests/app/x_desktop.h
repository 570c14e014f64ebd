// x_desktop.h - a real X display with a window manager, for the tests that
// drive the windows as a person does: Xvfb on a display number of its own
// choosing (-displayfd), openbox on it, and xdotool for the pointer and the
// keys, whose events go through the X server to whatever window is on top
// where they land (a box left over a window takes the click, as it would a
// person's).
//
// QUILLET_DESKTOP_TEST_MAIN(TestObject) replaces QTEST_MAIN: it starts the
// desktop before the QApplication (on the xcb platform, with Qt's own file
// and print dialogs, which QTest can reach), runs the tests, and stops the
// desktop when they end. Where Xvfb, openbox or xdotool is missing or does
// not start, it says why and exits with kDesktopSkipped, which the test's
// SKIP_RETURN_CODE makes a skip.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace quillet::test {

inline constexpr int kDesktopSkipped = 77;

// Starts `argv` with its output discarded; `keep` stays open in the child.
// The helper programs of the desktop tests (Xvfb, openbox, the buses) run so.
inline pid_t SpawnQuietly(std::initializer_list<const char*> argv, int keep) {
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the test, also when it is killed (a time-out).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep) ::close(fd);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}
// Ends a child SpawnQuietly started, and waits for it; `pid` becomes 0.
inline void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
}

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop() {
        StopChild(m_manager);
        StopChild(m_server);
    }

    // A screen of `width` x `height` pixels; false with `why` when it cannot be had.
    bool Start(int width, int height, std::string& why) {
        for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
            if (Which(program).empty()) {
                why = std::string(program) + " is not installed (scripts/deps.sh test installs it)";
                return false;
            }
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            why = "no pipe for Xvfb's display number";
            return false;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string displayFd = std::to_string(fds[1]);
        m_server = SpawnQuietly({"Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                          "tcp", "-noreset"},
                         fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (m_server <= 0 || number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        m_manager = SpawnQuietly({"openbox", "--sm-disable"}, -1);
        // The window manager manages windows once it has said, on the root
        // window, how many desktops it keeps (_NET_NUMBER_OF_DESKTOPS): it
        // does so after it has taken over the root window.
        QElapsedTimer waited;
        waited.start();
        while (!XDoToolSays({QStringLiteral("get_num_desktops")})) {
            if (waited.elapsed() > 10000) {
                why = "openbox did not start on " + m_display;
                return false;
            }
            ::usleep(50 * 1000);
        }
        return true;
    }

    const std::string& Display() const { return m_display; }

    // Runs xdotool with `args`; true when it ended well.
    static bool XDoTool(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    static bool XDoToolSays(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(10000) && p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
    }
    static std::string Which(const char* program) {
        const char* path = std::getenv("PATH");
        std::string all = path ? path : "/usr/bin:/bin";
        for (std::size_t start = 0; start <= all.size();) {
            const std::size_t colon = all.find(':', start);
            const std::string folder = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            const std::string file = folder + "/" + program;
            if (!folder.empty() && ::access(file.c_str(), X_OK) == 0) return file;
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        return {};
    }

    pid_t m_server = 0, m_manager = 0;
    std::string m_display;
};

// A person's click at `where` (the centre when none) in `widget`: the
// pointer moved there, then the button pressed and released, through the
// X server.
inline bool RealClick(QWidget* widget, QPoint where = QPoint(-1, -1)) {
    if (where.x() < 0) where = widget->rect().center();
    const QPoint at = widget->mapToGlobal(where);
    const bool done = XDesktop::XDoTool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(100);  // the click's events, handled
    return done;
}

// A person's key ("Escape", "Return", "alt+F4") to the window that has the focus.
inline bool RealKey(const QString& key) {
    const bool done = XDesktop::XDoTool({QStringLiteral("key"), key});
    QTest::qWait(100);
    return done;
}

// Acts on the next modal window of type T once it is shown, from the event
// loop (a dialog's exec() holds the test's own call); for as long as the
// returned watch lives. `act` returns false to wait for the next tick.
template <typename T>
std::unique_ptr<QTimer> WhenShown(std::function<bool(T*)> act) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(50);
    QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), act] {
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible()) return;
        t->stop();
        if (!act(shown)) t->start();
    });
    timer->start();
    return timer;
}

// Moves the frame of the shown top-level `window` to `to`, as a person
// dragging it does: through the window manager.
inline bool RealMove(QWidget* window, QPoint to) {
    const bool done = XDesktop::XDoTool({QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                         QString::number(window->windowHandle()->winId()), QString::number(to.x()),
                                         QString::number(to.y())});
    QTest::qWait(200);
    return done;
}

// The frame the window manager put around the shown top-level `window`, as
// the X server has it (the window's ancestor just below the root): Qt's own
// frameGeometry() may keep margins it read before the window was framed.
// The window's own rectangle when it is not framed (yet).
inline QRect XFrame(QWidget* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->windowHandle()) return window->geometry();
    xcb_connection_t* c = x11->connection();
    xcb_window_t top = static_cast<xcb_window_t>(window->windowHandle()->winId());
    for (;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree) break;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE) break;
        top = parent;
    }
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    if (!g) return window->geometry();
    const QRect frame(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return frame;
}

// Waits until the window manager has framed `window` (its frame is larger
// than its inside), at most `ms`; says what it saw when it was not.
inline bool Framed(QWidget* window, int ms = 15000) {
    const bool framed = QTest::qWaitFor(
        [&] { return window->isVisible() && XFrame(window).size() != window->geometry().size(); }, ms);
    if (!framed)
        std::printf("not framed: %s, visible %d, inside %dx%d at %d,%d\n", window->metaObject()->className(),
                    window->isVisible(), window->width(), window->height(), window->x(), window->y());
    QTest::qWait(400);  // and the fit made once it is framed
    return framed;
}

template <typename TestObject>
int RunOnDesktop(int argc, char** argv, int width, int height) {
    XDesktop desktop;
    std::string why;
    if (!desktop.Start(width, height, why)) {
        std::printf("SKIP: no desktop to drive the windows on: %s\n", why.c_str());
        return kDesktopSkipped;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    TestObject tests;
    return QTest::qExec(&tests, argc, argv);
}

}  // namespace quillet::test

// The screen of the issue that found the windows too tall: 1000 pixels high.
#define QUILLET_DESKTOP_TEST_MAIN(TestObject)                                          \
    int main(int argc, char** argv) {                                                  \
        return quillet::test::RunOnDesktop<TestObject>(argc, argv, 1280, 1000);        \
    }
