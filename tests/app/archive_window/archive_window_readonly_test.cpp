// The archive window on an archive its user cannot write: a court's copy, a
// 0444 file in a 0555 folder, with and without a -wal beside it. It shows
// every record, says in its status line that it is read-only, and makes or
// changes no file beside the archive.
//
// Root may write any file, so this program gives up root first (it becomes
// nobody) when it starts as root, before Qt starts; where that is not
// allowed its test is skipped with the reason.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/archive_table_model.h"
#include "app/common/middle_elided_label.h"
#include "archive/archive.h"
#include "tests/app/app_fixture.h"
#include "tools/instrument_sim.h"

#include <QApplication>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {
namespace {

std::string g_whyNotAnotherUser;  // empty when this program runs as a user who cannot write others' files

// Every name in `folder` with its size, time of change and mode.
std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        names.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                        std::to_string(st.st_mode));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class ArchiveWindowReadOnlyTest : public QObject {
    Q_OBJECT

private slots:
    void ShowsEveryRecordSaysItIsReadOnlyAndMakesNothingBesideIt() {
        if (!g_whyNotAnotherUser.empty()) QSKIP(g_whyNotAnotherUser.c_str());
        test::ProgramFolder program;
        program.UseRealLanguages(std::filesystem::path(QUILLET_SOURCE_DIR) / "Lang");
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-awro-XXXXXX").string();
        const std::filesystem::path dir = ::mkdtemp(pattern.data());

        // Records 1 to 60 in the file itself (the archive closed), 61 to 90
        // only in the -wal of a copy taken while it was open.
        const auto live = dir / "live.sqlite";
        archive::ArchiveStatus status;
        {
            auto archive = archive::Archive::Open(live, archive::OpenMode::ReadWrite, status);
            QVERIFY2(archive, status.message.c_str());
            std::int64_t download = 0, added = 0;
            QVERIFY(archive->BeginDownload(u"COM1", u"RO000001", download).Ok());
            QVERIFY(archive->AddFrames(download, MakeSampleFrames(60, "RO000001"), added).Ok());
        }
        std::filesystem::create_directory(dir / "closed");
        std::filesystem::copy_file(live, dir / "closed" / "archive.sqlite");
        std::filesystem::create_directory(dir / "copy");
        {
            auto archive = archive::Archive::Open(live, archive::OpenMode::ReadWrite, status);
            QVERIFY2(archive, status.message.c_str());
            std::int64_t download = 0, added = 0;
            QVERIFY(archive->BeginDownload(u"COM1", u"RO000002", download).Ok());
            QVERIFY(archive->AddFrames(download, MakeSampleFrames(30, "RO000002"), added).Ok());
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::copy_file(live.string() + suffix, (dir / "copy" / "archive.sqlite").string() + suffix);
        }
        struct Case {
            const char* name;
            std::filesystem::path folder;
            int records;
        };
        const Case cases[] = {{"without a -wal", dir / "closed", 60}, {"with a -wal and a -shm", dir / "copy", 90}};
        for (const Case& c : cases) {
            const auto file = c.folder / "archive.sqlite";
            for (const auto& e : std::filesystem::directory_iterator(c.folder)) ::chmod(e.path().c_str(), 0444);
            ::chmod(c.folder.c_str(), 0555);
            const std::vector<std::string> before = Listing(c.folder);
            {
                ArchiveWindowOptions options;
                options.archiveFile = file;
                options.settingsFile = dir / "quillet.ini";
                options.verifyOnOpen = false;
                options.pollMs = 0;
                ArchiveWindow window(options);
                window.show();
                ArchiveTableModel& model = window.Model();
                QVERIFY2(QTest::qWaitFor([&] { return model.Settled() && model.MatchCount(); }, 10000), c.name);
                QCOMPARE(*model.MatchCount(), std::int64_t{c.records});
                const QString line = window.StatusLine()->toolTip();
                QVERIFY2(line.contains(QStringLiteral("Read-only: this archive cannot be written here.")),
                         qPrintable(QString::fromUtf8(c.name) + ": " + line));
                QVERIFY2(!line.contains(QStringLiteral("cannot be opened")), qPrintable(line));
            }
            QCOMPARE(Listing(c.folder), before);
            ::chmod(c.folder.c_str(), 0755);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The user's own archive, which the user may write, says nothing of the kind.
    void AWritableArchiveIsNotCalledReadOnly() {
        test::ProgramFolder program;
        program.UseRealLanguages(std::filesystem::path(QUILLET_SOURCE_DIR) / "Lang");
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-awrw-XXXXXX").string();
        const std::filesystem::path dir = ::mkdtemp(pattern.data());
        archive::ArchiveStatus status;
        {
            auto archive = archive::Archive::Open(dir / "archive.sqlite", archive::OpenMode::ReadWrite, status);
            QVERIFY2(archive, status.message.c_str());
            std::int64_t download = 0, added = 0;
            QVERIFY(archive->BeginDownload(u"COM1", u"RW000001", download).Ok());
            QVERIFY(archive->AddFrames(download, MakeSampleFrames(5, "RW000001"), added).Ok());
        }
        ArchiveWindowOptions options;
        options.archiveFile = dir / "archive.sqlite";
        options.settingsFile = dir / "quillet.ini";
        options.verifyOnOpen = false;
        options.pollMs = 0;
        {
            ArchiveWindow window(options);
            window.show();
            QVERIFY(QTest::qWaitFor([&] { return window.Model().Settled() && window.Model().MatchCount(); }, 10000));
            QVERIFY(!window.StatusLine()->toolTip().contains(QStringLiteral("Read-only")));
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace quillet

int main(int argc, char** argv) {
    char runtime[] = "/tmp/quillet-awro-runtime-XXXXXX";
    const bool ownRuntime = ::geteuid() == 0 && ::mkdtemp(runtime) != nullptr;
    if (::geteuid() == 0) {
        // A runtime folder for nobody, made before root is given up.
        if (ownRuntime && ::chown(runtime, 65534, 65534) == 0) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            quillet::g_whyNotAnotherUser =
                "root here may not become another user (no CAP_SETUID), and root may write any file";
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        quillet::ArchiveWindowReadOnlyTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    if (ownRuntime) ::rmdir(runtime);
    return status;
}

#include "archive_window_readonly_test.moc"
