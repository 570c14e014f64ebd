// The archive window's Disclose... on the offscreen platform: the dialog
// driven as a person would, and the package it writes opened with Python's
// zipfile and checked with its own verify_chain.py: records.csv holds
// exactly the selected, or the filtered, records; past 200 records the
// reports are left out and that is said; a cancel and a key that does not
// read leave no file; the dialog's texts are whole in every language.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/disclose_dialog.h"
#include "archive/archive.h"
#include "tests/app/window_fixture.h"
#include "tools/instrument_sim.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <fstream>
#include <functional>

using namespace quillet;
using namespace quillet::archive;

namespace {

// An archive of two instruments, 210 and 20 records, and the real languages.
class Fixture : public quillet::test::WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-awd-") {
        std::filesystem::create_directories(out);
        AddDownloads({{"AL000001", 210}, {"BX000002", 20}});
    }

    const std::filesystem::path out = dir / "out";
};

// Every row of the table read, so that rows can be selected.
bool AllRowsRead(ArchiveWindow& window) {
    ArchiveTableModel& model = window.Model();
    if (!QTest::qWaitFor([&] { return model.Settled() && model.MatchCount(); }, 10000)) return false;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.IdAt(row)) continue;
        model.data(model.index(row, 0), Qt::DisplayRole);
        if (!QTest::qWaitFor([&] { return model.IdAt(row).has_value(); }, 10000)) return false;
    }
    return true;
}

// Runs `fill` on the disclosure dialog once it is shown, then presses its
// OK button (a dialog that stays, with its problem shown, is closed). The
// watch, which deletes itself once it has met a dialog.
QTimer* OnDiscloseDialog(std::function<void(DiscloseDialog*)> fill, QString* problem = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fill, problem] {
        auto* dialog = qobject_cast<DiscloseDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        fill(dialog);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (dialog->isVisible()) {
            if (problem) *problem = dialog->Problem()->text();
            dialog->reject();
        }
    });
    timer->start();
    return timer;
}

// Disclose... on `window` with the dialog filled by `fill`; true once the
// job has ended (its outcome: window.Disclosure()->Last()).
bool DiscloseThroughDialog(ArchiveWindow& window, std::function<void(DiscloseDialog*)> fill) {
    OnDiscloseDialog(std::move(fill));
    QSignalSpy done(window.Disclosure(), &DiscloseAction::finished);
    window.OnDisclose();
    return done.count() || done.wait(120000);
}

// Runs python3 with `args` in `folder`; its output, or "exit N: output".
QString Python(const std::filesystem::path& folder, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder.string()));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(120000)) return QStringLiteral("python did not end");
    const QString text = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitCode() == 0 ? text : QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(text);
}

// Unpacks `zip` with Python's zipfile into `into`; the Record id column of
// its records.csv, comma-separated, in the file's order.
QString PackageIds(const std::filesystem::path& zip, const std::filesystem::path& into) {
    std::filesystem::remove_all(into);
    std::filesystem::create_directories(into);
    const QString unpacked = Python(into, {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-e"),
                                           QString::fromStdString(zip.string()), QStringLiteral(".")});
    if (!unpacked.isEmpty()) return unpacked;
    return Python(into, {QStringLiteral("-c"),
                         QStringLiteral("import csv\n"
                                        "rows = list(csv.reader(open('records.csv', newline='', encoding='utf-8-sig')))\n"
                                        "i = rows[0].index('Record id')\n"
                                        "print(','.join(r[i] for r in rows[1:]))\n")});
}

QString Joined(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    QStringList parts;
    for (std::int64_t id : ids) parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

}  // namespace

class ArchiveDiscloseTest : public QObject {
    Q_OBJECT
private slots:
    void theSelectedRecordsAreDisclosedWithTheirReports();
    void everyRecordOfTheFilterWithoutReportsPast200();
    void aSelectionPastThePagesReadWaitsForItsRows();
    void aCancelOrABadKeyLeavesNoFile();
    void theDialogShowsItsTextsWholeInEveryLanguage();
};

void ArchiveDiscloseTest::theSelectedRecordsAreDisclosedWithTheirReports() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(AllRowsRead(window));
    QVERIFY(window.DiscloseButton()->isVisible());
    // Three rows, not next to each other, picked from the table's order (newest first).
    QItemSelectionModel* selection = window.Table()->selectionModel();
    for (int row : {3, 0, 17})
        selection->select(window.Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const std::vector<std::int64_t> chosen = window.SelectedIds();
    QCOMPARE(chosen.size(), std::size_t{3});

    const auto zip = f.out / "selected";  // ".zip" is added
    QVERIFY(DiscloseThroughDialog(window, [&](DiscloseDialog* dialog) {
        QVERIFY(dialog->SelectedButton()->isChecked());
        // Suggested where exports go, named as they are.
        const QString suggested = dialog->FileEdit()->text();
        QVERIFY2(suggested.startsWith(QString::fromStdString((f.folder.Home() / "Documents" / "disclosure_").string())) &&
                     suggested.endsWith(QStringLiteral(".zip")),
                 qPrintable(suggested));
        dialog->FileEdit()->setText(QString::fromStdString(zip.string()));
    }));
    const DiscloseOutcome& outcome = *window.Disclosure()->Last();
    QVERIFY2(outcome.ok, outcome.message.c_str());
    QCOMPARE(outcome.records, std::int64_t{3});
    QVERIFY(!outcome.reportsLeftOut);
    const auto written = f.out / "selected.zip";
    QCOMPARE(PackageIds(written, f.dir / "p"), Joined(chosen));
    // The reports were drawn in this process, one per record, and the package checks.
    for (std::int64_t id : chosen)
        QVERIFY2(std::filesystem::file_size(f.dir / "p" / "reports" / (std::to_string(id) + ".pdf")) > 1000,
                 qPrintable(QString::number(id)));
    QVERIFY(!std::filesystem::exists(f.dir / "p" / "checkpoints.csv"));  // no central archive set
    const QString checked = Python(f.dir / "p", {QStringLiteral("verify_chain.py")});
    QVERIFY2(checked.endsWith(QStringLiteral("3 records, chain intact")), qPrintable(checked));
    QVERIFY2(window.StatusLine()->text().contains(
                 QStringLiteral("3 records disclosed in %1").arg(QString::fromStdString(written.string()))),
             qPrintable(window.StatusLine()->text()));
}

void ArchiveDiscloseTest::everyRecordOfTheFilterWithoutReportsPast200() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(AllRowsRead(window));
    window.InstrumentBox()->setCurrentIndex(window.InstrumentBox()->findText(QStringLiteral("AL000001")));
    window.ApplyFilterNow();
    QVERIFY(QTest::qWaitFor([&] { return window.Model().Settled() && window.Model().MatchCount() == 210; }, 10000));
    // One row selected, but the person chooses the filter's records: AL000001's 210.
    QVERIFY(AllRowsRead(window));
    window.Table()->selectRow(0);
    QCOMPARE(window.SelectedIds().size(), std::size_t{1});
    std::vector<std::int64_t> expected;
    {
        ArchiveStatus status;
        auto archive = Archive::Open(f.file, OpenMode::ReadOnly, status);
        std::vector<ArchivedRecord> rows;
        QVERIFY(archive->List(window.Model().Query(), rows).Ok());
        for (const ArchivedRecord& r : rows) expected.push_back(r.id);
    }
    QCOMPARE(expected.size(), std::size_t{210});

    const auto zip = f.out / "filter.zip";
    QVERIFY(DiscloseThroughDialog(window, [&](DiscloseDialog* dialog) {
        QVERIFY(dialog->FilterButton()->text().contains(QStringLiteral("210")));
        dialog->FilterButton()->setChecked(true);
        dialog->FileEdit()->setText(QString::fromStdString(zip.string()));
    }));
    const DiscloseOutcome& outcome = *window.Disclosure()->Last();
    QVERIFY2(outcome.ok, outcome.message.c_str());
    QVERIFY(outcome.reportsLeftOut);
    QCOMPARE(PackageIds(zip, f.dir / "p"), Joined(expected));
    QVERIFY(!std::filesystem::exists(f.dir / "p" / "reports"));
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("more than 200 records")),
             qPrintable(window.StatusLine()->text()));
}

void ArchiveDiscloseTest::aSelectionPastThePagesReadWaitsForItsRows() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    ArchiveTableModel& model = window.Model();
    QVERIFY(QTest::qWaitFor([&] { return model.Settled() && model.MatchCount() == 230; }, 10000));
    QVERIFY(model.IdAt(0) && !model.IdAt(229));  // the first page alone is read
    // Every row selected at once (a Shift-click at the end): no dialog, the wait said.
    window.Table()->selectionModel()->select(
        QItemSelection(model.index(0, 0), model.index(229, 0)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bool asked = false;
    QTimer* watch = OnDiscloseDialog([&](DiscloseDialog* dialog) {
        asked = true;
        dialog->FileEdit()->clear();  // OK then stays: the dialog is closed unused
    });
    window.OnDisclose();
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("still being read")),
             qPrintable(window.StatusLine()->text()));
    QTest::qWait(300);
    QVERIFY(!asked);
    delete watch;
    QVERIFY(!window.Disclosure()->Running());
    // Once they are read, every one of them goes in.
    QVERIFY(QTest::qWaitFor([&] { return model.IdAt(229).has_value(); }, 10000));
    QCOMPARE(window.SelectedIds().size(), std::size_t{230});
    const auto zip = f.out / "all.zip";
    QVERIFY(DiscloseThroughDialog(window, [&](DiscloseDialog* dialog) {
        dialog->FileEdit()->setText(QString::fromStdString(zip.string()));
    }));
    QVERIFY2(window.Disclosure()->Last()->ok, window.Disclosure()->Last()->message.c_str());
    std::vector<std::int64_t> all;
    for (std::int64_t id = 1; id <= 230; ++id) all.push_back(id);
    QCOMPARE(PackageIds(zip, f.dir / "p"), Joined(all));
}

void ArchiveDiscloseTest::aCancelOrABadKeyLeavesNoFile() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(AllRowsRead(window));
    QSignalSpy done(window.Disclosure(), &DiscloseAction::finished);

    // Cancelled at once: 150 reports to draw, none written.
    DiscloseChoice choice;
    for (std::int64_t id = 1; id <= 150; ++id) choice.recordIds.push_back(id);
    choice.file = f.out / "cancelled.zip";
    window.Disclosure()->Start(choice, calendar::DateOrder::DayMonth);
    QVERIFY(window.Disclosure()->Running());
    window.Disclosure()->Cancel();
    QVERIFY(done.wait(120000));
    QVERIFY(window.Disclosure()->Last()->cancelled);
    QVERIFY(std::filesystem::is_empty(f.out));
    QVERIFY(window.StatusLine()->text().contains(QStringLiteral("Disclosure cancelled; no file was written.")));

    // A key that is not a key, through the dialog: said, and no file.
    {
        std::ofstream(f.dir / "key.pem") << "not a key\n";
        std::ofstream(f.dir / "cert.pem") << "not a certificate either\n";
    }
    window.Table()->selectRow(2);
    QVERIFY(DiscloseThroughDialog(window, [&](DiscloseDialog* dialog) {
        dialog->SignBox()->setChecked(true);
        dialog->KeyEdit()->setText(QString::fromStdString((f.dir / "key.pem").string()));
        dialog->CertEdit()->setText(QString::fromStdString((f.dir / "cert.pem").string()));
        dialog->FileEdit()->setText(QString::fromStdString((f.out / "signed.zip").string()));
    }));
    const DiscloseOutcome& outcome = *window.Disclosure()->Last();
    QVERIFY(!outcome.ok && !outcome.cancelled);
    QVERIFY2(outcome.message.find("key.pem") != std::string::npos, outcome.message.c_str());
    QVERIFY(std::filesystem::is_empty(f.out));
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("No package was written: ")),
             qPrintable(window.StatusLine()->text()));

    // Signing asked for without a certificate: the dialog stays and says why.
    QString problem;
    OnDiscloseDialog(
        [&](DiscloseDialog* dialog) {
            dialog->SignBox()->setChecked(true);
            dialog->KeyEdit()->setText(QString::fromStdString((f.dir / "key.pem").string()));
            dialog->FileEdit()->setText(QString::fromStdString((f.out / "x.zip").string()));
        },
        &problem);
    window.OnDisclose();
    QCOMPARE(problem, QStringLiteral("To sign, choose both the private key and its certificate."));
    QVERIFY(!window.Disclosure()->Running());
    QVERIFY(std::filesystem::is_empty(f.out));
}

void ArchiveDiscloseTest::theDialogShowsItsTextsWholeInEveryLanguage() {
    Fixture f;
    for (const char* language : quillet::test::kRealLanguages) {
        f.Use(language);
        DiscloseDialog dialog(nullptr, 3, 12345, /*central=*/true, QStringLiteral("/tmp/disclosure.zip"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        int texts = 0;
        for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
            if (b->text().isEmpty()) continue;
            ++texts;
            QVERIFY2(b->width() >= b->sizeHint().width(),
                     qPrintable(QStringLiteral("%1: '%2' %3 < %4").arg(language, b->text()).arg(b->width())
                                    .arg(b->sizeHint().width())));
        }
        for (QLabel* l : dialog.findChildren<QLabel*>()) {
            if (l->text().isEmpty()) continue;
            ++texts;
            // A wrapped label needs its height for its width; a plain one its width.
            const bool whole = l->wordWrap() ? l->height() >= l->heightForWidth(l->width())
                                             : l->width() >= l->sizeHint().width();
            QVERIFY2(whole, qPrintable(QStringLiteral("%1: '%2'").arg(language, l->text())));
        }
        QVERIFY2(texts >= 10, language);  // two choices, two boxes, three rows, the note, the buttons
        QVERIFY(!dialog.windowTitle().isEmpty());
        QVERIFY(dialog.width() <= 1000);
    }
}

QTEST_MAIN(ArchiveDiscloseTest)
#include "archive_disclose_test.moc"
