// Every window at twice the size, as a person with low vision runs the
// program: on a real X display with a window manager (x_desktop.h), run
// once at QT_SCALE_FACTOR=2 and once with a 16-point font for the whole
// program (QUILLET_TEST_FONT_POINTS=16), in English, Polish and German: no
// text cut (text_fit.h's walk) and every window's frame on the screen.
#include "tests/app/accessibility/every_window.h"
#include "tests/app/text_fit.h"

#include <QFont>
#include <QScreen>
#include <QtTest>

#include <cstdlib>

using namespace quillet;
using namespace quillet::test;

class LargeTextDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noTextIsCutAndEveryWindowFitsInEveryLanguage();
};

void LargeTextDesktopTest::initTestCase() {
    const int points = qEnvironmentVariableIntValue("QUILLET_TEST_FONT_POINTS");
    if (points > 0) {
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    std::printf("scale %s, font %d points, screen %dx%d\n", qgetenv("QT_SCALE_FACTOR").constData(),
                QApplication::font().pointSize(), QGuiApplication::primaryScreen()->geometry().width(),
                QGuiApplication::primaryScreen()->geometry().height());
}

void LargeTextDesktopTest::noTextIsCutAndEveryWindowFitsInEveryLanguage() {
    AccessibilityDesk desk;
    QVERIFY2(desk.started, desk.error.c_str());
    QStringList faults;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* language : {"English.lang", "Polish.lang", "German.lang"}) {
        desk.Use(language);
        std::filesystem::remove(desk.dir / "config" / "quillet.ini");  // opening sizes, not remembered ones
        EveryWindow open(desk);
        QVERIFY2(open.ok, open.failed.c_str());
        for (QWidget* window : open.Windows()) {
            const QString where = QString::fromLatin1(language) + QStringLiteral(" ") + window->windowTitle();
            for (const QString& cut : CutTexts(window)) faults << where + QStringLiteral(": ") + cut;
            // The X server counts device pixels; the screen is in Qt's.
            const QRect device = XFrame(window);
            const qreal ratio = window->devicePixelRatioF();
            const QRect frame(qRound(device.x() / ratio), qRound(device.y() / ratio), qRound(device.width() / ratio),
                              qRound(device.height() / ratio));
            if (!screen.contains(frame))
                faults << where + QStringLiteral(": its frame %1,%2 %3x%4 leaves the screen %5x%6")
                                      .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                      .arg(screen.width()).arg(screen.height());
        }
    }
    for (const QString& fault : faults) std::printf("  %s\n", qPrintable(fault));
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 texts cut or windows off the screen").arg(faults.size())));
}

// Twice the pixels at twice the scale: the same 1280 x 1000 screen the
// other desktop tests have, in logical pixels; QUILLET_TEST_SCREEN
// ("1024x768") a smaller one, where the windows scroll their bodies.
int main(int argc, char** argv) {
    const bool doubled = qgetenv("QT_SCALE_FACTOR") == "2";
    const QList<QByteArray> size = qgetenv("QUILLET_TEST_SCREEN").split('x');
    const int width = size.size() == 2 ? size[0].toInt() : 1280;
    const int height = size.size() == 2 ? size[1].toInt() : 1000;
    return RunOnDesktop<LargeTextDesktopTest>(argc, argv, doubled ? width * 2 : width, doubled ? height * 2 : height);
}
#include "large_text_desktop_test.moc"
