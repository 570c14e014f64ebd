// The archive window's switch to the central archive, against the PostgreSQL
// server tests/central/with_server.sh starts: one desk's records pushed there
// are what "Central" shows (with the same filters), details saved there are
// the central archive's, without a central archive there is no switch, and
// Disclose... puts the heads the server holds of this desk's file in the package.
#include "app/archive_window/archive_window.h"
#include "tests/app/app_fixture.h"
#include "archive/archive.h"
#include "central/central.h"
#include "central/pq.h"
#include "tools/sample_frames.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace quillet;
using namespace quillet::archive;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up later
// as missing text.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Appends the login to the connection string in QUILLET_TEST_PG: with "host=/tmp/pg" set,
// Server("desk_a") gives "host=/tmp/pg user=desk_a". Unset, the result is empty, which
// initTestCase turns into a message on how to run the test.
std::string Server(const std::string& user) {
    const char* s = std::getenv("QUILLET_TEST_PG");
    return s ? std::string(s) + " user=" + user : std::string();
}

// Declare it first in a test: the archives and windows made after it are then destroyed before its
// folders go. Its own destructor body deletes `dir` first, and the member `folder` restores the
// environment and language paths afterwards.
class Fixture {
public:
    Fixture() {
        for (const char* name : {"English.lang", "Polish.lang", "German.lang"})
            folder.Write(name, ReadText(std::filesystem::path(QUILLET_SOURCE_DIR) / "Lang" / name));
        // The text is read into a string before UseLanguage opens the same file for writing, so
        // rewriting English.lang with its own contents loses nothing. The call is needed for
        // Setting.lang and the language paths; the tests compare English texts such as "This
        // desk".
        folder.UseLanguage("English.lang", ReadText(folder.LangFolder() / "English.lang"));
        // mkdtemp writes the final name over the X's, so the pattern has to be a modifiable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-awc-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(dir / "config");
    }
    ~Fixture() {
        // The error_code overload reports a failed removal without throwing, as an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Creates dir/name with one download of `records` frames, or returns null when a step fails.
    // The same count and instrument give the same frames again, which the tests use to push one
    // set of records from two desks. A caller that drops the result closes the archive and leaves
    // the file for a window to open.
    std::unique_ptr<Archive> Local(const std::string& name, std::size_t records, std::string_view instrument) {
        ArchiveStatus status;
        auto a = Archive::Open(dir / name, OpenMode::ReadWrite, status);
        if (!a) return nullptr;
        const auto frames = MakeSampleFrames(records, instrument, 1);
        std::int64_t download = 0, added = 0;
        if (!a->BeginDownload(u"COM1", u"T", download).Ok() || !a->AddFrames(download, frames, added).Ok())
            return nullptr;
        return a;
    }
    ArchiveWindowOptions Options(bool central) {
        ArchiveWindowOptions o;
        o.archiveFile = dir / "desk.sqlite";
        o.settingsFile = dir / "config" / "quillet.ini";
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before a window reads them. The login and station must be a pair bound in initTestCase.
        // Without `central` no settings file is written.
        if (central)
            std::ofstream(o.settingsFile) << "[central]\nconnection=" << Server("desk_c") << "\nstation=desk-c\n";
        // No check runs on opening, so the result awaited after OnVerify belongs to the run the
        // test started.
        o.verifyOnOpen = false;
        o.pollMs = 0;
        return o;
    }

    test::ProgramFolder folder;
    std::filesystem::path dir;
};

// Runs the event loop for up to 10 seconds until the list has settled and has a count. The
// condition asks whether a count is present, not whether it is above zero, so a search without
// hits returns 0; -1 means the wait ran out.
std::int64_t Matching(ArchiveWindow& w) {
    ArchiveTableModel& m = w.Model();
    if (!QTest::qWaitFor([&] { return m.Settled() && m.MatchCount(); }, 10000)) return -1;
    return *m.MatchCount();
}

}  // namespace

// The slots share one database and run in the order declared. The switch test counts 80 central
// records and expects no BX000009 there; the disclosure test pushes 12 records of that instrument,
// so running it earlier would make the total 92 and break both checks.
class ArchiveCentralTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!Server("x").empty(), "run through tests/central/with_server.sh");
        central::pq::Connection owner(Server("quillet_owner"), {});
        QVERIFY2(owner.Ok(), owner.Error().c_str());
        // Clears what an earlier run left on the same server. The privileges on the schema's
        // tables go with it, which is why the grants are executed again after the migration.
        QVERIFY(owner.Exec("DROP SCHEMA IF EXISTS quillet CASCADE").Ok());
        central::CentralStatus status;
        auto c = central::CentralArchive::Connect(Server("quillet_owner"), status);
        QVERIFY2(c, status.message.c_str());
        int from = 0;
        status = c->Migrate(from);
        QVERIFY2(status.Ok(), status.message.c_str());
        const central::pq::Result grants = owner.Exec(ReadText(std::getenv("QUILLET_TEST_GRANTS")));
        QVERIFY2(grants.Ok(), grants.Error().c_str());
        // The other desk's login and this desk's, bound to their stations.
        central::CentralArchive::StationBinding bound;
        status = c->AddStation(u"desk-a", "desk_a", bound);
        QVERIFY2(status.Ok(), status.message.c_str());
        status = c->AddStation(u"desk-c", "desk_c", bound);
        QVERIFY2(status.Ok(), status.message.c_str());
    }

    void withoutACentralArchiveThereIsNoSwitch() {
        Fixture f;
        // The archive is closed again at once; the file stays for the window.
        QVERIFY(f.Local("desk.sqlite", 12, "AL000001"));
        ArchiveWindow window(f.Options(false));
        window.show();
        QVERIFY(!window.CentralConfigured());
        QVERIFY(!window.SourceBox()->isVisible());
        // Asking for the central view in code, past the hidden box, must leave the window on its
        // own file, still listing its 12 records.
        window.ShowCentral(true);
        QVERIFY(!window.ShowingCentral());
        QCOMPARE(Matching(window), 12);
    }

    void theSwitchShowsThePushedRowsWithTheSameFilters() {
        Fixture f;
        // Another desk pushed 80 records of two instruments; this desk holds 12.
        auto other = f.Local("other.sqlite", 50, "AL000001");
        QVERIFY(other);
        {
            // A second download in the same file: 50 + 30 gives the 80 records the push must
            // report as added.
            const auto more = MakeSampleFrames(30, "AL000002", 1);
            std::int64_t download = 0, added = 0;
            QVERIFY(other->BeginDownload(u"COM1", u"T", download).Ok());
            QVERIFY(other->AddFrames(download, more, added).Ok());
        }
        central::CentralStatus status;
        auto desk = central::CentralArchive::Connect(Server("desk_a"), status);
        QVERIFY2(desk, status.message.c_str());
        central::PushResult pushed;
        status = central::Push(*other, *desk, u"desk-a", {}, pushed);
        QVERIFY2(status.Ok(), status.message.c_str());
        QCOMPARE(pushed.added, 80);
        QVERIFY(f.Local("desk.sqlite", 12, "BX000009"));

        // Set before the window exists, so the window has to pick up the current text when it
        // opens; the second call further down checks that an open window follows a change.
        ShowCentralStatus(QStringLiteral("central: 3 waiting"));
        ArchiveWindow window(f.Options(true));
        window.show();
        QVERIFY(window.CentralConfigured());
        QVERIFY(window.SourceBox()->isVisible());
        QCOMPARE(window.SourceBox()->count(), 2);
        QCOMPARE(window.SourceBox()->itemText(0), QStringLiteral("This desk"));
        QCOMPARE(window.SourceBox()->itemText(1), QStringLiteral("Central"));
        QCOMPARE(Matching(window), 12);
        QVERIFY2(window.StatusLine()->text().contains("central: 3 waiting"), qPrintable(window.StatusLine()->text()));
        ShowCentralStatus(QStringLiteral("central: up to date"));
        QVERIFY2(window.StatusLine()->text().contains("central: up to date"), qPrintable(window.StatusLine()->text()));

        // The search typed before the switch stays in force.
        window.SearchBox()->setText(QStringLiteral("al000002"));
        window.ApplyFilterNow();
        // This desk holds BX000009 alone, so the search finds nothing here; the same lower-case
        // text finds the 30 AL000002 records among the central 80.
        QCOMPARE(Matching(window), 0);
        window.ShowCentral(true);
        QVERIFY(window.ShowingCentral());
        QCOMPARE(window.SourceBox()->currentIndex(), 1);
        QCOMPARE(Matching(window), 30);
        QCOMPARE(window.Model().TotalCount(), 80);
        // findText gives -1 for a missing entry, and index 0 is not accepted either: the
        // instrument must stand after the box's first entry.
        QTRY_VERIFY(window.InstrumentBox()->findText("AL000001") > 0);
        QCOMPARE(window.InstrumentBox()->findText("BX000009"), -1);
        QTRY_VERIFY(window.SourceReady());  // its connection is made off the window's thread

        // Details saved here are central changes of this desk, shown at once:
        // of a record this desk pushed too (a desk changes the details of no
        // other desk's records), from a file of its own with the same frames.
        {
            auto same = f.Local("same.sqlite", 50, "AL000001");
            QVERIFY(same);
            const auto more = MakeSampleFrames(30, "AL000002", 1);
            std::int64_t download = 0, added = 0;
            QVERIFY(same->BeginDownload(u"COM1", u"T", download).Ok());
            QVERIFY(same->AddFrames(download, more, added).Ok());
            auto deskC = central::CentralArchive::Connect(Server("desk_c"), status);
            QVERIFY2(deskC, status.message.c_str());
            status = central::Push(*same, *deskC, u"desk-c", {}, pushed);
            QVERIFY2(status.Ok(), status.message.c_str());
            // The server already holds these 80 frames from desk-a, so nothing is added, yet the
            // push makes desk-c one of the desks that sent them. Without it the save below would
            // concern another desk's records.
            QCOMPARE(pushed.added, 0);
        }
        // The first row of the list as filtered now, an AL000002 record; its id is taken before
        // the search text changes.
        const std::optional<std::int64_t> id = window.Model().IdAt(0);
        QVERIFY(id);
        SubjectDetails d;
        d.name = u"Central Person";
        d.plate = u"PO 4242";
        QVERIFY(window.SaveDetails(*id, d));
        std::u16string footer;
        const std::optional<Record> report = window.ReportRecord(*id, footer);
        QVERIFY(report);
        QCOMPARE(QString::fromStdU16String(report->strName), QStringLiteral("Central Person"));
        // Finds the saved plate "PO 4242" in lower case, which shows the list and its search read
        // the new details from the server.
        window.SearchBox()->setText(QStringLiteral("po 4242"));
        window.ApplyFilterNow();
        QCOMPARE(Matching(window), 1);

        // The frames on the server check out.
        window.OnVerify();
        // Both conditions are needed: before the run has begun, nothing may be running and there
        // is no result yet.
        QTRY_VERIFY_WITH_TIMEOUT(!window.VerifyRunning() && window.LastVerify(), 10000);
        QVERIFY(window.LastVerify()->intact);
        // The search still narrows the list to one record, but the check covers the whole central
        // archive.
        QCOMPARE(window.LastVerify()->checked, 80);
        QVERIFY2(window.StatusLine()->text().contains("central archive verified: 80"),
                 qPrintable(window.StatusLine()->text()));

        // And back: this desk's own file, which the central save left alone.
        window.SearchBox()->clear();
        window.ShowCentral(false);
        QCOMPARE(Matching(window), 12);
        // A result belongs to the archive it was made on, so switching the source discards it.
        QVERIFY(!window.LastVerify());
    }

    // Disclose... with a central archive set: the heads the server holds of
    // this desk's file go into the package, read in the program; a server
    // that cannot be reached gives no package. Not offered in the Central view.
    void discloseCarriesTheCentralCheckpoints() {
        Fixture f;
        auto local = f.Local("desk.sqlite", 12, "BX000009");
        QVERIFY(local);
        central::CentralStatus status;
        auto desk = central::CentralArchive::Connect(Server("desk_c"), status);
        QVERIFY2(desk, status.message.c_str());
        central::PushResult pushed;
        status = central::Push(*local, *desk, u"desk-c", {}, pushed);
        QVERIFY2(status.Ok(), status.message.c_str());
        std::optional<ArchivedRecord> last;
        // Ids in the fresh file run from 1 to 12, so this is the newest record; its chain value is
        // what the server's heads are compared with below.
        QVERIFY(local->RecordById(12, last).Ok() && last);

        ArchiveWindow window(f.Options(true));
        window.show();
        QCOMPARE(Matching(window), 12);
        QVERIFY(window.DiscloseButton()->isEnabled());
        // Connected before Start, so the signal cannot be missed; wait then runs the event loop
        // for up to two minutes.
        QSignalSpy done(window.Disclosure(), &DiscloseAction::finished);
        DiscloseChoice choice;
        choice.recordIds = {12, 2};
        choice.file = f.dir / "out" / "central.zip";
        // A folder of its own for the package, so that the emptiness check at the end sees
        // whatever a failed run leaves behind.
        std::filesystem::create_directories(choice.file.parent_path());
        window.Disclosure()->Start(choice, calendar::DateOrder::DayMonth);
        QVERIFY(done.wait(120000));
        const DiscloseOutcome outcome = *window.Disclosure()->Last();
        QVERIFY2(outcome.ok, outcome.message.c_str());
        QVERIFY(outcome.checkpoints && *outcome.checkpoints >= 2);  // the push's head and the newest record
        QProcess python;
        // Python's zipfile reads the package independently of the program's own code. The
        // utf-8-sig decoding drops a leading byte order mark, which would otherwise spoil the
        // comparison of the header row.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile; "
                                     "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('checkpoints.csv')"
                                     ".decode('utf-8-sig'))"),
                      QString::fromStdString(choice.file.string())});
        QVERIFY(python.waitForFinished(60000));
        const QString csv = QString::fromUtf8(python.readAllStandardOutput());
        // Skipping empty parts drops the piece after the last line end, leaving the header and one
        // row per checkpoint: 2 checkpoints give 3 rows.
        const QStringList rows = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1 + static_cast<int>(*outcome.checkpoints));
        QCOMPARE(rows.front(), QStringLiteral("Record id,Chain,Station,Received,Kind"));
        // The start of a row: newest record, its chain in hex, station. Two rows must carry it,
        // because the push's head and the newest record pushed are both record 12.
        const QString head = QStringLiteral("12,%1,desk-c,").arg(QString::fromStdString(crypto::ToHex(last->chain)));
        QVERIFY2(rows.filter(head).size() >= 2, qPrintable(csv));
        QVERIFY2(csv.contains(QStringLiteral(",newest record pushed")), qPrintable(csv));
        QVERIFY2(window.StatusLine()->text().contains(
                     QStringLiteral("%1 checkpoints of the central archive.").arg(*outcome.checkpoints)),
                 qPrintable(window.StatusLine()->text()));

        // The Central view lists other desks' records too: no package from there.
        window.ShowCentral(true);
        QVERIFY(!window.DiscloseButton()->isEnabled());
        window.ShowCentral(false);

        // A central archive that cannot be reached: said, and no file.
        std::filesystem::remove(choice.file);
        ArchiveWindowOptions unreachable = f.Options(false);
        // Replaces the settings the first window was opened with, at the same path. Nothing
        // normally listens on port 1 of the local machine, so the connection is refused.
        std::ofstream(unreachable.settingsFile) << "[central]\nconnection=host=127.0.0.1 port=1 dbname=quillet user=desk_c\n";
        ArchiveWindow cut(unreachable);
        QSignalSpy cutDone(cut.Disclosure(), &DiscloseAction::finished);
        cut.Disclosure()->Start(choice, calendar::DateOrder::DayMonth);
        QVERIFY(cutDone.wait(120000));
        QVERIFY(!cut.Disclosure()->Last()->ok);
        QVERIFY2(cut.Disclosure()->Last()->message.find("checkpoints cannot be read") != std::string::npos,
                 cut.Disclosure()->Last()->message.c_str());
        // Not even a partly written package may remain after the failure.
        QVERIFY(std::filesystem::is_empty(choice.file.parent_path()));
    }
};

// Supplies a main with a QApplication, which the widgets in these tests need.
QTEST_MAIN(ArchiveCentralTest)
#include "archive_central_test.moc"
