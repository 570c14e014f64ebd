// window_place.h - every window opens whole on the screen it starts on, and
// where the person last had it.
//
// A window asks for its opening size (the main window its template's 782 x
// 524, the archive window 1100 x 640, ...). KeepWindowPlace makes it open
// where the person last closed it, at that size, as long as that place
// still lies on a screen that is attached (a laptop taken off its second
// screen opens on the first); the place is kept per user in quillet.ini
// ([Windows], settings/user_settings.h) each time the window is hidden or
// closed. Otherwise it opens at its opening size where the window manager
// puts it. Either way, once it is shown its frame (the window manager's
// title bar and borders too) is brought within the available area of its
// screen (without panels): moved in, and made smaller when it is larger
// than that area, though never below the window's own minimum size.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <filesystem>
#include <string>

class QScreen;
class QWidget;

namespace quillet {

// `frame` (a window's outer rectangle) made no larger than `area` and
// moved within it, keeping at least `minimum` of its inside; `margins` is how
// much the frame adds to the inside (left+right, top+bottom). Where `area`
// cannot hold the minimum, the frame keeps its top left corner in it.
QRect FitFrameIn(const QRect& frame, const QSize& margins, const QRect& area, const QSize& minimum);

class WindowPlaceKeeper : public QObject {
    Q_OBJECT
public:
    // Sizes `window` (a top-level window, not shown yet) to its remembered
    // place under `name`, else to `openingSize`; keeps the place when it
    // hides. `settingsFile` empty: the user's.
    WindowPlaceKeeper(QWidget* window, std::string name, QSize openingSize, std::filesystem::path settingsFile = {});

    // Brings the shown window's frame within its screen (see above); done
    // by itself after the window is shown, and again once the window
    // manager has framed it.
    void FitOnScreen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Remember();

    QWidget* m_window;
    std::string m_name;
    std::filesystem::path m_settings;
    bool m_restored = false;  // placed where it was last; the window manager's place is not taken
};

// Installs a WindowPlaceKeeper on `window` (owned by it) and returns it.
WindowPlaceKeeper* KeepWindowPlace(QWidget* window, std::string name, QSize openingSize,
                                   std::filesystem::path settingsFile = {});

}  // namespace quillet
