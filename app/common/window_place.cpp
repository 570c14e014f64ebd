#include "app/common/window_place.h"

#include "settings/user_settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace quillet {
namespace {

// What a window manager's frame adds before the window is framed and the
// real figures are known: a title bar and thin borders.
constexpr QSize kFrameGuess(8, 32);
// The window manager frames a window a moment after it is shown; the fit is
// made again then, with the frame's real size.
constexpr int kFramedAfterMs = 250;

// The screen that shows most of `rect`; none when none shows any of it.
QScreen* ScreenShowing(const QRect& rect) {
    QScreen* best = nullptr;
    qint64 most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect both = screen->availableGeometry().intersected(rect);
        const qint64 area = both.isEmpty() ? 0 : qint64(both.width()) * both.height();
        if (area > most) {
            most = area;
            best = screen;
        }
    }
    return best;
}

}  // namespace

QRect FitFrameIn(const QRect& frame, const QSize& margins, const QRect& area, const QSize& minimum) {
    const QSize smallest = minimum + margins;
    QSize size = frame.size().boundedTo(area.size()).expandedTo(smallest);
    QPoint topLeft = frame.topLeft();
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.left() + area.width() - size.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.top() + area.height() - size.height())));
    return QRect(topLeft, size);
}

WindowPlaceKeeper::WindowPlaceKeeper(QWidget* window, std::string name, QSize openingSize,
                                     std::filesystem::path settingsFile)
    : QObject(window), m_window(window), m_name(std::move(name)), m_settings(std::move(settingsFile)) {
    const QSize minimum = window->minimumSize();
    if (const std::optional<WindowPlace> place = ReadWindowPlace(m_name, m_settings)) {
        const QRect inside(place->x, place->y, place->width, place->height);
        if (ScreenShowing(inside)) {
            window->setGeometry(QRect(inside.topLeft(), inside.size().expandedTo(minimum)));
            if (place->maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
            m_restored = true;
        }
    }
    if (!m_restored) {
        // The screen it will most likely open on: the one under the pointer's
        // window, else the first.
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        QSize size = openingSize;
        if (screen) size = size.boundedTo(screen->availableGeometry().size() - kFrameGuess);
        window->resize(size.expandedTo(minimum));
    }
    window->installEventFilter(this);
}

WindowPlaceKeeper* KeepWindowPlace(QWidget* window, std::string name, QSize openingSize,
                                   std::filesystem::path settingsFile) {
    return new WindowPlaceKeeper(window, std::move(name), openingSize, std::move(settingsFile));
}

bool WindowPlaceKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Show) {
            QTimer::singleShot(0, this, &WindowPlaceKeeper::FitOnScreen);
            QTimer::singleShot(kFramedAfterMs, this, &WindowPlaceKeeper::FitOnScreen);
        } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
            Remember();
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowPlaceKeeper::FitOnScreen() {
    if (!m_window->isVisible() || m_window->isMaximized() || m_window->isFullScreen()) return;
    const QRect frame = m_window->frameGeometry();
    const QRect inside = m_window->geometry();
    QSize margins = frame.size() - inside.size();
    if (margins.isEmpty() || margins == QSize(0, 0)) margins = kFrameGuess;  // not framed yet
    QScreen* screen = ScreenShowing(frame);
    if (!screen) screen = m_window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (area.contains(frame)) return;
    const QRect fitted = FitFrameIn(frame, margins, area, m_window->minimumSize());
    // resize() is the inside's size, move() the frame's corner.
    if (fitted.size() != frame.size()) m_window->resize(fitted.size() - margins);
    if (fitted.topLeft() != frame.topLeft()) m_window->move(fitted.topLeft());
}

void WindowPlaceKeeper::Remember() {
    // The place to come back to: a maximised window's normal place.
    const QRect inside = m_window->isMaximized() ? m_window->normalGeometry() : m_window->geometry();
    if (inside.isEmpty()) return;
    WriteWindowPlace(m_name, {inside.x(), inside.y(), inside.width(), inside.height(), m_window->isMaximized()},
                     m_settings);
}

}  // namespace quillet
