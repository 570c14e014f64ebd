// x_session.h - a display of a test's own with a window manager, for the
// tests that drive a window as a person does (the pointer and the wheel
// through xdotool): Xvfb on a free display (it names the display itself,
// -displayfd) and openbox on it, both ended when the session goes. DISPLAY
// is set for the test's process and its children; the test chooses Qt's xcb
// platform itself.
//
// A machine without Xvfb, openbox or xdotool (scripts/deps.sh test installs
// them) cannot make the session: Ok() is false and Reason() says why, and
// the test skips with it. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

class XSession {
public:
    XSession() {
        for (const char* program : {"Xvfb", "openbox", "xdotool"})
            if (!OnPath(program)) {
                m_reason = std::string(program) + " is not installed (scripts/deps.sh test installs it)";
                return;
            }
        int fds[2];
        if (::pipe(fds) != 0) {
            m_reason = "no pipe for Xvfb's display number";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        m_server = Spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, fds[0]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) {
            m_reason = "Xvfb did not start";
            return;
        }
        number.erase(number.find('\n'));
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        m_manager = Spawn({"openbox", "--sm-disable"}, -1);
        // openbox takes the screen in a moment: a window mapped before would
        // stay without a frame and the focus.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        m_ok = m_server > 0 && m_manager > 0;
        if (!m_ok) m_reason = "openbox did not start";
    }
    ~XSession() {
        for (pid_t pid : {m_manager, m_server}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Reason() const { return m_reason; }
    const std::string& Display() const { return m_display; }

private:
    static bool OnPath(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        for (std::size_t at = 0; at <= dirs.size();) {
            const std::size_t end = dirs.find(':', at);
            const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    }
    // Starts `argv`, its output to /dev/null; `closeInChild` a descriptor
    // the child must not keep (the pipe's reading end).
    static pid_t Spawn(const std::vector<std::string>& argv, int closeInChild) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (closeInChild >= 0) ::close(closeInChild);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }

    pid_t m_server = -1, m_manager = -1;
    std::string m_display, m_reason;
    bool m_ok = false;
};

}  // namespace quillet::testing
