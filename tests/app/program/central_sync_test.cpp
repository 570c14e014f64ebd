// The window's central push: silent without a configured central archive;
// with one that cannot be reached, the status says so, on the window's thread.
#include "app/program/central_sync.h"
#include "archive/archive.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace quillet;

class CentralSyncTest : public QObject {
    Q_OBJECT
private slots:
    void NothingHappensWithoutACentralArchive() {
        QTemporaryDir dir;
        CentralSync sync({.archive = (dir.path() + "/a.sqlite").toStdString(),
                          .settings = (dir.path() + "/quillet.ini").toStdString()});
        QVERIFY(!sync.Configured());
        QSignalSpy spy(&sync, &CentralSync::StatusChanged);
        sync.Archived();
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
        QVERIFY(sync.Status().isEmpty());
        QVERIFY(!QFile::exists(dir.path() + "/quillet.ini"));
    }

    void AnUnreachableServerIsShownWithItsReason() {
        QTemporaryDir dir;
        const std::string archiveFile = (dir.path() + "/a.sqlite").toStdString();
        {
            archive::ArchiveStatus status;
            QVERIFY(archive::Archive::Open(archiveFile, archive::OpenMode::ReadWrite, status));
        }
        const QString ini = dir.path() + "/quillet.ini";
        {
            std::ofstream out(ini.toStdString());
            out << "[central]\nconnection=host=127.0.0.1 port=1 dbname=quillet user=desk\nstation=desk-9\n";
        }
        CentralSync sync({.archive = archiveFile, .settings = ini.toStdString(),
                          .settle = std::chrono::milliseconds(10)});
        QVERIFY(sync.Configured());
        QSignalSpy spy(&sync, &CentralSync::StatusChanged);
        QTRY_VERIFY_WITH_TIMEOUT(sync.Status().startsWith("central: unreachable ("), 15000);
        QVERIFY2(sync.Status().contains("cannot be reached"), qPrintable(sync.Status()));
        QVERIFY(spy.count() >= 1);
        QCOMPARE(spy.last().at(0).toString(), sync.Status());

        // A later download tries again: a new push starts and ends as the
        // first did. Nothing else runs meanwhile (the retry is a minute away).
        const int before = spy.count();
        sync.Archived();
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= before + 2, 15000);
        QCOMPARE(spy.at(before).at(0).toString(), QStringLiteral("central: pushing"));
        QVERIFY2(spy.at(before + 1).at(0).toString().startsWith("central: unreachable ("),
                 qPrintable(spy.at(before + 1).at(0).toString()));
    }
};

QTEST_MAIN(CentralSyncTest)
#include "central_sync_test.moc"
