// The archive window's texts in every language, on the offscreen platform:
// each control shows its whole text at the window's default size, a long
// status message never widens the window, the details dialogs name their
// record, History says who from the system's account and says when it is
// empty, Export asks as the main window does and a typed extension chooses
// the format, and Qt's own dialogs and the language menu follow a switch.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/details_dialogs.h"
#include "app/common/accessible_names.h"
#include "app/common/export_file.h"
#include "app/common/text_colours.h"
#include "app/common/qt_translations.h"
#include "app/main_window/main_dialog.h"
#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "device/frame.h"
#include "tests/app/window_fixture.h"
#include "tools/instrument_sim.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <functional>

using namespace quillet;
using namespace quillet::archive;

namespace {

// The real language files and an archive of ten records of one instrument.
class Fixture : public quillet::test::WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-awt-") { AddDownloads({{"AL000001", 10}}); }
};

// Runs `check` on the next modal dialog once it is shown, then closes it.
void OnNextDialog(std::function<void(QWidget*)> check) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        check(dialog);
        if (dialog->isVisible()) qobject_cast<QDialog*>(dialog)->reject();
    });
    timer->start();
}

// The width a combo box gives its current text: its edit field's, by the style.
int ComboTextRoom(QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
}

}  // namespace

class ArchiveWindowTextsTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlShowsItsWholeTextInEveryLanguage();
    void aLongStatusMessageNeverWidensTheWindow();
    void aFromDateAfterTheToDateIsSaid();
    void aDayThatDoesNotExistIsRefusedAndAWholeDateTypedIsTaken();
    void aVerifiedChainIsNotClaimedForRecordsThatCameAfter();
    void historyNamesItsRecordTheAccountAndWhenItIsEmpty();
    void aTypedExtensionChoosesTheFormat();
    void exportStartsInTheLastExportFolderWithASuggestedName();
    void qtDialogsAndTheLanguageMenuFollowTheLanguage();
};

void ArchiveWindowTextsTest::everyControlShowsItsWholeTextInEveryLanguage() {
    Fixture f;
    for (const char* language : quillet::test::kRealLanguages) {
        f.Use(language);
        ArchiveWindow window(f.ArchiveOptions());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.InstrumentBox()->count() >= 2);
        QApplication::processEvents();

        QLineEdit* search = window.SearchBox();
        const QFontMetrics searchFont = search->fontMetrics();
        QVERIFY2(search->width() >= 20 * searchFont.averageCharWidth(), language);
        // The whole hint, inside the box's frame.
        QVERIFY2(search->contentsRect().width() - 8 >= searchFont.horizontalAdvance(search->placeholderText()),
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(language).arg(search->contentsRect().width())
                                .arg(searchFont.horizontalAdvance(search->placeholderText()))));

        for (QComboBox* box : {window.InstrumentBox(), window.ModeBox(), window.QaBox(), window.DateOrderBox()}) {
            for (int i = 0; i < box->count(); ++i) {
                const int need = box->fontMetrics().horizontalAdvance(box->itemText(i));
                QVERIFY2(ComboTextRoom(box) >= need, qPrintable(QStringLiteral("%1: \"%2\" needs %3, has %4")
                                                                     .arg(language, box->itemText(i))
                                                                     .arg(need)
                                                                     .arg(ComboTextRoom(box))));
            }
        }
        for (QCheckBox* box : {window.FromBox(), window.ToBox()})
            QVERIFY2(box->width() >= box->sizeHint().width(), language);
        for (DateBox* edit : {window.FromDate(), window.ToDate()})
            QVERIFY2(edit->width() >= edit->minimumSizeHint().width(), language);
        // The window's default size holds all of it.
        QVERIFY2(window.width() >= window.minimumSizeHint().width(), language);
    }
    // The texts whose cutting was seen, whole.
    f.Use("Polish.lang");
    ArchiveWindow polish(f.ArchiveOptions());
    QVERIFY(polish.InstrumentBox()->findText(QStringLiteral("Wszystkie urządzenia")) >= 0);
    QVERIFY(polish.DateOrderBox()->findText(QStringLiteral("Dzień/miesiąc")) >= 0);
}

void ArchiveWindowTextsTest::aLongStatusMessageNeverWidensTheWindow() {
    Fixture f;
    f.Use("German.lang");
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Model().MatchCount().has_value());
    const int minimum = window.minimumSizeHint().width();
    const int width = window.width();

    // An export into a folder that does not exist, under a long path: its
    // error names the path.
    const std::filesystem::path target = f.dir / std::string(300, 'v') / "export.csv";
    QSignalSpy done(&window, &ArchiveWindow::exportFinished);
    window.StartExport(target, ExportFormat::Csv);
    QVERIFY(done.wait(30000));
    QVERIFY(!window.LastExport()->ok);
    QApplication::processEvents();

    MiddleElidedLabel* status = window.StatusLine();
    QVERIFY2(status->text().contains(QString(300, QLatin1Char('v'))), qPrintable(status->text()));
    QCOMPARE(window.minimumSizeHint().width(), minimum);
    QCOMPARE(window.width(), width);
    // Shown elided in the middle, whole in the tooltip.
    QCOMPARE(status->toolTip(), status->text());
    // The counts and the chain on a line of their own, whole; the message on
    // the next, elided in its middle.
    const QStringList lines = status->text().split(QLatin1Char('\n'));
    const QStringList shownLines = status->ShownText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(shownLines.size(), 2);
    QCOMPARE(shownLines[0], lines[0]);
    QVERIFY2(lines[0].contains(QStringLiteral("10 Messungen")) && !lines[0].contains(QStringLiteral("vvv")),
             qPrintable(lines[0]));
    const QString shown = shownLines[1];
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.size() < lines[1].size());
    QVERIFY(status->fontMetrics().horizontalAdvance(shown) <= status->contentsRect().width());
    QVERIFY2(lines[1].startsWith(shown.left(shown.indexOf(QChar(0x2026)))), qPrintable(shown));
    QVERIFY(lines[1].endsWith(shown.mid(shown.indexOf(QChar(0x2026)) + 1)));
    // Two lines tall whatever it says: the table above does not move.
    QVERIFY(status->height() >= 2 * status->fontMetrics().lineSpacing());
}

void ArchiveWindowTextsTest::aFromDateAfterTheToDateIsSaid() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 10);
    const QString said = QStringLiteral("The from-date is after the to-date.");
    QVERIFY(!window.StatusLine()->text().contains(said));
    window.FromBox()->setChecked(true);
    window.ToBox()->setChecked(true);
    window.FromDate()->setDate(QDate(2024, 5, 2));
    window.ToDate()->setDate(QDate(2024, 5, 1));
    window.ApplyFilterNow();
    QTRY_VERIFY(window.Model().MatchCount() == std::optional<std::int64_t>(0));
    QTRY_VERIFY2(window.StatusLine()->text().contains(said), qPrintable(window.StatusLine()->text()));
    // The same day both ends is a day, not a mistake.
    window.FromDate()->setDate(QDate(2024, 5, 1));
    window.ApplyFilterNow();
    QTRY_VERIFY(!window.StatusLine()->text().contains(said));
}

// The date boxes as a person types into them: a whole date typed over the
// selected text is taken; 31 February is shown as typed, in red, said on
// the status line and never applied (nor turned into 3 February); mended,
// it is applied. Up steps a day, and the calendar's pick is taken.
void ArchiveWindowTextsTest::aDayThatDoesNotExistIsRefusedAndAWholeDateTypedIsTaken() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 10);
    DateBox* from = window.FromDate();
    window.FromBox()->click();
    QVERIFY(window.FromBox()->isChecked() && from->isEnabled());
    auto applied = [&] { return window.Model().Query().filter.fromDate; };

    from->setFocus();
    from->selectAll();
    QTest::keyClicks(from, QStringLiteral("2024-05-02"));
    QCOMPARE(from->text(), QStringLiteral("2024-05-02"));
    QCOMPARE(from->date(), QDate(2024, 5, 2));
    QTRY_COMPARE(applied(), std::optional<std::int32_t>(20240502));

    const QColor normal = from->palette().color(QPalette::Text);
    from->selectAll();
    QTest::keyClicks(from, QStringLiteral("2025-02-31"));
    QCOMPARE(from->text(), QStringLiteral("2025-02-31"));
    QVERIFY(!from->HasDate());
    QCOMPARE(from->date(), QDate(2024, 5, 2));  // the last real day, not 3 February
    QCOMPARE(from->palette().color(QPalette::Text), kFaultTextColour);
    const QString said = QStringLiteral("\"2025-02-31\" is not a day of the calendar");
    QVERIFY2(from->toolTip().contains(said), qPrintable(from->toolTip()));
    QVERIFY2(window.StatusLine()->text().contains(said), qPrintable(window.StatusLine()->text()));
    QTest::qWait(3 * kFilterDelayMs);
    QCOMPARE(applied(), std::optional<std::int32_t>(20240502));
    // Letters never get in at all.
    QTest::keyClicks(from, QStringLiteral("x"));
    QCOMPARE(from->text(), QStringLiteral("2025-02-31"));

    QTest::keyClick(from, Qt::Key_Backspace);
    QTest::keyClick(from, Qt::Key_Backspace);
    QTest::keyClicks(from, QStringLiteral("28"));
    QVERIFY(from->HasDate());
    QCOMPARE(from->palette().color(QPalette::Text), normal);
    QVERIFY(!window.StatusLine()->text().contains(said));
    QTRY_COMPARE(applied(), std::optional<std::int32_t>(20250228));
    QTest::keyClick(from, Qt::Key_Up);
    QCOMPARE(from->text(), QStringLiteral("2025-03-01"));
    QTRY_COMPARE(applied(), std::optional<std::int32_t>(20250301));

    from->OpenCalendar();
    QCalendarWidget* calendar = from->Calendar();
    QVERIFY(calendar && calendar->selectedDate() == QDate(2025, 3, 1));
    emit calendar->clicked(QDate(2024, 1, 9));
    QCOMPARE(from->date(), QDate(2024, 1, 9));
    QTRY_VERIFY(!from->Calendar());
    QTRY_COMPARE(applied(), std::optional<std::int32_t>(20240109));
    // Unticked, a box that does not read says nothing.
    from->setText(QStringLiteral("2024-13-01"));
    QVERIFY(window.StatusLine()->text().contains(QStringLiteral("is not a day")));
    window.FromBox()->setChecked(false);
    QVERIFY(!window.StatusLine()->text().contains(QStringLiteral("is not a day")));
    QTRY_COMPARE(applied(), std::optional<std::int32_t>());
}

void ArchiveWindowTextsTest::aVerifiedChainIsNotClaimedForRecordsThatCameAfter() {
    Fixture f;
    ArchiveWindowOptions options = f.ArchiveOptions();
    options.pollMs = 50;
    ArchiveWindow window(options);
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 10);
    QSignalSpy done(&window, &ArchiveWindow::verifyFinished);
    window.OnVerify();
    QVERIFY(done.wait(30000));
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("Chain verified: 10 records intact")),
             qPrintable(window.StatusLine()->text()));
    {
        ArchiveWriter writer(f.file);
        writer.BeginDownload(u"COM1", u"NEW00001");
        writer.FrameReceived(MakeSampleFrame(1, "NEW00001"));
        writer.EndDownload(DownloadEnd::Complete);
        QVERIFY(writer.Flush().Ok());
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().MatchCount().value_or(0), 11, 5000);
    QVERIFY2(!window.StatusLine()->text().contains(QStringLiteral("Chain verified")),
             qPrintable(window.StatusLine()->text()));
    QVERIFY(window.StatusLine()->text().contains(QStringLiteral("Chain not checked yet.")));
    // Checked again, it speaks of all eleven.
    window.OnVerify();
    QVERIFY(done.wait(30000));
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("Chain verified: 11 records intact")),
             qPrintable(window.StatusLine()->text()));
}

void ArchiveWindowTextsTest::historyNamesItsRecordTheAccountAndWhenItIsEmpty() {
    Fixture f;
    f.Use("German.lang");
    // Whatever the environment claims, the account is the system's.
    const passwd* account = ::getpwuid(::geteuid());
    QVERIFY(account);
    const QByteArray oldUser = qgetenv("USER");
    qputenv("USER", "mallory");
    qunsetenv("LOGNAME");
    QCOMPARE(QString::fromStdU16String(SystemUserName()), QString::fromLocal8Bit(account->pw_name));
    qputenv("USER", oldUser);

    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 10);
    window.Table()->selectRow(0);
    QTRY_VERIFY(window.SelectedId().has_value());
    const QString number = window.Model().index(0, 1).data().toString();
    QCOMPARE(number.size(), 6);

    // No changes yet: History says so, in German, and names the record.
    bool checked = false;
    OnNextDialog([&](QWidget* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("historyDialog"));
        QVERIFY2(dialog->windowTitle().contains(number) && dialog->windowTitle().contains(QStringLiteral("AL000001")),
                 qPrintable(dialog->windowTitle()));
        auto* record = dialog->findChild<QLabel*>(QStringLiteral("recordLabel"));
        QVERIFY(record && record->text().startsWith(QStringLiteral("Messung ") + number));
        auto* empty = dialog->findChild<QLabel*>(QStringLiteral("historyEmpty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY2(empty->text().contains(QStringLiteral("nicht geändert")), qPrintable(empty->text()));
        QVERIFY(!dialog->findChild<QTableWidget*>()->isVisible());
        auto* close = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
        QCOMPARE(SpokenText(close->text()), QStringLiteral("Schließen"));  // as shown, its mnemonic aside
        checked = true;
    });
    window.OnHistory();
    QVERIFY(checked);

    // A change: the table, who made it from the account.
    const std::int64_t id = *window.SelectedId();
    QVERIFY(window.SaveDetails(id, {.name = u"Jürgen Groß"}));
    checked = false;
    OnNextDialog([&](QWidget* dialog) {
        auto* table = dialog->findChild<QTableWidget*>();
        QVERIFY(table && table->isVisible() && table->rowCount() == 1);
        QCOMPARE(table->item(0, 1)->text(), QString::fromLocal8Bit(account->pw_name));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Jürgen Groß"));
        auto* empty = dialog->findChild<QLabel*>(QStringLiteral("historyEmpty"));
        QVERIFY(!empty);
        checked = true;
    });
    window.Table()->selectRow(0);
    QTRY_VERIFY(window.SelectedId() == id);
    window.OnHistory();
    QVERIFY(checked);

    // Details names its record too.
    checked = false;
    OnNextDialog([&](QWidget* dialog) {
        QCOMPARE(dialog->objectName(), QStringLiteral("detailsDialog"));
        QVERIFY2(dialog->windowTitle().contains(number), qPrintable(dialog->windowTitle()));
        checked = true;
    });
    window.OnDetails();
    QVERIFY(checked);
}

void ArchiveWindowTextsTest::aTypedExtensionChoosesTheFormat() {
    const std::vector<ExportFileType> types = {
        {"Excel (*.xlsx)", "xlsx"}, {"Excel 97 (*.xls)", "xls"}, {"CSV (*.csv)", "csv"}};
    struct Case {
        QString typed;
        std::size_t selected;
        bool keepOther;
        QString path;
        std::size_t type;
    };
    const Case cases[] = {
        {"/d/name.csv", 0, false, "/d/name.csv", 2},          // the issue's case: CSV to name.csv
        {"/d/name.XLS", 2, false, "/d/name.XLS", 1},          // any case of the extension
        {"/d/name", 1, false, "/d/name.xls", 1},              // none: the selected type's
        {"/d/name.txt", 0, false, "/d/name.txt.xlsx", 0},     // not ours: the selected type's after it
        {"/d/v1.2/name", 2, false, "/d/v1.2/name.csv", 2},    // a dot in a folder is no extension
        {"/d/name.txt", 0, true, "/d/name.txt", 0},           // the main window keeps it as typed
        {"/d/report.xlsx", 1, true, "/d/report.xlsx", 0},
    };
    for (const Case& c : cases) {
        const ExportFileChoice choice = CompleteExportName(c.typed, types, c.selected, c.keepOther);
        QCOMPARE(choice.path, c.path);
        QCOMPARE(choice.type, c.type);
    }
}

void ArchiveWindowTextsTest::exportStartsInTheLastExportFolderWithASuggestedName() {
    Fixture f;
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 10);
    // The main window exported to `last` before.
    const std::filesystem::path last = f.dir / "exports";
    std::filesystem::create_directories(last);
    RememberExportFolder(QString::fromStdString(last.string()));

    // The Excel type stays selected; "typed.csv" is typed.
    OnNextDialog([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY(dialog);
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(QString::fromStdString(last.string())).canonicalFilePath());
        const QString suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^archive_\d{8}_\d{4}\.xlsx$)")).match(suggested).hasMatch(),
                 qPrintable(suggested));
        QVERIFY(dialog->selectedNameFilter().contains(QStringLiteral("*.xlsx")));
        // Typed into the name box, as a person does (selectFile() alone may be undone while
        // the dialog still lists its folder in the background).
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("typed.csv"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QSignalSpy done(&window, &ArchiveWindow::exportFinished);
    window.OnExport();
    QVERIFY(done.wait(30000));
    QVERIFY(window.LastExport()->ok);
    QVERIFY(std::filesystem::exists(last / "typed.csv"));
    QVERIFY(!std::filesystem::exists(last / "typed.csv.xlsx"));
    // CSV, not a workbook under a .csv name: its first line is the titles.
    std::ifstream in(last / "typed.csv");
    std::string first;
    std::getline(in, first);
    QVERIFY2(first.find("Instrument No.") != std::string::npos, first.c_str());

    // An export elsewhere is where the next starts, in both windows.
    const std::filesystem::path other = f.dir / "other";
    std::filesystem::create_directories(other);
    window.StartExport(other / "b.xlsx", ExportFormat::Xlsx);
    QVERIFY(done.wait(30000));
    QCOMPARE(QFileInfo(ExportStartFolder()).canonicalFilePath(),
             QFileInfo(QString::fromStdString(other.string())).canonicalFilePath());
}

void ArchiveWindowTextsTest::qtDialogsAndTheLanguageMenuFollowTheLanguage() {
    Fixture f;
    const QString lookIn = QStringLiteral("Look in:");
    QVERIFY(InstallQtTranslations());
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);

    DialogOptions options;
    options.portOverrides = {quillet::test::kNoSuchPort};
    options.startTimer = false;
    options.archiveFile = f.file;
    CQuilletDlg dialog(std::move(options));
    auto checkedItem = [] {
        std::unique_ptr<QMenu> menu = CQuilletDlg::BuildLanguageMenu(nullptr);
        QStringList checked;
        for (QAction* action : menu->actions())
            if (action->isCheckable() && action->isChecked()) checked << action->text().remove(QLatin1Char('&'));
        return checked;
    };
    QCOMPARE(checkedItem(), QStringList{QStringLiteral("English")});

    const struct {
        int command;
        const char* item;
        const char* lookIn;
    } switches[] = {
        {ID_LANGUAGE_POLISH, "Polski", "Szukaj w:"},
        {ID_LANGUAGE_GERMAN, "Deutsch", "Suchen in:"},
        {ID_LANGUAGE_ENGLISH, "English", "Look in:"},
    };
    for (const auto& s : switches) {
        dialog.OnLanguageCommand(s.command);
        QCOMPARE(checkedItem(), QStringList{QString::fromLatin1(s.item)});
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8(s.lookIn));
    }
}

QTEST_MAIN(ArchiveWindowTextsTest)
#include "archive_window_texts_test.moc"
