#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The window's icons are a resource of the main window's library. A resource
// that no code names is left out by the linker, and the window then goes
// without its icon, silently.
TEST(WindowIcons, AreLinkedIntoEveryProgramWithTheMainWindow) {
    for (const char* name : {":/icons/quillet-16.png", ":/icons/quillet-256.png"}) {
        QFile icon(QString::fromLatin1(name));
        ASSERT_TRUE(icon.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(icon.read(8).startsWith("\x89PNG")) << name;
    }
}
