// The archive window on the offscreen platform, over generated archives:
// its rows against the archive layer's own queries, details and their
// history, the report's fields, exports read back by other programs, cancel,
// and records that arrive while it is open.
#include "app/archive_window/archive_window.h"
#include "app/archive_window/details_dialogs.h"
#include "app/common/accessible_names.h"
#include "app/printing/qt_print_surface.h"
#include "app/main_window/main_dialog.h"
#include "tests/app/window_fixture.h"
#include "archive/archive.h"
#include "archive/archive_export.h"
#include "archive/archive_writer.h"
#include "device/frame.h"
#include "settings/user_settings.h"
#include "tests/archive/sort_order.h"
#include "tools/instrument_sim.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <map>

using namespace quillet;
using namespace quillet::archive;
using namespace quillet::ledger;
using namespace quillet::calendar;

namespace {

using quillet::test::FileBytes;

// A temporary folder with the real language files in force, for an
// archive of three instruments (Fill).
class Fixture : public quillet::test::WindowFixture {
public:
    // The base takes the source folder, where the real language files lie, and the prefix of the
    // temporary folder's name. The tests reach the archive through its `file`, scratch space
    // through `dir` and the language files in force through `folder`. Each test builds a Fixture
    // of its own, so nothing one test archives or sets is seen by the next.
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-aw-") {}
    // `perInstrument` records of three instruments, the sixth of each
    // undated.
    void Fill(std::size_t perInstrument) const { AddThreeInstruments(perInstrument); }
    // Opens one more read-write connection on the fixture's archive, beside the one a window under
    // test may hold. The status is dropped here, so a failure shows only as a null pointer; a test
    // that needs the reason has to open the archive itself. The connection lasts as long as the
    // returned pointer, which is why many callers put it in a block that ends before the window
    // opens.
    std::unique_ptr<Archive> Open() const {
        ArchiveStatus status;
        return Archive::Open(file, OpenMode::ReadWrite, status);
    }
};

// Every row's id, once every page has arrived.
std::vector<std::int64_t> AllIds(ArchiveWindow& window) {
    // Walks the rows as a person scrolling would, since the model fetches its rows in pages and
    // does not hold them all at the start. A wait that runs out gives an empty list instead of a
    // partial one, so the caller's comparison with a known list or count fails plainly.
    ArchiveTableModel& model = window.Model();
    // Both are needed: the model must have no change still under way, and the count must have
    // arrived, because rowCount() bounds the loop below.
    if (!QTest::qWaitFor([&] { return model.Settled() && model.MatchCount(); }, 10000)) return {};
    std::vector<std::int64_t> ids;
    for (int row = 0; row < model.rowCount(); ++row) {
        // An empty id means that the row's page is not here yet. Reading any cell makes the model
        // ask for that page, and the event loop inside qWaitFor lets the answer in; the id is then
        // read again. Later rows of the same page are usually found at the first look.
        std::optional<std::int64_t> id = model.IdAt(row);
        if (!id) {
            model.data(model.index(row, 0), Qt::DisplayRole);  // asks for the page
            if (!QTest::qWaitFor([&] { return model.IdAt(row).has_value(); }, 10000)) return {};
            id = model.IdAt(row);
        }
        ids.push_back(*id);
    }
    return ids;
}

// The yardstick for the window: the same query put straight to the archive layer over a fresh
// connection, without the model, its pages or its filter controls. A test compares this with
// AllIds, so order counts as well as membership.
std::vector<std::int64_t> ListedIds(const Fixture& f, const ListQuery& query) {
    auto archive = f.Open();
    std::vector<ArchivedRecord> rows;
    archive->List(query, rows);
    std::vector<std::int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
}

// The titles of an export in English, as written in English.lang.
const QStringList kEnglishExportTitles = {
    "Instrument No.", "Record No.",    "Date",          "Time",       "Test mode",
    "Alcohol reading", "Driving licence No.", "Officer No.", "Name",      "Address",
    "Place of test",  "Vehicle plate", "Department",    "Archived (UTC)", "SHA-256",
    "Calibration",    "QA"};

// One record's line of an export as a reader prints it (tab-separated, a line
// break in a cell as \n, trailing blank cells dropped), made from the
// record's stored fields here: the English mode texts, the digest in
// lower-case hex, no calibration (these archives hold no ledger) and so the
// QA status of a test with no calibration and no operator on record, or of
// one whose date does not read; for CSV an ISO date when the date reads as
// day/month/year; for a workbook, as read_archive_export.py prints its typed
// cells, the date and time as "@yyyy-mm-dd" and "@hh:mm", the reading as "#"
// and its number (the titles name the unit) and the archive time as
// "@yyyy-mm-dd hh:mm:ss.mmm".
enum class Cells { AsListed, Csv, Workbook };
// Built without the export code, so that a mistake there cannot appear on both sides of the
// comparison. The cells must stay in the order of kEnglishExportTitles, seventeen of them; a
// column added to the exports needs its cell here at the same place.
QString ExpectedLine(const ArchivedRecord& r, Cells kind) {
    QStringList cells;
    auto text = [](const std::u16string& t) { return QString::fromStdU16String(t); };
    // Padded to six digits, as the instrument's record numbers are listed: 7 becomes "000007".
    cells << text(r.instrument) << QStringLiteral("%1").arg(r.recordNumber, 6, 10, QLatin1Char('0'));
    // The key is the day as one number, yyyymmdd, or empty when the text is no date. 08/01/2025
    // read day first gives 20250108; dividing by 10000 gives 2025, the middle two digits give 01
    // and the last two 08, hence "2025-01-08".
    const auto key = archive::test::PlainDateKey(r.date, DateOrder::DayMonth);
    const QString iso = key ? QStringLiteral("%1-%2-%3")
                                  .arg(*key / 10000, 4, 10, QLatin1Char('0'))
                                  .arg(*key / 100 % 100, 2, 10, QLatin1Char('0'))
                                  .arg(*key % 100, 2, 10, QLatin1Char('0'))
                            : QString();
    const bool workbook = kind == Cells::Workbook;
    // A date that does not read keeps the sent text in all three kinds, and the plain listing
    // keeps it even when it reads. The "@" is the reader script's mark for a real date cell, so a
    // workbook that stored the date as text would not match.
    cells << (key && kind != Cells::AsListed ? (workbook ? QStringLiteral("@") : QString()) + iso : text(r.date));
    // Whole text and a real time of day, 00:00 to 23:59. An hour of 25 does not match and so is
    // expected as plain text, without the "@".
    const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    cells << (workbook && hhmm.match(text(r.time)).hasMatch() ? QStringLiteral("@") + text(r.time) : text(r.time));
    cells << (r.mode == 0 ? "Active" : r.mode == 1 ? "Passive" : "Refusal");
    // Digits are wanted on both sides of a point or a comma, with at most one space before the
    // unit. "0.259 mg/L" is expected as "#0.259". Because the number is printed anew with the 'g'
    // format, trailing zeros go: "0.250 mg/L" would be "#0.25".
    const QRegularExpressionMatch reading =
        QRegularExpression(QStringLiteral("^([0-9]+[.,][0-9]+) ?mg/L$")).match(text(r.alcohol));
    cells << (workbook && reading.hasMatch()
                  ? QStringLiteral("#") + QString::number(reading.captured(1).replace(',', '.').toDouble(), 'g', 15)
                  : text(r.alcohol));
    cells << text(r.license) << text(r.officer) << text(r.details.name) << text(r.details.address)
          << text(r.details.place) << text(r.details.plate) << text(r.details.department);
    // The stored time is ISO text with a T and a Z; a workbook cell has neither. So
    // 2025-01-08T07:49:12.345Z is expected as "@2025-01-08 07:49:12.345".
    QString archived = QString::fromStdString(r.archivedAt);
    if (workbook) archived = QStringLiteral("@") + archived.replace('T', ' ').remove('Z');
    cells << archived;
    QString hex;
    // The width of two with a leading zero matters: a byte of 10 must come out as "0a", or the
    // digest would lose a digit and all after it would shift.
    for (std::uint8_t b : r.frameSha) hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    // The empty cell after the digest is the Calibration column. It has to be there, or the QA
    // text would stand one column too far left.
    cells << hex << QString();
    cells << (key ? QStringLiteral("no calibration on record; operator not on record")
                  : QStringLiteral("its date does not read"));
    // A line break inside a cell is written as the two characters \n, because the reader prints
    // one record to a line and the tests compare line by line.
    QString line = cells.join('\t').replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    while (line.endsWith('\t')) line.chop(1);
    return line;
}

// Runs the reader script on an exported file and gives its lines, the first of them a "#sheet"
// line. `kind` names the reader the script should use. When python cannot be started, takes over
// two minutes or ends with an error, the result is empty and the script's complaint goes to the
// test log.
QStringList ReadBack(const QString& kind, const std::filesystem::path& file) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QUILLET_SOURCE_DIR "/tests/app/read_archive_export.py"), kind,
                  QString::fromStdString(file.string())});
    // waitForFinished is also false when the program never started, so a missing interpreter ends
    // here too.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (QString& line : lines)
        while (line.endsWith(QLatin1Char('\t'))) line.chop(1);  // trailing blank cells
    // The script's last line break leaves one empty piece after the split. Just that one is
    // removed; an empty line further up would stay and show as a difference.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// A printer chooser that picks "print to a PDF file" as the print dialog
// would, with QPrinter's own page size and margins.
class PdfFileChooser final : public PrinterChooser {
public:
    // Stands in for the print dialog: PrintSelected asks it for a printer and gets one that writes
    // to `file` on paper of size `page`. The test can then read the printed page back as text.
    PdfFileChooser(std::filesystem::path file, QPageSize::PageSizeId page) : m_file(std::move(file)), m_page(page) {}
    std::unique_ptr<PrintSurface> ChoosePrinter() override {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(m_file.string()));
        printer->setPageSize(QPageSize(m_page));
        // Set after the printer is made, so that this value replaces the one the HighResolution
        // mode chose.
        printer->setResolution(kPrintResolution);
        // The surface takes over the printer and the caller takes over the surface. The PDF should
        // be read only once printing is over, which the test learns from PrintSelected's outcome.
        return std::make_unique<QtPrintSurface>(std::move(printer));
    }

private:
    std::filesystem::path m_file;
    QPageSize::PageSizeId m_page;
};

// The text of a PDF in its layout, by poppler's pdftotext.
QStringList PdfLines(const std::filesystem::path& file) {
    // The -layout option keeps text that was printed side by side on one line, and the final "-"
    // sends the text to standard output instead of a file.
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(file.string()),
                                             QStringLiteral("-")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return {};
    QStringList lines;
    // pdftotext puts a form feed after each page. trimmed() counts it as white space, so it
    // vanishes with the blank lines, and the last entry is the last line printed on the page. The
    // report test relies on that when it takes lines.back() as the footer.
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty() && line.trimmed() != QStringLiteral("\f")) lines << line.trimmed();
    return lines;
}

}  // namespace

// Qt Test runs the private slots one after the other. Each fills its own Fixture, opens the window
// on it and compares what the window shows with the archive read over another connection. Most
// waits go through qWaitFor or the QTRY macros, because counts, pages and the ledger reach the
// window later, through the event loop. A failed check leaves the function it stands in at once.
class ArchiveWindowTest : public QObject {
    Q_OBJECT
private slots:
    void filtersAndSortsMatchTheArchiveQueries();
    void coveredColumnAndFilterFollowTheLedger();
    void qaColumnAndFilterReadBack();
    void columnsFitTheirTitlesAndTheFirstPage();
    void ledgerViewListsAddsCorrectsAndOpensScans();
    void ledgerViewEntersStandardsChecksRegisterAndOperators();
    void searchIsAppliedAsOneTypes();
    void dateOrderIsStoredAndRereadsDates();
    void detailsAreSavedWithHistoryAndFillTheReport();
    void aRecordJustEditedStaysListedAndSelectedUntilTheSearchChanges();
    void exportsReadBackInEveryFormat();
    void xlsExportPastOneWorksheetReadsBack();
    void workbookCellsAreTypedWhereTheyReadAndSentTextOtherwise();
    void detailsJustEnteredWidenTheirColumnsWhole();
    void printedReportEndsWithTheDigestLine();
    void cancelledExportLeavesNoFile();
    void recordArchivedWhileOpenAppears();
    void verifyNamesTheFirstDamagedRecord();
    void mainWindowOpensItAndALanguageSwitchRelabelsIt();
};

// Drives the filter controls and then the column titles, over 454 records: 150 of each of three
// instruments and four more. Each filter result is held against the archive's own list, each sort
// against the stored records.
void ArchiveWindowTest::filtersAndSortsMatchTheArchiveQueries() {
    Fixture f;
    f.Fill(150);
    {
        auto archive = f.Open();
        bool changed = false;
        // Ids 200 to 202 get details that differ, so that the sorts by name, address, place, plate
        // and department have something to order; the other records have these fields empty and
        // tie.
        for (std::size_t i = 0; i < 3; ++i)
            QVERIFY(archive->SaveDetails(std::int64_t(200 + i), archive::test::DistinctDetails()[i], u"u", changed).Ok());
        // Records that set the sorts of the record columns apart.
        std::vector<FrameBytes> apart;
        for (std::uint32_t n : archive::test::kOrderBreakingNumbers) apart.push_back(MakeSampleFrame(n, "AL000001"));
        std::int64_t download = 0, added = 0;
        QVERIFY(archive->BeginDownload(u"COM1", u"T", download).Ok());
        QVERIFY(archive->AddFrames(download, apart, added).Ok());
        // Pins the number of extra records, on which the totals below rest: 3 x 150 + 4 = 454. A
        // longer list of numbers in sort_order.h would fail here first, where the cause is plain.
        QCOMPARE(added, std::int64_t{4});
    }
    ArchiveWindow window(f.ArchiveOptions());
    // The instrument list arrives after the window is made. A findText before that would give -1
    // and choose nothing, so the cases below have to wait for it.
    QTRY_VERIFY(window.InstrumentBox()->count() == 4);  // "All instruments" and three

    // Newest first by default.
    QCOMPARE(AllIds(window), ListedIds(f, {.sort = SortKey::ArchiveOrder, .descending = true}));
    // AllIds has just waited for the count, so it can be read here without a check of its own.
    QCOMPARE(*window.Model().MatchCount(), 454);
    QVERIFY(window.StatusLine()->text().contains(QStringLiteral("454 of 454")));

    // One filter step: `set` works the controls, `filter` is what they should then mean to the
    // archive.
    struct Case {
        const char* name;
        std::function<void()> set;
        RecordFilter filter;
    };
    // The order of these cases matters, as each starts from the controls the one before it left.
    // The month keeps the instrument AL000001; the mode case first takes instrument and dates
    // away; the threshold keeps the refusals; the search takes mode and threshold away. A case
    // added in between must leave the controls as the next one expects them.
    const Case cases[] = {
        {"instrument", [&] { window.InstrumentBox()->setCurrentIndex(window.InstrumentBox()->findText("AL000001")); },
         {.instruments = {u"AL000001"}}},
        {"instrument and a month",
         [&] {
             // The two check boxes put the dates in force. Each bound is part of the range: the
             // filter's 20250301 and 20250331 are the first and the last day of March.
             window.FromBox()->setChecked(true);
             window.FromDate()->setDate(QDate(2025, 3, 1));
             window.ToBox()->setChecked(true);
             window.ToDate()->setDate(QDate(2025, 3, 31));
         },
         {.instruments = {u"AL000001"}, .fromDate = 20250301, .toDate = 20250331}},
        {"mode", [&] {
             // Index 0 is the choice that filters nothing, in this box as in the mode box below.
             // After it the mode box lists the modes in turn, so Passive, mode 1, is index 2 and
             // Refusal is index 3.
             window.InstrumentBox()->setCurrentIndex(0);
             window.FromBox()->setChecked(false);
             window.ToBox()->setChecked(false);
             window.ModeBox()->setCurrentIndex(2);
         },
         {.mode = TestMode::Passive}},
        {"the refusals", [&] { window.ModeBox()->setCurrentIndex(3); }, {.mode = TestMode::Refusal}},
        {"the refusals above a threshold",
         [&] { window.AboveBox()->setEditText(QStringLiteral("0.5 mg/L")); },
         {.mode = TestMode::Refusal, .above = *statistics::ParseThreshold(u"0.5 mg/L")}},
        {"search", [&] {
             window.ModeBox()->setCurrentIndex(0);
             window.AboveBox()->setEditText(QString());
             window.SearchBox()->setText(QStringLiteral("p01"));
         },
         {.search = u"p01"}},
    };
    for (const Case& c : cases) {
        c.set();
        // Applies the controls at once instead of waiting for a pause in typing, so that AllIds
        // cannot read the rows of the previous filter.
        window.ApplyFilterNow();
        const auto ids = AllIds(window);
        QCOMPARE(ids, ListedIds(f, {.filter = c.filter, .sort = SortKey::ArchiveOrder, .descending = true}));
        // Two empty lists would be equal as well. This makes sure that the case found something
        // and so tested its filter.
        QVERIFY2(!ids.empty(), c.name);
    }
    // The search of the last case goes, so that the sorts below run over all 454 records.
    window.SearchBox()->clear();
    window.ApplyFilterNow();

    // A click on a column title sorts by what that column shows; a second
    // click turns the order. Which field each column sorts by is this
    // table's word, checked on the records themselves (sort_order.h).
    struct Column { int column; SortKey sortsBy; };
    // Digest, Covered and QA have no sort key of their own in the archive; a click on their titles
    // is expected to give the archive order.
    const Column columns[] = {
        {kColInstrument, SortKey::Instrument}, {kColRecord, SortKey::RecordNumber}, {kColDate, SortKey::Date},
        {kColTime, SortKey::Time},             {kColMode, SortKey::Mode},           {kColAlcohol, SortKey::Alcohol},
        {kColLicense, SortKey::License},       {kColOfficer, SortKey::Officer},     {kColName, SortKey::Name},
        {kColAddress, SortKey::Address},       {kColPlace, SortKey::Place},         {kColPlate, SortKey::Plate},
        {kColDepartment, SortKey::Department}, {kColArchivedAt, SortKey::ArchivedAt},
        {kColDigest, SortKey::ArchiveOrder},   {kColCovered, SortKey::ArchiveOrder},
        {kColQa, SortKey::ArchiveOrder},
    };
    // Keeps the table complete: a new column in the model fails here until it gets a line above.
    QCOMPARE(int(std::size(columns)), window.Model().columnCount());
    std::map<std::int64_t, ArchivedRecord> byId;
    {
        // All records are read once and kept by id. The model gives ids and texts alone, while the
        // sort check needs the stored fields.
        std::vector<ArchivedRecord> all;
        QVERIFY(f.Open()->List({}, all).Ok());
        for (const ArchivedRecord& r : all) byId[r.id] = r;
    }
    QHeaderView* header = window.Table()->horizontalHeader();
    for (const Column& c : columns) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // Setting the indicator sends the same signal as a click on the title, but says
            // outright which order is wanted instead of depending on what was clicked before.
            header->setSortIndicator(c.column, order);
            std::vector<ArchivedRecord> shown;
            for (std::int64_t id : AllIds(window)) shown.push_back(byId.at(id));
            // A sort must neither lose nor repeat a row at the border of two pages, so the number
            // is checked before the order.
            QCOMPARE(shown.size(), std::size_t{454});
            // SortProblem gives an empty text when the rows are in order, and otherwise says what
            // is wrong. Judging the rows by their fields leaves room for ties, which a comparison
            // with one fixed list would not.
            const std::string problem = archive::test::SortProblem(shown, c.sortsBy, order == Qt::DescendingOrder);
            QVERIFY2(problem.empty(), (std::to_string(c.column) + ": " + problem).c_str());
        }
    }
}

// Four instruments of 2025's tests: one a certificate covers (one of its
// dates does not read), one whose certificate ended in 2024, one covered but
// out of service since 2025-03-01, one with no ledger at all.
void FillWithLedgers(const Fixture& f) {
    // The number after each name is how many records it gets, 160 in all. Ledger entries follow
    // once the records are in; UNKNOWN1 gets none.
    f.AddDownloads({{"COVERED1", 40}, {"EXPIRED1", 40}, {"OUTOFSV1", 40}, {"UNKNOWN1", 40}}, true);
    auto archive = f.Open();
    QVERIFY(archive);
    // Makes a calibration entry from ISO days. The start is dereferenced and so must be a day that
    // reads; the end is passed on as it was parsed.
    auto calibration = [](const char16_t* instrument, const char16_t* certificate, const char* from,
                          const char* until) {
        LedgerEntry e;
        e.instrument = instrument;
        e.kind = LedgerKind::Calibration;
        e.certificate = certificate;
        e.date = *ParseIsoDay(from);
        e.until = ParseIsoDay(until);
        return e;
    };
    // The out-of-service entry is a check, not a calibration: OUTOFSV1 still has a certificate
    // valid to June 2026, and the check alone ends its cover from 1 March 2025.
    LedgerEntry out;
    out.instrument = u"OUTOFSV1";
    out.kind = LedgerKind::Check;
    out.check = CheckKind::OutOfService;
    out.date = *ParseIsoDay("2025-03-01");
    for (const LedgerEntry& e : {calibration(u"COVERED1", u"CAL-OK", "2024-06-01", "2026-06-01"),
                                 calibration(u"EXPIRED1", u"CAL-OLD", "2024-01-01", "2024-12-31"),
                                 calibration(u"OUTOFSV1", u"CAL-OOS", "2024-06-01", "2026-06-01"), out}) {
        std::int64_t id = 0;
        const ArchiveStatus s = archive->AddLedgerEntry(e, {}, id);
        QVERIFY2(s.Ok(), s.message.c_str());
    }
}

// The expected answer for each test is worked out from its date and instrument, then compared
// three ways: with the cells, with the "Not covered" list, and with that list narrowed to one
// instrument and sorted.
void ArchiveWindowTest::coveredColumnAndFilterFollowTheLedger() {
    Fixture f;
    FillWithLedgers(f);
    std::map<std::int64_t, ArchivedRecord> byId;
    {
        std::vector<ArchivedRecord> all;
        QVERIFY(f.Open()->List({}, all).Ok());
        for (const ArchivedRecord& r : all) byId[r.id] = r;
    }
    // What the ledger says of each test, worked out here from the dates.
    auto covered = [](const ArchivedRecord& r) {
        // A test whose date does not read is never covered, even on COVERED1, because no
        // certificate can be matched to an unknown day. EXPIRED1 and UNKNOWN1 fall through to
        // false. For OUTOFSV1 the first day out of service, 1 March, already counts as not
        // covered.
        const std::optional<std::int32_t> day = DateKey(r.date, DateOrder::DayMonth);
        if (!day) return false;
        if (r.instrument == u"COVERED1") return true;
        if (r.instrument == u"OUTOFSV1") return *day < 20250301;
        return false;
    };
    ArchiveWindow window(f.ArchiveOptions());
    ArchiveTableModel& model = window.Model();
    const std::vector<std::int64_t> ids = AllIds(window);
    QCOMPARE(ids.size(), std::size_t{160});
    // The Covered cells depend on the ledger as well as on the row, and the ledger arrives on its
    // own. Ids alone do not mean that the cells are filled.
    QTRY_VERIFY(model.LedgerHeld());
    int yes = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const ArchivedRecord& r = byId.at(ids[static_cast<std::size_t>(row)]);
        const QString cell = model.data(model.index(row, kColCovered), Qt::DisplayRole).toString();
        QCOMPARE(cell, covered(r) ? QStringLiteral("yes") : QStringLiteral("no"));
        yes += covered(r);
    }
    // Both instruments have to contribute: COVERED1 has 40 records in all, so more than 40 cannot
    // come from it alone. Fewer than 80 means that at least one of the two instruments' tests was
    // found not covered.
    QVERIFY(yes > 40 && yes < 80);  // COVERED1's dated tests and OUTOFSV1's before March

    // "Not covered": the others, the same as the archive lists.
    window.NotCoveredBox()->setChecked(true);
    window.ApplyFilterNow();
    const std::vector<std::int64_t> notCovered = AllIds(window);
    std::vector<std::int64_t> expected;
    // Ids grow as records are archived, so walking the map backwards gives newest first, the
    // window's order before a title is clicked.
    for (auto it = byId.rbegin(); it != byId.rend(); ++it)
        if (!covered(it->second)) expected.push_back(it->first);
    QCOMPARE(notCovered, expected);
    QCOMPARE(*model.MatchCount(), std::int64_t(160 - yes));
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.data(model.index(row, kColCovered), Qt::DisplayRole).toString(), QStringLiteral("no"));

    // With an instrument chosen too, and sorted by a column.
    window.InstrumentBox()->setCurrentIndex(window.InstrumentBox()->findText("OUTOFSV1"));
    window.ApplyFilterNow();
    window.Table()->horizontalHeader()->setSortIndicator(kColRecord, Qt::AscendingOrder);
    // "Not covered" is still ticked, so the instrument is a second condition on top of it. The map
    // gives the ids in rising order, while the window now sorts by record number; the shown ids
    // are therefore sorted by id before the two are compared, and this step checks membership, not
    // order.
    std::vector<std::int64_t> outOfService;
    for (const auto& [id, r] : byId)
        if (r.instrument == u"OUTOFSV1" && !covered(r)) outOfService.push_back(id);
    std::vector<std::int64_t> shown = AllIds(window);
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, outOfService);
}

// The QA column and the "QA problems" filter over the ledgers above and a
// QA programme's entries: COVERED1's standard L-1 (on from 1 December 2024,
// expiring after 20 January 2025) passed on 2 December, failed on 10
// January and passed again on 15 January; officers P0001-P0010 certified
// for 2024-2025, P0011-P0015 for 2024 only, P0016 suspended from 1 January
// 2025, P0017 suspended then reinstated on 10 January. Record n of each
// instrument is dated day 1 + n % 28 of month 1 + n / 28 of 2025 (its sixth
// undated) and its officer is P000n, so every test's status is worked out
// here by hand from those facts; the cells read back are its texts, and the
// filter, chosen by the keyboard, lists what the archive lists.
void ArchiveWindowTest::qaColumnAndFilterReadBack() {
    // First come the ledger entries, then a function that works out each test's reasons from the
    // same facts, and at last the cells and the filter held against that function.
    Fixture f;
    FillWithLedgers(f);
    {
        auto archive = f.Open();
        std::vector<LedgerEntry> entries;
        // L-1 has a target of 0.400 with a tolerance of 0.010, so a check passes from 0.390 to
        // 0.410. No number of uses is set, which is why the filter for used-up standards must find
        // nothing further down.
        LedgerEntry standard;
        standard.instrument = u"COVERED1";
        standard.kind = LedgerKind::Standard;
        standard.reference = u"L-1";
        standard.certificate = u"COA-1";
        standard.target = "0.400";
        standard.unit = u"mg/L";
        standard.tolerance = "0.010";
        standard.referenceExpiry = 20250120;
        standard.date = 20241201;
        entries.push_back(standard);
        // Against that range 0.405 passes, 0.420 fails and 0.401 passes again. The verdict is not
        // stated in the entries; it follows from the values.
        for (const auto& [day, found] : {std::pair{20241202, "0.405"}, {20250110, "0.420"}, {20250115, "0.401"}}) {
            LedgerEntry check;
            check.instrument = u"COVERED1";
            check.kind = LedgerKind::Check;
            check.check = CheckKind::AccuracyCheck;
            check.reference = u"L-1";
            check.found = found;
            check.date = day;
            entries.push_back(check);
        }
        // One officer's certificate: number 7 gives officer P0007 and certificate OC-P0007. No
        // instrument is set, as an operator's certificate belongs to a person and not to a device.
        auto certificate = [](int officer, std::int32_t from, std::int32_t until) {
            LedgerEntry e;
            e.kind = LedgerKind::Operator;
            e.officer = QStringLiteral("P%1").arg(officer, 4, 10, QLatin1Char('0')).toStdU16String();
            e.certificate = u"OC-" + e.officer;
            e.date = from;
            e.until = until;
            return e;
        };
        // A suspension or reinstatement starts out as a certificate entry and then loses the
        // certificate number and the end date, since such an event has just the day it happened.
        auto event = [&](int officer, OperatorEvent what, std::int32_t day) {
            LedgerEntry e = certificate(officer, day, day);
            e.operatorEvent = what;
            e.certificate.clear();
            e.until.reset();
            return e;
        };
        // The certificates of P0011 to P0015 end on 31 December 2024, the day before the first
        // test could be dated. The events for 16 and 17 are added after the certificates they act
        // on.
        for (int officer = 1; officer <= 17; ++officer)
            entries.push_back(certificate(officer, 20240101, officer >= 11 && officer <= 15 ? 20241231 : 20251231));
        entries.push_back(event(16, OperatorEvent::Suspended, 20250101));
        entries.push_back(event(17, OperatorEvent::Suspended, 20250101));
        entries.push_back(event(17, OperatorEvent::Reinstated, 20250110));
        for (const LedgerEntry& e : entries) {
            std::int64_t id = 0;
            const ArchiveStatus s = archive->AddLedgerEntry(e, {}, id);
            QVERIFY2(s.Ok(), s.message.c_str());
        }
    }
    std::map<std::int64_t, ArchivedRecord> byId;
    {
        std::vector<ArchivedRecord> all;
        QVERIFY(f.Open()->List({}, all).Ok());
        for (const ArchivedRecord& r : all) byId[r.id] = r;
    }
    // Each test's reasons, from the facts above.
    auto reasonsOf = [](const ArchivedRecord& r) {
        // The reasons add up, one bit each, except here: without a day neither calibration,
        // standard nor officer can be judged, so this reason stands alone.
        const std::optional<std::int32_t> day = DateKey(r.date, DateOrder::DayMonth);
        if (!day) return QaBit(QaReason::DateUnread);
        QaReasons reasons = 0;
        // The failed check counts from its own day to the day before the next pass, 10 to 14
        // January. The standard's last day, 20 January, still counts as good; expiry starts on the
        // 21st.
        if (r.instrument == u"COVERED1" && *day >= 20250110 && *day <= 20250114) reasons |= QaBit(QaReason::FailedCheck);
        if (r.instrument == u"COVERED1" && *day > 20250120) reasons |= QaBit(QaReason::StandardExpired);
        if (r.instrument == u"EXPIRED1") reasons |= QaBit(QaReason::CalibrationExpired);
        if (r.instrument == u"UNKNOWN1") reasons |= QaBit(QaReason::NoCalibration);
        // "P0017" becomes 17. That officer needs no line below: record 17 is dated 18 January,
        // after the reinstatement on the 10th. OUTOFSV1 needs none either: its last record, number
        // 40, is dated 13 February, before the device went out of service.
        const int officer = QString::fromStdU16String(r.officer).mid(1).toInt();
        if (officer >= 11 && officer <= 15) reasons |= QaBit(QaReason::OperatorNotCertified);
        if (officer == 16) reasons |= QaBit(QaReason::OperatorSuspended);
        if (officer >= 18) reasons |= QaBit(QaReason::OperatorUnknown);
        return reasons;
    };
    // The English texts are written out here so that the cells are compared with fixed words and
    // not with the program's own table.
    const std::pair<QaReason, const char*> english[] = {
        {QaReason::DateUnread, "its date does not read"},
        {QaReason::CalibrationExpired, "calibration expired"},
        {QaReason::NoCalibration, "no calibration on record"},
        {QaReason::FailedCheck, "after a failed accuracy check"},
        {QaReason::StandardExpired, "the check's standard expired"},
        {QaReason::OperatorUnknown, "operator not on record"},
        {QaReason::OperatorNotCertified, "operator not certified that day"},
        {QaReason::OperatorSuspended, "operator suspended"},
    };
    // The parts follow the order of QaReasonNames(), not that of the table above, since a cell
    // lists its reasons in that order. No reasons at all reads "ok".
    auto textOf = [&](QaReasons reasons) {
        QStringList parts;
        for (const QaReasonName& n : QaReasonNames())
            if (reasons & QaBit(n.reason))
                for (const auto& [reason, text] : english)
                    if (reason == n.reason) parts << QString::fromLatin1(text);
        return reasons == 0 ? QStringLiteral("ok") : parts.join(QStringLiteral("; "));
    };

    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    // The filter is worked by keys further down, and key presses need a window that is really up.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ArchiveTableModel& model = window.Model();
    std::vector<std::int64_t> ids = AllIds(window);
    QCOMPARE(ids.size(), std::size_t{160});
    QTRY_VERIFY(model.LedgerHeld());
    QCOMPARE(model.headerData(kColQa, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("QA"));
    // Counts how many tests have each exact set of reasons, so that the checks below can show that
    // the data reaches the combinations they are after.
    std::map<QaReasons, int> seen;
    for (int row = 0; row < model.rowCount(); ++row) {
        const ArchivedRecord& r = byId.at(ids[static_cast<std::size_t>(row)]);
        QCOMPARE(model.data(model.index(row, kColQa), Qt::DisplayRole).toString(), textOf(reasonsOf(r)));
        ++seen[reasonsOf(r)];
    }
    // Every kind of status the facts give is among them.
    // Ok: the dated tests of certified officers (n = 1-10 and 17, but 6) on
    // OUTOFSV1 (10) and on COVERED1 outside the failed check's days (8).
    QCOMPARE(seen[0], 18);
    // Examples from COVERED1: record 9 is dated 10 January and its officer is certified, so the
    // failed check is its one reason; record 11, two days later, adds an officer whose certificate
    // ran out; record 20 is dated 21 January, past the standard's last day, with an officer on no
    // register. A set that never occurred counts as 0 and fails.
    for (QaReasons wanted : {QaBit(QaReason::FailedCheck), QaBit(QaReason::StandardExpired) | QaBit(QaReason::OperatorUnknown),
                             QaBit(QaReason::FailedCheck) | QaBit(QaReason::OperatorNotCertified),
                             QaBit(QaReason::CalibrationExpired) | QaBit(QaReason::OperatorSuspended),
                             QaBit(QaReason::NoCalibration), QaBit(QaReason::DateUnread)})
        QVERIFY2(seen[wanted] > 0, qPrintable(textOf(wanted)));

    // The filter's choices: any status, any problem, then each reason.
    QComboBox* qa = window.QaBox();
    QVERIFY(qa->isEnabled());
    // The first two entries are "any status" and "QA problems"; each reason then stands at 2 plus
    // its number. The choices below rely on that offset, so a change of the box's order must
    // change it here too.
    QCOMPARE(qa->count(), 2 + kQaReasonCount);
    QCOMPARE(qa->itemText(1), QStringLiteral("QA problems"));
    QCOMPARE(qa->itemText(2 + int(QaReason::FailedCheck)), QStringLiteral("after a failed accuracy check"));
    struct Choice {
        int index;
        QaReasons asked;
    };
    const Choice choices[] = {
        {1, kEveryQaReason},
        {2 + int(QaReason::FailedCheck), QaBit(QaReason::FailedCheck)},
        {2 + int(QaReason::OperatorSuspended), QaBit(QaReason::OperatorSuspended)},
        {2 + int(QaReason::StandardUsedUp), QaBit(QaReason::StandardUsedUp)},
    };
    // The arrow keys go one entry at a time, up or down from wherever the last choice left the
    // box. ApplyFilterNow is not called: the test waits until the model's query holds the choice,
    // as it would for a person at the keyboard.
    for (const Choice& c : choices) {
        qa->setFocus();
        while (qa->currentIndex() < c.index) QTest::keyClick(qa, Qt::Key_Down);
        while (qa->currentIndex() > c.index) QTest::keyClick(qa, Qt::Key_Up);
        QTRY_COMPARE(model.Query().filter.qaProblems, std::optional<QaReasons>(c.asked));
        ids = AllIds(window);
        std::vector<std::int64_t> expected;
        // A test is listed when it has at least one of the reasons asked for, so one with two
        // reasons is found under either. "QA problems" asks for all reasons at once.
        for (auto it = byId.rbegin(); it != byId.rend(); ++it)
            if (reasonsOf(it->second) & c.asked) expected.push_back(it->first);
        QCOMPARE(ids, expected);
        // The archive must give the same list for the same bits, so that window and archive layer
        // cannot drift apart.
        QCOMPARE(ids, ListedIds(f, {.filter = {.qaProblems = c.asked}, .sort = SortKey::ArchiveOrder, .descending = true}));
        // The cell still shows all of a test's reasons, also those that were not asked for.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.data(model.index(row, kColQa), Qt::DisplayRole).toString(),
                     textOf(reasonsOf(byId.at(ids[static_cast<std::size_t>(row)]))));
    }
    // The failed check's days: COVERED1's tests of 10 to 14 January; no
    // standard is past its uses.
    QCOMPARE(ListedIds(f, {.filter = {.qaProblems = QaBit(QaReason::FailedCheck)}}).size(), std::size_t{5});
    QVERIFY(ListedIds(f, {.filter = {.qaProblems = QaBit(QaReason::StandardUsedUp)}}).empty());
    // Back to any status: every test again.
    qa->setFocus();
    while (qa->currentIndex() > 0) QTest::keyClick(qa, Qt::Key_Up);
    // An empty value, not a set of zero bits, stands for any status.
    QTRY_COMPARE(model.Query().filter.qaProblems, std::optional<QaReasons>());
    QCOMPARE(AllIds(window).size(), std::size_t{160});
}

// 900 records without details. The first page must have arrived, as the widths are fitted to its
// texts as well as to the titles.
void ArchiveWindowTest::columnsFitTheirTitlesAndTheFirstPage() {
    Fixture f;
    f.Fill(300);
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    ArchiveTableModel& model = window.Model();
    QTRY_VERIFY(model.IdAt(0).has_value());
    QTRY_VERIFY(model.MatchCount().has_value());
    QTableView* table = window.Table();
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics titles = header->fontMetrics();
    const QFontMetrics cells = table->fontMetrics();
    // The room a cell of a column gives its text, as the style lays it out
    // (the grid line, then the text's margins on either side).
    const int textMargin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // Asks the style for the text's rectangle in a cell as wide as the column, less one pixel for
    // the grid line, and takes off the margin that the style leaves on both sides when it draws.
    // Comparing a text with the bare section width would pass some texts that are drawn cut off
    // with dots.
    auto room = [&](int column, const QString& text) {
        QStyleOptionViewItem option;
        option.initFrom(table);
        option.widget = table;
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = text;
        option.rect = QRect(0, 0, header->sectionSize(column) - 1, table->verticalHeader()->defaultSectionSize());
        return table->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, table).width() - 2 * textMargin;
    };
    // Checked with a fixed reading first, so that this column's check does not depend on what the
    // page happens to hold.
    QVERIFY(room(kColAlcohol, QStringLiteral("0.432 mg/L")) >= cells.horizontalAdvance(QStringLiteral("0.432 mg/L")));
    QVERIFY(header->sectionSize(kColAlcohol) > titles.horizontalAdvance(QStringLiteral("Alcohol reading")));
    for (int c = 0; c < kArchiveColumns; ++c) {
        const QString title = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QVERIFY2(header->sectionSize(c) > titles.horizontalAdvance(title), qPrintable(title));
        // The check stops at the first page; a longer text further down may still be cut.
        for (int row = 0; row < ArchiveTableModel::kPageSize; ++row) {
            const QString text = model.data(model.index(row, c), Qt::DisplayRole).toString();
            QVERIFY2(room(c, text) >= cells.horizontalAdvance(text), qPrintable(title + ": " + text));
        }
    }
}

void ArchiveWindowTest::ledgerViewListsAddsCorrectsAndOpensScans() {
    Fixture f;
    FillWithLedgers(f);
    // The view opens a scan through the openUrl function. This one notes the address and reports
    // success, so no viewer starts and the test can look at the file that would have been shown.
    std::vector<QUrl> opened;
    LedgerViewOptions options;
    options.archiveFile = f.file;
    options.settingsFile = f.ArchiveOptions().settingsFile;
    options.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    LedgerView view(options);
    // The overview is filled after the view is made; its rows cannot be looked up before that.
    QTRY_VERIFY(view.OverviewRead());
    QTableWidget* overview = view.Overview();
    auto cell = [](QTableWidget* table, int row, int column) { return table->item(row, column)->text(); };
    // Row positions are looked up by the instrument's name each time and not kept, because the
    // overview is read anew after an entry is saved.
    auto rowOf = [&](const QString& instrument) {
        for (int row = 0; row < overview->rowCount(); ++row)
            if (cell(overview, row, kOvInstrument) == instrument) return row;
        return -1;
    };
    // The ledger's days are all before today's: what each says today.
    QCOMPARE(overview->rowCount(), 4);
    // The calibration text per instrument. The other columns are the same for all four: records 1
    // to 40 without a gap, and nobody on record as holder.
    struct Row { const char* instrument; const char* calibration; };
    for (const Row& r : {Row{"COVERED1", "Expired on 2026-06-01 (CAL-OK)"},
                         Row{"EXPIRED1", "Expired on 2024-12-31 (CAL-OLD)"},
                         Row{"OUTOFSV1", "Out of service since 2025-03-01"},
                         Row{"UNKNOWN1", "No calibration on record"}}) {
        const int row = rowOf(r.instrument);
        QVERIFY2(row >= 0, r.instrument);
        QCOMPARE(cell(overview, row, kOvCalibration), QString(r.calibration));
        QCOMPARE(cell(overview, row, kOvRecords), QStringLiteral("40"));
        QCOMPARE(cell(overview, row, kOvLowest), QStringLiteral("000001"));
        QCOMPARE(cell(overview, row, kOvHighest), QStringLiteral("000040"));
        QCOMPARE(cell(overview, row, kOvMissing), QStringLiteral("0"));
        QCOMPARE(cell(overview, row, kOvCustody), QString());
    }

    // Selecting a row makes that instrument the current one: its entries fill the lower table and
    // OnAdd adds to its ledger.
    overview->selectRow(rowOf("EXPIRED1"));
    QCOMPARE(view.CurrentInstrument(), QStringLiteral("EXPIRED1"));
    QCOMPARE(view.Entries()->rowCount(), 1);
    // Read through a new connection at each call, so it shows what has reached the file and not
    // what the view remembers.
    auto stored = [&] {
        std::vector<LedgerEntry> entries;
        f.Open()->LedgerEntries(u"EXPIRED1", entries);
        return entries;
    };

    // A calibration with its scan; valid until follows the day calibrated.
    const QDate calibrated = QDate::currentDate().addDays(-10);
    // Not a full PDF, and it need not be: the scan is compared byte for byte and no program opens
    // it.
    const std::string scanBytes = "%PDF-1.4\n% a certificate\n%%EOF\n";
    const std::filesystem::path scanFile = f.dir / "certificate 12.pdf";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before Save reads it. Binary mode keeps the bytes as they are.
    std::ofstream(scanFile, std::ios::binary) << scanBytes;
    LedgerEntryForm* form = view.OnAdd(LedgerKind::Calibration);
    QVERIFY(form);
    form->CertificateBox()->setText(QStringLiteral("CAL-NEW"));
    form->PartyBox()->setText(QStringLiteral("Gauging office"));
    form->DateField()->setDate(calibrated);
    // The end date is not typed: it follows from the day just set, by the same six-month rule that
    // SixMonthsAfter holds.
    const QDate until = DateOfDay(SixMonthsAfter(DayOfDate(calibrated)));
    QCOMPARE(form->UntilField()->date(), until);
    form->ScanBox()->setText(QString::fromStdString(scanFile.string()));
    QVERIFY2(form->Save(), qPrintable(form->Problem()));
    // CAL-OLD from the fixture and the new one. The old entry stays in the ledger; the newer
    // certificate decides the overview.
    QCOMPARE(stored().size(), std::size_t{2});
    QCOMPARE(stored().back().enteredBy.empty(), false);
    // The overview may still show the old text just after Save, so the wait asks for the new text
    // as well as for a finished read.
    QTRY_VERIFY(view.OverviewRead() && cell(overview, rowOf("EXPIRED1"), kOvCalibration).startsWith("Valid until"));
    QCOMPARE(cell(overview, rowOf("EXPIRED1"), kOvCalibration),
             QStringLiteral("Valid until %1 (CAL-NEW)").arg(until.toString(Qt::ISODate)));

    // Refused, with the reason, nothing stored: a day that does not read,
    // valid until before calibrated on (the archive's rule), a scan that
    // cannot be read, a custody without its holder.
    struct Bad { const char* name; LedgerKind kind; std::function<void(LedgerEntryForm*)> fill; const char* says; };
    // Each case breaks one rule. The calibrations get a certificate number so that the missing
    // number cannot be the reason for the refusal. The last field is a word the message must hold,
    // so a refusal for some other reason fails the test.
    const Bad bad[] = {
        {"not a day", LedgerKind::Calibration, [](LedgerEntryForm* b) {
             b->CertificateBox()->setText("CAL-X");
             b->DateField()->setText("2026-02-30");
         }, "2026-02-30"},
        {"ends before it begins", LedgerKind::Calibration, [](LedgerEntryForm* b) {
             b->CertificateBox()->setText("CAL-X");
             // One day apart, the end before the beginning. Both days read, so the refusal is
             // about their order.
             b->DateField()->setText("2026-05-01");
             b->UntilField()->setText("2026-04-30");
         }, "valid"},
        {"no scan there", LedgerKind::Calibration, [&](LedgerEntryForm* b) {
             b->CertificateBox()->setText("CAL-X");
             b->ScanBox()->setText(QString::fromStdString((f.dir / "missing.pdf").string()));
         }, "missing.pdf"},
        {"custody without holder", LedgerKind::Custody, [](LedgerEntryForm*) {}, "holder"},
    };
    for (const Bad& b : bad) {
        LedgerEntryForm* refused = view.OnAdd(b.kind);
        b.fill(refused);
        // A refused form stays open with its reason, so that the person can mend the entry, and
        // nothing is written; hence the count of two after each round. It is closed here before
        // the next one opens.
        QVERIFY2(!refused->Save(), b.name);
        QVERIFY2(refused->Problem().contains(QString(b.says), Qt::CaseInsensitive),
                 qPrintable(QString(b.name) + ": " + refused->Problem()));
        QVERIFY(refused->isVisible());
        QCOMPARE(stored().size(), std::size_t{2});
        refused->close();
    }

    // The scan opens from a temporary copy holding its bytes.
    view.Entries()->selectRow(1);
    QVERIFY(view.OnOpenScan());
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(FileBytes(view.LastScanFile()), scanBytes);
    // The address given to the viewer and the file the view names must be one and the same, or the
    // byte check above would have looked at a different copy.
    QCOMPARE(opened[0].toLocalFile().toStdString(), view.LastScanFile().string());

    // Correct it: a new entry superseding it, the old one shown as such;
    // the correction keeps the certificate's scan (the same one, by its
    // digest), and it opens from the correction too.
    const std::int64_t corrected = view.EntriesShown()[1].id;
    // The form starts from the selected entry's values. Its scan box is empty, with the kept
    // scan's name as grey placeholder: an empty box means keep the scan, a path means replace it.
    LedgerEntryForm* correction = view.OnCorrect();
    QVERIFY(correction);
    QCOMPARE(correction->CertificateBox()->text(), QStringLiteral("CAL-NEW"));
    QVERIFY(correction->ScanBox()->text().isEmpty());
    QVERIFY2(correction->ScanBox()->placeholderText().contains(QStringLiteral("certificate 12.pdf")),
             qPrintable(correction->ScanBox()->placeholderText()));
    correction->CertificateBox()->setText(QStringLiteral("CAL-NEW-B"));
    QVERIFY2(correction->Save(), qPrintable(correction->Problem()));
    const std::vector<LedgerEntry> after = stored();
    // A ledger entry is never rewritten. The correction is a third entry that points to the second
    // by id, and the second stays as it was stored.
    QCOMPARE(after.size(), std::size_t{3});
    QCOMPARE(after.back().supersedes, std::optional<std::int64_t>(corrected));
    QCOMPARE(after.back().certificate, std::u16string(u"CAL-NEW-B"));
    QVERIFY(after.back().scanSha.has_value());
    QVERIFY(after.back().scanSha == after[1].scanSha);
    QCOMPARE(after.back().scanName, std::u16string(u"certificate 12.pdf"));
    view.Entries()->selectRow(2);
    QVERIFY(view.OnOpenScan());
    QCOMPARE(FileBytes(view.LastScanFile()), scanBytes);
    // Both sides show the link: row 1 names the entry that replaced it, row 2 the one it corrects.
    QCOMPARE(cell(view.Entries(), 1, kEnState), QStringLiteral("superseded by entry %1").arg(after.back().id));
    QCOMPARE(cell(view.Entries(), 2, kEnState), QStringLiteral("corrects entry %1").arg(corrected));
    view.Entries()->selectRow(1);
    // Otherwise two corrections of one entry could stand side by side with no way to tell which
    // holds. The way on is to correct the newest entry, as done next.
    QVERIFY(!view.OnCorrect());  // a superseded entry is corrected no further
    // A correction that attaches another scan keeps that one instead.
    view.Entries()->selectRow(2);
    const std::string otherBytes = "%PDF-1.4\n% the certificate reissued\n%%EOF\n";
    const std::filesystem::path otherFile = f.dir / "reissued.pdf";
    std::ofstream(otherFile, std::ios::binary) << otherBytes;
    LedgerEntryForm* reissued = view.OnCorrect();
    QVERIFY(reissued);
    reissued->ScanBox()->setText(QString::fromStdString(otherFile.string()));
    QVERIFY2(reissued->Save(), qPrintable(reissued->Problem()));
    // The fourth entry: the old calibration, the new one and its two corrections.
    QCOMPARE(stored().size(), std::size_t{4});
    QCOMPARE(stored().back().scanName, std::u16string(u"reissued.pdf"));
    view.Entries()->selectRow(3);
    QVERIFY(view.OnOpenScan());
    QCOMPARE(FileBytes(view.LastScanFile()), otherBytes);

    // Custody and a check of each kind: the overview follows.
    LedgerEntryForm* custody = view.OnAdd(LedgerKind::Custody);
    custody->PartyBox()->setText(QStringLiteral("Patrol 7"));
    custody->DateField()->setDate(QDate::currentDate().addDays(-1));
    QVERIFY2(custody->Save(), qPrintable(custody->Problem()));
    // One check of each kind on successive days, starting five days ago, to show that the form
    // saves each of them.
    for (int k = 0; k < kCheckKindCount; ++k) {
        LedgerEntryForm* check = view.OnAdd(LedgerKind::Check);
        check->CheckBox()->setCurrentIndex(k);
        check->DateField()->setDate(QDate::currentDate().addDays(-5 + k));
        check->ResultBox()->setText(QStringLiteral("within limits"));
        check->ReferenceBox()->setText(QStringLiteral("Lot 4711"));
        QVERIFY2(check->Save(), qPrintable(check->Problem()));
    }
    // Dated today and entered last, so that this entry decides the instrument's state whatever the
    // kinds entered in the loop have said before it.
    LedgerEntryForm* out = view.OnAdd(LedgerKind::Check);
    out->CheckBox()->setCurrentIndex(static_cast<int>(CheckKind::OutOfService));
    out->DateField()->setDate(QDate::currentDate());
    QVERIFY2(out->Save(), qPrintable(out->Problem()));
    // Four calibration entries, one custody, one check of each kind, and the last check.
    QCOMPARE(stored().size(), std::size_t{4 + 1 + kCheckKindCount + 1});
    QTRY_VERIFY(view.OverviewRead() &&
                cell(overview, rowOf("EXPIRED1"), kOvCalibration).startsWith("Out of service since"));
    QCOMPARE(cell(overview, rowOf("EXPIRED1"), kOvCustody), QStringLiteral("Patrol 7"));

    // The archive window opens it on an instrument.
    ArchiveWindow window(f.ArchiveOptions());
    // The window opens the view on the instrument named, so no row has to be selected first. Its
    // two entries are the calibration CAL-OOS and the out-of-service check.
    LedgerView* fromWindow = window.OpenLedger(QStringLiteral("OUTOFSV1"));
    QVERIFY(fromWindow);
    QTRY_VERIFY(fromWindow->OverviewRead());
    QCOMPARE(fromWindow->CurrentInstrument(), QStringLiteral("OUTOFSV1"));
    QCOMPARE(fromWindow->Entries()->rowCount(), 2);
}

// The newer kinds through their forms, as a desk enters them: a dry-gas
// standard with its scan, accuracy checks against it (the verdict worked out
// from target and tolerance; one stated otherwise refused), the register,
// operator entries on their own tab; the overview's QA columns, worked out
// here by hand from the days entered, and the operators running out.
void ArchiveWindowTest::ledgerViewEntersStandardsChecksRegisterAndOperators() {
    // All days are counted from today, as the overview judges the instruments as of today; fixed
    // days would change the result with the calendar.
    Fixture f;
    FillWithLedgers(f);
    std::vector<QUrl> opened;
    LedgerViewOptions options;
    options.archiveFile = f.file;
    options.settingsFile = f.ArchiveOptions().settingsFile;
    options.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    LedgerView view(options);
    QTRY_VERIFY(view.OverviewRead());
    QTableWidget* overview = view.Overview();
    auto cell = [](QTableWidget* table, int row, int column) { return table->item(row, column)->text(); };
    auto rowOf = [&](const QString& instrument) {
        for (int row = 0; row < overview->rowCount(); ++row)
            if (cell(overview, row, kOvInstrument) == instrument) return row;
        return -1;
    };
    // Reads one instrument's entries from the file over a new connection, in the order in which
    // they were entered, so back() is the entry just saved.
    auto stored = [&](std::u16string_view instrument) {
        std::vector<LedgerEntry> entries;
        f.Open()->LedgerEntries(instrument, entries);
        return entries;
    };
    const QDate today = QDate::currentDate();
    const auto dayText = [](const QDate& d) { return d.toString(Qt::ISODate); };
    // Before: COVERED1's calibration ended on 2026-06-01, and it never comes back.
    const int covered = rowOf("COVERED1");
    // The next column tells when the status will change. A calibration that has run out does not
    // come back by itself, so it is empty.
    QCOMPARE(cell(overview, covered, kOvQaToday), QStringLiteral("calibration expired"));
    QCOMPARE(cell(overview, covered, kOvQaNext), QString());
    QCOMPARE(cell(overview, rowOf("UNKNOWN1"), kOvQaToday), QStringLiteral("no calibration on record"));
    overview->selectRow(covered);
    QCOMPARE(view.CurrentInstrument(), QStringLiteral("COVERED1"));
    const std::size_t before = stored(u"COVERED1").size();

    // The standard, with its certificate of analysis scanned.
    const std::string scanBytes = "%PDF-1.4\n% certificate of analysis\n%%EOF\n";
    const std::filesystem::path scanFile = f.dir / "coa G-1.pdf";
    std::ofstream(scanFile, std::ios::binary) << scanBytes;
    // Filled in full before anything is broken, so that each refusal below has one cause.
    LedgerEntryForm* standard = view.OnAdd(LedgerKind::Standard);
    QVERIFY(standard);
    standard->StandardKindBox()->setCurrentIndex(int(StandardKind::DryGas));
    standard->ReferenceBox()->setText(QStringLiteral("G-1"));
    standard->CertificateBox()->setText(QStringLiteral("COA-9"));
    standard->TargetBox()->setText(QStringLiteral("0.400"));
    // The unit stands in the box without being typed.
    QCOMPARE(standard->UnitBox()->text(), QStringLiteral("mg/L"));
    standard->ToleranceBox()->setText(QStringLiteral("5%"));
    standard->ExpiryField()->setDate(today.addDays(100));
    standard->OnBox()->setChecked(true);
    standard->DateField()->setDate(today.addDays(-30));
    standard->PartyBox()->setText(QStringLiteral("Gas Co"));
    standard->ScanBox()->setText(QString::fromStdString(scanFile.string()));
    // Uses that are not a number, then a tolerance the archive cannot
    // read: refused, nothing stored.
    standard->UsesBox()->setText(QStringLiteral("2x"));
    // The form itself finds the bad number and quotes it. The bad tolerance further down must be
    // refused with a reason too. The same form is used throughout: a refusal keeps what was typed,
    // so only the wrong field has to be set again.
    QVERIFY(!standard->Save());
    QVERIFY2(standard->Problem().contains(QStringLiteral("2x")), qPrintable(standard->Problem()));
    standard->UsesBox()->setText(QStringLiteral("2"));
    standard->ToleranceBox()->setText(QStringLiteral("five"));
    QVERIFY(!standard->Save());
    QVERIFY2(!standard->Problem().isEmpty(), "no reason");
    QCOMPARE(stored(u"COVERED1").size(), before);
    standard->ToleranceBox()->setText(QStringLiteral("5%"));
    QVERIFY2(standard->Save(), qPrintable(standard->Problem()));
    // Each field is compared with what was typed, to find one that the form stores in the wrong
    // place or not at all. The expiry goes to referenceExpiry; `until` stays empty, since that is
    // for certificates.
    const LedgerEntry kept = stored(u"COVERED1").back();
    QCOMPARE(kept.kind, LedgerKind::Standard);
    QCOMPARE(kept.standardKind, StandardKind::DryGas);
    QCOMPARE(kept.reference, std::u16string(u"G-1"));
    QCOMPARE(kept.certificate, std::u16string(u"COA-9"));
    QCOMPARE(kept.target, std::string("0.400"));
    QCOMPARE(kept.unit, std::u16string(u"mg/L"));
    QCOMPARE(kept.tolerance, std::string("5%"));
    QCOMPARE(kept.referenceExpiry, std::optional<std::int32_t>(DayOfDate(today.addDays(100))));
    QCOMPARE(kept.date, DayOfDate(today.addDays(-30)));
    QVERIFY(!kept.until);
    QCOMPARE(kept.usesAllowed, std::optional<std::int64_t>(2));
    QCOMPARE(kept.party, std::u16string(u"Gas Co"));
    QCOMPARE(kept.scanName, std::u16string(u"coa G-1.pdf"));
    QVERIFY(kept.scanSha);
    int row = view.Entries()->rowCount() - 1;
    QCOMPARE(cell(view.Entries(), row, kEnWhat), QStringLiteral("G-1"));
    // The details line strings together the fields that are set, each with its title, the target
    // with its unit.
    QCOMPARE(cell(view.Entries(), row, kEnDetails),
             QStringLiteral("Kind of standard: Dry gas; Certificate of analysis: COA-9; Target value: 0.400 mg/L; "
                            "Tolerance: 5%; Expires on: %1; Uses allowed: 2")
                 .arg(dayText(today.addDays(100))));
    view.Entries()->selectRow(row);
    QVERIFY(view.OnOpenScan());
    QCOMPARE(FileBytes(view.LastScanFile()), scanBytes);

    // Checks against it: 0.415 is within 5 % of 0.400 (0.380 to 0.420);
    // 0.500 is not, so a verdict stated as passed is refused.
    struct Check { int daysAgo; const char* found; int stated; bool kept; const char* verdict; };
    // The stated verdict is the box's index: 0 leaves it to be worked out, 1 says passed, 2 says
    // failed. 5 % of 0.400 is 0.020, so 0.415 passes; 0.500 is refused as passed and accepted as
    // failed.
    const Check checks[] = {
        {20, "0.415", 0, true, "Passed"},
        {10, "0.500", 1, false, nullptr},
        {10, "0.500", 2, true, "Failed"},
        {5, "0.401", 1, true, "Passed"},
    };
    int use = 0;
    for (const Check& c : checks) {
        const std::size_t count = stored(u"COVERED1").size();
        LedgerEntryForm* check = view.OnAdd(LedgerKind::Check);
        QVERIFY(check);
        // The standard is offered by its reference and already chosen, being the one on. The free
        // reference box is shut, because the reference then comes from the standard.
        QCOMPARE(check->StandardBox()->count(), 2);  // none, G-1
        QCOMPARE(check->StandardBox()->currentText(), QStringLiteral("G-1"));
        QVERIFY(!check->ReferenceBox()->isEnabled());
        check->DateField()->setDate(today.addDays(-c.daysAgo));
        check->FoundBox()->setText(QString::fromLatin1(c.found));
        check->VerdictBox()->setCurrentIndex(c.stated);
        QCOMPARE(check->Save(), c.kept);
        // The refused check must leave the ledger as it was, and it must not count as a use: `use`
        // goes up only for the three that are kept.
        if (!c.kept) {
            QVERIFY2(check->Problem().contains(QStringLiteral("fail"), Qt::CaseInsensitive), qPrintable(check->Problem()));
            QCOMPARE(stored(u"COVERED1").size(), count);
            check->close();
            continue;
        }
        const LedgerEntry e = stored(u"COVERED1").back();
        QCOMPARE(e.reference, std::u16string(u"G-1"));
        QCOMPARE(e.found, std::string(c.found));
        QVERIFY(IsStandardCheck(e));
        row = view.Entries()->rowCount() - 1;
        // The use number is counted over the stored checks against G-1, 1 to 3, the failed one
        // included. The third goes beyond the two allowed and is still stored; the overview
        // reports it instead.
        QCOMPARE(cell(view.Entries(), row, kEnDetails),
                 QStringLiteral("Value found: %1; Verdict: %2; Use: %3").arg(c.found, c.verdict).arg(++use));
    }
    // A third use of a standard allowed two: the instrument falls out now
    // for that, and again once the standard expires after its day.
    QTRY_VERIFY(view.OverviewRead() && cell(overview, rowOf("COVERED1"), kOvQaToday) != "calibration expired");
    QCOMPARE(cell(overview, rowOf("COVERED1"), kOvQaToday),
             QStringLiteral("calibration expired; the check's standard past its uses"));
    // The standard's last day is today + 100, so the next change comes on today + 101. The text
    // for that day lists all reasons that will hold then, not just the new one.
    QCOMPARE(cell(overview, rowOf("COVERED1"), kOvQaNext),
             QStringLiteral("from %1: calibration expired; the check's standard expired; the check's standard past "
                            "its uses")
                 .arg(dayText(today.addDays(101))));

    // The register: what the overview shows of it.
    LedgerEntryForm* reg = view.OnAdd(LedgerKind::Register);
    QVERIFY(reg);
    // The register form has no party field, and the accessor says so with a null pointer. A caller
    // must check this before using it for this kind.
    QVERIFY(!reg->PartyBox());
    reg->DateField()->setDate(today.addDays(-3));
    reg->ModelBox()->setText(QStringLiteral("Model 9"));
    reg->SerialBox()->setText(QStringLiteral("ARZ-1"));
    reg->FirmwareBox()->setText(QStringLiteral("2.1"));
    reg->LocationBox()->setText(QStringLiteral("Station 4"));
    reg->InServiceBox()->setChecked(true);
    reg->InServiceField()->setDate(QDate(2024, 1, 1));
    QVERIFY2(reg->Save(), qPrintable(reg->Problem()));
    // The day is stored as one number, 1 January 2024 as 20240101.
    QCOMPARE(stored(u"COVERED1").back().inServiceSince, std::optional<std::int32_t>(20240101));
    QTRY_VERIFY(view.OverviewRead() && cell(overview, rowOf("COVERED1"), kOvModel) == "Model 9");
    QCOMPARE(cell(overview, rowOf("COVERED1"), kOvSerial), QStringLiteral("ARZ-1"));
    QCOMPARE(cell(overview, rowOf("COVERED1"), kOvFirmware), QStringLiteral("2.1"));
    QCOMPARE(cell(overview, rowOf("COVERED1"), kOvLocation), QStringLiteral("Station 4"));
    // The register entry belongs to COVERED1 and must not show on another row.
    QCOMPARE(cell(overview, rowOf("EXPIRED1"), kOvModel), QString());

    // Operators, on their own tab: a certificate running out in ten days,
    // a suspension; one without an officer number refused.
    auto operators = [&] {
        // Operator entries are picked out by their kind, so the count does not depend on what else
        // the call lists.
        std::vector<LedgerEntry> all, out;
        f.Open()->LedgerEntries({}, all);
        for (const LedgerEntry& e : all)
            if (e.kind == LedgerKind::Operator) out.push_back(e);
        return out;
    };
    LedgerEntryForm* nobody = view.OnAdd(LedgerKind::Operator);
    QVERIFY(nobody);
    // Adding an operator entry brings its own tab, the second one, to the front, whichever was
    // open.
    QCOMPARE(view.Tabs()->currentIndex(), 1);
    nobody->CertificateBox()->setText(QStringLiteral("OC-0"));
    QVERIFY(!nobody->Save());
    QVERIFY2(nobody->Problem().contains(QStringLiteral("officer"), Qt::CaseInsensitive), qPrintable(nobody->Problem()));
    nobody->close();
    LedgerEntryForm* certificate = view.OnAdd(LedgerKind::Operator);
    certificate->OfficerBox()->setText(QStringLiteral("P0001"));
    certificate->PartyBox()->setText(QStringLiteral("A. Nowak"));
    certificate->CertificateBox()->setText(QStringLiteral("OC-1"));
    certificate->DateField()->setDate(today.addDays(-300));
    // Ten days ahead lies within the 14 days that the overview warns about.
    certificate->UntilField()->setDate(today.addDays(10));
    QVERIFY2(certificate->Save(), qPrintable(certificate->Problem()));
    LedgerEntryForm* suspension = view.OnAdd(LedgerKind::Operator);
    suspension->OfficerBox()->setText(QStringLiteral("P0001"));
    suspension->EventBox()->setCurrentIndex(int(OperatorEvent::Suspended));
    // Choosing a suspension shuts the certificate box, as the event carries no certificate of its
    // own.
    QVERIFY(!suspension->CertificateBox()->isEnabled());
    suspension->DateField()->setDate(today.addDays(-1));
    QVERIFY2(suspension->Save(), qPrintable(suspension->Problem()));
    const std::vector<LedgerEntry> officers = operators();
    QCOMPARE(officers.size(), std::size_t{2});
    QVERIFY(officers[0].instrument.empty());
    QCOMPARE(officers[0].officer, std::u16string(u"P0001"));
    QCOMPARE(officers[0].until, std::optional<std::int32_t>(DayOfDate(today.addDays(10))));
    QCOMPARE(officers[1].operatorEvent, OperatorEvent::Suspended);
    QVERIFY(!officers[1].until);
    QCOMPARE(view.Operators()->rowCount(), 2);
    QCOMPARE(cell(view.Operators(), 0, kEnWhat), QStringLiteral("P0001: Operator certificate"));
    QCOMPARE(cell(view.Operators(), 1, kEnWhat), QStringLiteral("P0001: Suspended"));
    // The suspension does not take P0001 off this line: the certificate still runs out in ten
    // days, and the line is about certificates.
    QTRY_VERIFY(view.OverviewRead() && view.OperatorsDueLine()->text().contains("P0001"));
    QCOMPARE(view.OperatorsDueLine()->text(),
             QStringLiteral("Operator certificates running out within 14 days: P0001 (A. Nowak) until %1")
                 .arg(dayText(today.addDays(10))));

    // Its correction, from the Operators tab: valid for longer, so no
    // longer running out.
    view.Operators()->selectRow(0);
    LedgerEntryForm* renewed = view.OnCorrect();
    QVERIFY(renewed);
    QCOMPARE(renewed->OfficerBox()->text(), QStringLiteral("P0001"));
    QCOMPARE(renewed->CertificateBox()->text(), QStringLiteral("OC-1"));
    renewed->UntilField()->setDate(today.addDays(200));
    QVERIFY2(renewed->Save(), qPrintable(renewed->Problem()));
    QCOMPARE(operators().back().supersedes, std::optional<std::int64_t>(officers[0].id));
    QTRY_VERIFY(view.OverviewRead() && !view.OperatorsDueLine()->text().contains("P0001"));
    QCOMPARE(view.OperatorsDueLine()->text(), QStringLiteral("No operator certificate runs out within 14 days."));
    QCOMPARE(cell(view.Operators(), 0, kEnState), QStringLiteral("superseded by entry %1").arg(operators().back().id));
}

void ArchiveWindowTest::searchIsAppliedAsOneTypes() {
    Fixture f;
    f.Fill(30);
    ArchiveWindow window(f.ArchiveOptions());
    // The ids are not needed here. The call waits until the first, unfiltered listing has settled,
    // so that the count seen later belongs to the search.
    AllIds(window);
    QTest::keyClicks(window.SearchBox(), QStringLiteral("bx00"));
    // No Enter: the table follows once typing pauses.
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().MatchCount().value_or(-1), 30, 5000);
    QCOMPARE(AllIds(window), ListedIds(f, {.filter = {.search = u"bx00"}, .sort = SortKey::ArchiveOrder,
                                          .descending = true}));
}

void ArchiveWindowTest::dateOrderIsStoredAndRereadsDates() {
    Fixture f;
    f.Fill(40);
    ArchiveWindowOptions options = f.ArchiveOptions();
    {
        ArchiveWindow window(options);
        QCOMPARE(window.DateOrderBox()->currentIndex(), 0);  // day/month by default
        // The same text now means another day: 08/01/2025 was 8 January and becomes 1 August, and
        // 20/01/2025 no longer reads as a date at all. The date filter therefore has to list other
        // records.
        window.SetDateOrder(DateOrder::MonthDay);
        window.FromBox()->setChecked(true);
        window.FromDate()->setDate(QDate(2025, 1, 1));
        window.ApplyFilterNow();
        QCOMPARE(AllIds(window), ListedIds(f, {.filter = {.fromDate = 20250101, .dateOrder = DateOrder::MonthDay},
                                              .sort = SortKey::ArchiveOrder, .descending = true}));
    }
    // The first window is gone by now, so the choice must have reached the settings file. The
    // second window starts from that file alone.
    QCOMPARE(ReadDateOrder(options.settingsFile), DateOrder::MonthDay);
    ArchiveWindow again(options);
    QCOMPARE(again.DateOrderBox()->currentIndex(), 1);
    QCOMPARE(again.CurrentFilter().dateOrder, DateOrder::MonthDay);
}

void ArchiveWindowTest::detailsAreSavedWithHistoryAndFillTheReport() {
    Fixture f;
    f.Fill(10);
    ArchiveWindow window(f.ArchiveOptions());
    const auto ids = AllIds(window);
    QVERIFY(!ids.empty());
    // Row 2 is an arbitrary row that is not the first, so a report or a save that took the top row
    // by mistake would be noticed.
    window.Table()->selectRow(2);
    QCOMPARE(window.SelectedId(), std::optional<std::int64_t>(ids[2]));

    const SubjectDetails first{u"Anna Wiśniewska", u"ul. Polna 3, Łódź", u"DK 1 km 45", u"EL 4821K", u"WRD Łódź"};
    QVERIFY(window.SaveDetails(ids[2], first));
    SubjectDetails second = first;
    second.plate = u"EL 4822K";
    QVERIFY(window.SaveDetails(ids[2], second));
    // The window reads the changed row anew. It is still at row 2, since the default order goes by
    // archiving and not by the details.
    QTRY_COMPARE(window.Model().data(window.Model().index(2, kColPlate), Qt::DisplayRole).toString(),
                 QStringLiteral("EL 4822K"));

    auto archive = f.Open();
    std::vector<DetailsChange> history;
    QVERIFY(archive->DetailsHistory(ids[2], history).Ok());
    // One line for each field that changed: five at the first save, one at the second, where only
    // the plate differs. The last is the plate, with its former value kept.
    QCOMPARE(history.size(), std::size_t{6});
    QCOMPARE(history.back().oldValue, std::u16string(u"EL 4821K"));
    QCOMPARE(history.back().changedBy, SystemUserName());

    // The report: the five fields and the digest line.
    std::u16string footer;
    // Gives the record filled with its details, ready to print, and puts the digest line into
    // `footer`.
    const auto record = window.ReportRecord(ids[2], footer);
    QVERIFY(record);
    QCOMPARE(record->strName, second.name);
    QCOMPARE(record->strAddress, second.address);
    QCOMPARE(record->strPosition, second.place);
    QCOMPARE(record->strPlate, second.plate);
    QCOMPARE(record->strDepartment, second.department);
    std::optional<ArchivedRecord> stored;
    QVERIFY(archive->RecordById(ids[2], stored).Ok() && stored);
    const QString line = QString::fromStdU16String(footer);
    // The line must carry this record's digest, the stored one in hex, and the time it was
    // archived, so that a print can be matched to the archive.
    QVERIFY2(line.contains(QString::fromStdString(crypto::ToHex(stored->frameSha))), qPrintable(line));
    QVERIFY(line.contains(QString::fromStdString(stored->archivedAt)));

    // The calibration line: none on record, then a certificate for the
    // record's day (read as the window reads dates).
    std::u16string calibration;
    // The third argument is optional. When given, it gets the calibration line and, after a line
    // break, the QA status.
    QVERIFY(window.ReportRecord(ids[2], footer, &calibration));
    // Then its QA status: no calibration, and its officer on no register.
    QCOMPARE(QString::fromStdU16String(calibration),
             QStringLiteral("Not covered by a valid calibration\n"
                            "QA status: no calibration on record; operator not on record"));
    const std::optional<std::int32_t> day = stored->dateKey;
    // The certificates below are dated by this day, so the record must be one whose date reads.
    QVERIFY(day);
    // `kind` and `until` are left as LedgerEntry sets them: the entry then counts as a
    // calibration, and the report takes its end as six months after its day.
    LedgerEntry certificate;
    certificate.instrument = stored->instrument;
    certificate.certificate = u"C-2026/17";
    certificate.date = *day;
    std::int64_t entry = 0;
    QVERIFY(archive->AddLedgerEntry(certificate, {}, entry).Ok());
    QVERIFY(window.ReportRecord(ids[2], footer, &calibration));
    QCOMPARE(QString::fromStdU16String(calibration),
             QStringLiteral("Calibration certificate C-2026/17, valid %1 to %2\nQA status: operator not on record")
                 .arg(QString::fromStdString(IsoDayText(*day)), QString::fromStdString(IsoDayText(SixMonthsAfter(*day)))));
    // And the officer certified that day: the status is ok.
    LedgerEntry operatorEntry;
    operatorEntry.kind = LedgerKind::Operator;
    operatorEntry.officer = stored->officer;
    operatorEntry.party = u"A. Operator";
    operatorEntry.certificate = u"OP-7";
    // Valid from and until the very day of the test. Both ends count, or this one-day certificate
    // would not cover it.
    operatorEntry.date = *day;
    operatorEntry.until = *day;
    QVERIFY(archive->AddLedgerEntry(operatorEntry, {}, entry).Ok());
    QVERIFY(window.ReportRecord(ids[2], footer, &calibration));
    QVERIFY2(QString::fromStdU16String(calibration).endsWith(QStringLiteral("\nQA status: ok")),
             qPrintable(QString::fromStdU16String(calibration)));

    // The main window's report finds the same record by what its list holds.
    Record listed = DecodeFrame(stored->frame, LookupTestModeTexts());
    ArchiveStatus status;
    auto source = OpenLocalPageSource(f.file, OpenMode::ReadOnly, status);
    std::optional<ArchivedRecord> found;
    QVERIFY(FindArchived(*source, listed, found).Ok());
    QVERIFY(found);
    ApplyDetails(listed, found->details);
    QCOMPARE(listed.strName, second.name);
    QCOMPARE(listed.strPlate, second.plate);
}

// Searched for by its name, the name changed in Details so that the search
// no longer finds it: its row stays, selected (also where a sort by the name
// moves it), until the search changes.
void ArchiveWindowTest::aRecordJustEditedStaysListedAndSelectedUntilTheSearchChanges() {
    Fixture f;
    f.Fill(30);
    {
        auto archive = f.Open();
        bool changed = false;
        // The names are given so that the order by name, A 40, B 12, C 75, differs from the order
        // of the ids.
        for (const auto& [id, name] : {std::pair<std::int64_t, std::u16string>{12, u"Zofia Nowak B"},
                                       {40, u"Zofia Nowak A"}, {75, u"Zofia Nowak C"}})
            QVERIFY(archive->SaveDetails(id, {.name = name}, u"u", changed).Ok());
    }
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.Model().MatchCount().value_or(0), 90);
    // Sorted by name, so that the new name moves the row to the top.
    window.Table()->horizontalHeader()->setSortIndicator(kColName, Qt::AscendingOrder);
    // Typed in capitals although the names are not, so the search must pay no heed to letter case.
    QTest::keyClicks(window.SearchBox(), QStringLiteral("NOWAK"));
    QTRY_COMPARE(window.Model().MatchCount().value_or(0), 3);
    QCOMPARE(AllIds(window), (std::vector<std::int64_t>{40, 12, 75}));
    window.Table()->selectRow(2);
    QCOMPARE(window.SelectedId(), std::optional<std::int64_t>(75));

    // Details, as a person enters them: the name field, Save.
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before anything is typed, so that a further tick cannot enter the name a second
        // time.
        timer->stop();
        QLineEdit* name = dialog->findChildren<QLineEdit*>().value(0);
        QVERIFY(name);
        // Selecting the old name first makes the typed one replace it instead of being added to
        // it.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Adam Kowalski"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    timer->start(20);
    window.OnDetails();
    QTRY_COMPARE(window.Model().data(window.Model().index(0, kColName), Qt::DisplayRole).toString(),
                 QStringLiteral("Adam Kowalski"));
    // The new name may show before the rows have been sorted again, so the order is read only
    // after the model has settled.
    QTRY_VERIFY(window.Model().Settled());
    // "Adam Kowalski" does not match the search and is still counted. It sorts before both Zofias,
    // so record 75 moves from the last row to the first and the selection moves with it.
    QCOMPARE(*window.Model().MatchCount(), 3);
    QCOMPARE(AllIds(window), (std::vector<std::int64_t>{75, 40, 12}));
    QTRY_COMPARE(window.SelectedId(), std::optional<std::int64_t>(75));
    QCOMPARE(window.Table()->selectionModel()->selectedRows().value(0).row(), 0);

    // Another search, and it goes; back to the first, and it stays gone.
    QTest::keyClick(window.SearchBox(), Qt::Key_Backspace);
    QTRY_COMPARE(window.Model().Query().filter.search, std::u16string(u"NOWA"));
    QCOMPARE(AllIds(window), (std::vector<std::int64_t>{40, 12}));
    QTest::keyClicks(window.SearchBox(), QStringLiteral("K"));
    QTRY_COMPARE(window.Model().Query().filter.search, std::u16string(u"NOWAK"));
    QCOMPARE(AllIds(window), (std::vector<std::int64_t>{40, 12}));
}

void ArchiveWindowTest::exportsReadBackInEveryFormat() {
    Fixture f;
    f.Fill(40);
    {
        auto archive = f.Open();
        bool changed = false;
        // A quote, a comma and a line break: the three characters a CSV cell cannot hold without
        // quoting, all in one record.
        QVERIFY(archive->SaveDetails(7, {.name = u"Zoë \"Quote\", Comma", .address = u"Line one\nLine two"}, u"u",
                                     changed).Ok());
    }
    ArchiveWindow window(f.ArchiveOptions());
    QTRY_VERIFY(window.InstrumentBox()->findText("AL000002") > 0);  // the list arrives with the counts
    window.InstrumentBox()->setCurrentIndex(window.InstrumentBox()->findText("AL000002"));
    window.ApplyFilterNow();
    const auto ids = AllIds(window);
    QCOMPARE(ids.size(), std::size_t{40});

    // What every reader should find: the records the archive holds, newest
    // first, in cells made here.
    auto archive = f.Open();
    std::vector<ArchivedRecord> rows;
    QVERIFY(archive->List({.filter = {.instruments = {u"AL000002"}}, .sort = SortKey::ArchiveOrder,
                           .descending = true}, rows).Ok());
    QCOMPARE(rows.size(), std::size_t{40});
    auto expected = [&](Cells iso) {
        QStringList lines{kEnglishExportTitles.join('\t')};
        for (const auto& r : rows) lines << ExpectedLine(r, iso);
        return lines;
    };
    const QStringList iso = expected(Cells::Csv);
    // A workbook's cells typed, its reading's title naming the unit.
    QStringList workbook = expected(Cells::Workbook);
    workbook[0].replace(QStringLiteral("Alcohol reading"), QStringLiteral("Alcohol reading (mg/L)"));
    // Record 7 of AL000002 as its frame and its details say, cell by cell.
    const QString seventh = QStringLiteral(
        "AL000002\t000007\t08/01/2025\t07:49\tPassive\t0.259 mg/L\tDL00055433\tP0007\t"
        "Zoë \"Quote\", Comma\tLine one\\nLine two\t\t\t\t");
    // Newest first, 40 rows: index 33 is the seventh from the end, so id 7. In the expected lines
    // the titles come first, so the same record is at index 34.
    QCOMPARE(rows[33].id, std::int64_t{7});
    // This record is spelled out by hand to check ExpectedLine itself; without it, a mistake in
    // that function could go unnoticed for all the formats.
    QVERIFY2(expected(Cells::AsListed)[34].startsWith(seventh), qPrintable(expected(Cells::AsListed)[34]));
    QVERIFY(iso[34].startsWith(QString(seventh).replace("08/01/2025", "2025-01-08")));
    // In a workbook: a date, a time, a number; the record number a text with its zeros.
    QVERIFY2(workbook[34].startsWith(QStringLiteral("AL000002\t000007\t@2025-01-08\t@07:49\tPassive\t#0.259\t")),
             qPrintable(workbook[34]));

    // Each format with the readers that have to agree on it. The workbooks are read by two, so
    // that a file only one program accepts does not pass.
    struct Case { ExportFormat format; const char* name; QStringList readers; const QStringList* want; };
    const Case cases[] = {
        {ExportFormat::Csv, "out.csv", {"csv"}, &iso},
        {ExportFormat::Xls, "out.xls", {"xls", "ssconvert"}, &workbook},
        {ExportFormat::Xlsx, "out.xlsx", {"xlsx", "ssconvert"}, &workbook},
    };
    for (const Case& c : cases) {
        const auto file = f.dir / c.name;
        // Set up before the export starts, so the signal cannot come before anyone listens.
        QSignalSpy done(&window, &ArchiveWindow::exportFinished);
        window.StartExport(file, c.format);
        QVERIFY(done.wait(60000));
        QVERIFY2(window.LastExport()->ok, window.LastExport()->message.c_str());
        QCOMPARE(window.LastExport()->rows, std::int64_t{40});
        for (const QString& reader : c.readers) {
            QStringList got = ReadBack(reader, file);
            QVERIFY2(!got.isEmpty(), qPrintable(reader));
            QVERIFY(got.front().startsWith("#sheet"));
            // The sheet line is checked and taken off, as the expected lines start with the
            // titles.
            got.removeFirst();
            QStringList want = *c.want;
            // The sizes are compared before the lines, since the loop reads `got` at each index of
            // `want`.
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) QCOMPARE(got[i], want[i]);
        }
    }
    // The CSV's cell with a quote, a comma and a line break survives whole.
    const QStringList csv = ReadBack("csv", f.dir / "out.csv");
    QVERIFY(csv.join('\n').contains(QStringLiteral("Zoë \"Quote\", Comma")));
}

// An .xls worksheet holds 65,536 rows. With one taken by the titles, 65,535 records fit, and the
// last three of 65,538 go to a second worksheet.
void ArchiveWindowTest::xlsExportPastOneWorksheetReadsBack() {
    Fixture f;
    f.Fill(21846);  // 65,538 records: a full worksheet and three rows on a second
    ArchiveWindow window(f.ArchiveOptions());
    QTRY_VERIFY(window.Model().MatchCount().value_or(0) == 65538);
    const auto file = f.dir / "all.xls";
    QSignalSpy done(&window, &ArchiveWindow::exportFinished);
    window.StartExport(file, ExportFormat::Xls);
    QVERIFY(done.wait(120000));
    QVERIFY2(window.LastExport()->ok, window.LastExport()->message.c_str());
    QCOMPARE(window.LastExport()->rows, std::int64_t{65538});
    QCOMPARE(window.LastExport()->worksheets, 2);

    // Each worksheet: the title row, then the records newest first, the
    // second going on where the first ended.
    QStringList want;
    auto archive = f.Open();
    std::int64_t row = 0;
    QVERIFY(archive->ForEach({.sort = SortKey::ArchiveOrder, .descending = true}, [&](const ArchivedRecord& r) {
        // True at record 0 and again at record 65,535: each worksheet starts with its own sheet
        // line and titles. That makes 65,538 + 4 = 65,542 lines to compare.
        if (row % kXlsRowsPerSheet == 0) {
            want << (row == 0 ? QStringLiteral("#sheet Records") : QStringLiteral("#sheet Records 2"));
            want << QStringList(kEnglishExportTitles).join('\t').replace(QStringLiteral("Alcohol reading"),
                                                                          QStringLiteral("Alcohol reading (mg/L)"));
        }
        want << ExpectedLine(r, Cells::Workbook);
        ++row;
        // Returning true asks for the next record.
        return true;
    }).Ok());
    const QStringList got = ReadBack("xls", file);
    QCOMPARE(got.size(), want.size());
    // The message is built at the first difference alone. Comparing the two lists whole would not
    // tell which of the 65,542 lines is wrong.
    for (int i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) QFAIL(qPrintable(QStringLiteral("line %1: %2 instead of %3").arg(i).arg(got[i], want[i])));
}

// Each kind of text a typed column may hold, in both workbooks and through
// gnumeric: what reads is a date, a time or a number, what does not stays
// the text the instrument sent, and the reading's unit is the one most of
// the readings have, in the column's title.
void ArchiveWindowTest::workbookCellsAreTypedWhereTheyReadAndSentTextOtherwise() {
    Fixture f;
    // Overwrites one text field of a raw frame. The whole width is set to zero first, or a shorter
    // text would leave the end of the old one behind it.
    auto put = [](FrameBytes& frame, std::size_t at, std::size_t width, std::string_view text) {
        std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(at), width, std::uint8_t{0});
        std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    };
    std::vector<FrameBytes> frames;
    for (std::uint32_t n = 1; n <= 6; ++n) frames.push_back(MakeSampleFrame(n, "TYPED001"));
    // Each of the frames 2 to 6 gets one change, and the first stays as made, so a wrong cell
    // points to one cause. Offset 16 holds day and month, 22 the hour and 39 the reading.
    put(frames[1], 16, 4, "3102");      // 31/02/2025: no day
    put(frames[2], 22, 2, "25");        // hour 25: no time
    put(frames[3], 39, 14, "0,25mg/l");  // the unit in other letters, a decimal comma
    put(frames[4], 39, 14, "0.5 \x89");  // 0.5 per mille (Windows-1252): another unit
    put(frames[5], 39, 14, "n/a");
    {
        auto archive = f.Open();
        std::int64_t download = 0, added = 0;
        QVERIFY(archive->BeginDownload(u"COM1", u"T", download).Ok() && archive->AddFrames(download, frames, added).Ok());
    }
    ArchiveStatus status;
    auto source = OpenLocalPageSource(f.file, OpenMode::ReadOnly, status);
    QVERIFY(source);
    std::vector<ArchivedRecord> rows;
    QVERIFY(source->Page({.sort = SortKey::ArchiveOrder}, rows).Ok());
    QCOMPARE(rows.size(), std::size_t{6});
    auto text = [](const std::u16string& t) { return QString::fromStdU16String(t); };
    // Three readings say mg/L as sent, one says it in other letters, one has another unit and one
    // has none. The majority decides, and its usual spelling goes into the title.
    QCOMPARE(ReadingUnitOf(*source, {.sort = SortKey::ArchiveOrder}), std::optional<std::u16string>(u"mg/L"));
    // Shows that the changed bytes came through the archive as text. Were the time dropped or
    // mended on the way, the check of the cell would prove nothing.
    QVERIFY(text(rows[2].time).startsWith(QStringLiteral("25:")));

    ExportTexts texts = ExportTextsNow(DateOrder::DayMonth);
    auto iso = [](const ArchivedRecord& r) {
        // The key is dereferenced, so this works only for a date that reads. That is why the
        // second record's date is written out by hand in the table below.
        const auto key = archive::test::PlainDateKey(r.date, DateOrder::DayMonth);
        return QStringLiteral("@%1-%2-%3").arg(*key / 10000).arg(*key / 100 % 100, 2, 10, QLatin1Char('0'))
            .arg(*key % 100, 2, 10, QLatin1Char('0'));
    };
    // The date, time and reading cells of each record, as a reader prints them.
    const QStringList want[] = {
        {iso(rows[0]), "@" + text(rows[0].time), QStringLiteral("#0.037")},
        {QStringLiteral("31/02/2025"), "@" + text(rows[1].time), QStringLiteral("#0.074")},
        {iso(rows[2]), text(rows[2].time), QStringLiteral("#0.111")},
        {iso(rows[3]), "@" + text(rows[3].time), QStringLiteral("#0.25")},
        {iso(rows[4]), "@" + text(rows[4].time), QString::fromUtf8("0.5 \u2030")},
        {iso(rows[5]), "@" + text(rows[5].time), QStringLiteral("n/a")},
    };
    for (const auto& [format, name, readers] :
         {std::tuple{ExportFormat::Xls, "typed.xls", QStringList{"xls", "ssconvert"}},
          std::tuple{ExportFormat::Xlsx, "typed.xlsx", QStringList{"xlsx", "ssconvert"}}}) {
        const auto file = f.dir / name;
        // Called directly, without a window, with the page source and titles a window would use.
        const ExportOutcome out = ExportRecords(*source, {.sort = SortKey::ArchiveOrder}, format, file, texts);
        QVERIFY2(out.ok, out.message.c_str());
        for (const QString& reader : readers) {
            const QStringList got = ReadBack(reader, file);
            QCOMPARE(got.size(), 8);  // the sheet, the titles, six records
            QCOMPARE(got[1].split('\t').value(5), QStringLiteral("Alcohol reading (mg/L)"));
            for (int r = 0; r < 6; ++r) {
                // Two lines, the sheet and the titles, come before the first record.
                const QStringList cells = got[r + 2].split('\t');
                const QString where = QStringLiteral("%1 by %2, record %3: ").arg(QString::fromLatin1(name), reader).arg(r + 1);
                QCOMPARE(cells.value(1), QStringLiteral("00000%1").arg(r + 1));  // a text, its zeros kept
                QVERIFY2(cells.value(2) == want[r][0], qPrintable(where + cells.value(2)));
                QVERIFY2(cells.value(3) == want[r][1], qPrintable(where + cells.value(3)));
                QVERIFY2(cells.value(5) == want[r][2], qPrintable(where + cells.value(5)));
                // The time of the run is not known, so only its shape is checked: "@" and 23
                // characters make 24.
                QVERIFY2(cells.value(13).startsWith(QStringLiteral("@20")) && cells.value(13).size() == 24,
                         qPrintable(where + cells.value(13)));  // @yyyy-mm-dd hh:mm:ss.mmm
            }
        }
    }
}

// The Name and Address columns, fitted to a first page without details,
// widen to a long name and address just entered for a record, and narrow
// no other column.
void ArchiveWindowTest::detailsJustEnteredWidenTheirColumnsWhole() {
    // Thirty records without details, so the Name and Address columns start no wider than their
    // titles need.
    Fixture f;
    f.Fill(10);
    ArchiveWindow window(f.ArchiveOptions());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Model().IdAt(0).has_value());
    // Lets the fitting to the first page finish before the widths are taken down; otherwise that
    // first fitting could be mistaken for the widening.
    QApplication::processEvents();
    QHeaderView* header = window.Table()->horizontalHeader();
    std::vector<int> before;
    for (int c = 0; c < kArchiveColumns; ++c) before.push_back(header->sectionSize(c));
    const QString name = QStringLiteral("Maria Konopnicka-Wiśniewska-Grabowska");
    const QString address = QStringLiteral("ul. Księcia Józefa Poniatowskiego 112/14, 80-831 Gdańsk");
    const std::int64_t id = *window.Model().IdAt(3);
    window.Table()->selectRow(3);
    QVERIFY(window.SaveDetails(id, {.name = name.toStdU16String(), .address = address.toStdU16String()}));
    QTRY_COMPARE(window.Model().data(window.Model().index(3, kColName), Qt::DisplayRole).toString(), name);
    const QFontMetrics cells = window.Table()->fontMetrics();
    // The width is waited for apart from the text, as the column may be widened after the cell has
    // changed.
    QTRY_VERIFY(header->sectionSize(kColName) > cells.horizontalAdvance(name));
    QTRY_VERIFY(header->sectionSize(kColAddress) > cells.horizontalAdvance(address));
    // A fresh fit of all columns could have made some narrower; the widths may only stay or grow.
    for (int c = 0; c < kArchiveColumns; ++c) QVERIFY2(header->sectionSize(c) >= before[static_cast<std::size_t>(c)], qPrintable(QString::number(c)));
}

void ArchiveWindowTest::printedReportEndsWithTheDigestLine() {
    Fixture f;
    f.Fill(3);
    ArchiveWindow window(f.ArchiveOptions());
    const auto ids = AllIds(window);
    // Three records of each of three instruments. The test uses row 4, the middle one.
    QVERIFY(ids.size() == 9);
    const SubjectDetails details{u"Anna Wiśniewska", u"ul. Polna 3", u"DK 1 km 45", u"EL 4821K", u"WRD Łódź"};
    QVERIFY(window.SaveDetails(ids[4], details));
    // The window has to hold the saved details before it prints.
    QTRY_COMPARE(window.Model().data(window.Model().index(4, kColPlate), Qt::DisplayRole).toString(),
                 QStringLiteral("EL 4821K"));
    window.Table()->selectRow(4);
    QCOMPARE(window.SelectedId(), std::optional<std::int64_t>(ids[4]));
    std::optional<ArchivedRecord> stored;
    QVERIFY(f.Open()->RecordById(ids[4], stored).Ok() && stored);
    const QString digest = QString::fromStdString(crypto::ToHex(stored->frameSha));

    // A4 (the narrower) in each language, and Letter: the two sizes a print
    // dialog starts from.
    struct Case { QPageSize::PageSizeId page; const char* language; const char* starts; };
    const Case cases[] = {
        {QPageSize::A4, "English.lang", "Archive copy - SHA-256: "},
        {QPageSize::A4, "Polish.lang", "Kopia z archiwum - SHA-256: "},
        {QPageSize::A4, "German.lang", "Archivkopie - SHA-256: "},
        {QPageSize::Letter, "English.lang", "Archive copy - SHA-256: "},
    };
    // Gives each case a file of its own, so that a print that fails cannot be hidden by the PDF of
    // the case before.
    int n = 0;
    for (const Case& c : cases) {
        // Puts the language in force while the window is open; the report must follow without a
        // new window.
        f.folder.UseLanguage(c.language, f.folder.Read(c.language));
        const auto pdf = f.dir / ("report" + std::to_string(n++) + ".pdf");
        PdfFileChooser chooser(pdf, c.page);
        QCOMPARE(window.PrintSelected(chooser), PrintOutcome::Printed);
        const QStringList lines = PdfLines(pdf);
        QVERIFY2(!lines.isEmpty(), "pdftotext read nothing");
        const QString all = lines.join('\n');
        for (const std::u16string* field : {&details.name, &details.place, &details.plate, &details.department})
            QVERIFY2(all.contains(QString::fromStdU16String(*field)), qPrintable(all));
        // The digest line comes last and whole: one line, the digest not
        // broken in two.
        const QString footer = lines.back();
        QVERIFY2(footer.startsWith(QString::fromUtf8(c.starts)), qPrintable(all));
        QVERIFY2(footer.contains(digest), qPrintable(all));
        QVERIFY2(footer.contains(QString::fromStdString(stored->archivedAt) + QStringLiteral(" (UTC)")),
                 qPrintable(footer));
    }
}

void ArchiveWindowTest::cancelledExportLeavesNoFile() {
    Fixture f;
    f.Fill(3000);  // 9,000 rows: progress is asked after 4,096
    ArchiveStatus status;
    auto source = OpenLocalPageSource(f.file, OpenMode::ReadOnly, status);
    QVERIFY(source);
    ExportTexts texts;
    for (auto format : {ExportFormat::Csv, ExportFormat::Xls, ExportFormat::Xlsx}) {
        // A folder with nothing else in it: is_empty then also finds a partly written or temporary
        // file under another name, not just the target.
        const auto target = f.dir / "export" / "cancelled.out";
        std::filesystem::create_directories(target.parent_path());
        std::int64_t seen = 0;
        const ExportOutcome out = ExportRecords(*source, {}, format, target, texts, [&](std::int64_t done, std::int64_t) {
            seen = done;
            // Returning false asks the export to stop. `seen` staying at 4096 shows that it was
            // not asked again afterwards.
            return done < 4096;  // cancel in the middle
        });
        QVERIFY(out.cancelled);
        QVERIFY(!out.ok);
        QCOMPARE(seen, std::int64_t{4096});
        QVERIFY2(std::filesystem::is_empty(target.parent_path()), "a cancelled export left a file");
    }
    // From the window: a cancel before the end leaves nothing either.
    ArchiveWindow window(f.ArchiveOptions());
    QSignalSpy done(&window, &ArchiveWindow::exportFinished);
    const auto target = f.dir / "export" / "window.xlsx";
    // Nothing runs the event loop between start and cancel, so the window cannot have finished and
    // reported the export before it is told to stop. The finished signal still comes, with
    // `cancelled` set.
    window.StartExport(target, ExportFormat::Xlsx);
    window.CancelExport();
    QVERIFY(done.wait(60000));
    QVERIFY(window.LastExport()->cancelled);
    QVERIFY(std::filesystem::is_empty(target.parent_path()));
}

void ArchiveWindowTest::recordArchivedWhileOpenAppears() {
    Fixture f;
    f.Fill(20);
    ArchiveWindowOptions options = f.ArchiveOptions();
    // The window looks for changes by others every 50 ms here, so that the test need not wait
    // long.
    options.pollMs = 50;
    ArchiveWindow window(options);
    QCOMPARE(AllIds(window).size(), std::size_t{60});
    {
        // Another program (the main window's writer) archives a new record.
        ArchiveWriter writer(f.file);
        // The calls follow the course of a download: begin, frames, end. Flush waits until the
        // writer has stored them, so the record is in the file before the window is expected to
        // show it.
        writer.BeginDownload(u"COM1", u"NEW00001");
        writer.FrameReceived(MakeSampleFrame(1, "NEW00001"));
        writer.EndDownload(DownloadEnd::Complete);
        QVERIFY(writer.Flush().Ok());
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().MatchCount().value_or(0), 61, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(window.Model().data(window.Model().index(0, kColInstrument), Qt::DisplayRole).toString(),
                              QStringLiteral("NEW00001"), 5000);
    // Index 0 is "All instruments" and findText gives -1 for a missing name, so above 0 means that
    // the new instrument was added to the list.
    QTRY_VERIFY(window.InstrumentBox()->findText("NEW00001") > 0);
}

void ArchiveWindowTest::verifyNamesTheFirstDamagedRecord() {
    Fixture f;
    f.Fill(20);
    {
        ArchiveWindow window(f.ArchiveOptions());
        QSignalSpy done(&window, &ArchiveWindow::verifyFinished);
        // The check runs beside the window and reports by signal, so the spy has to exist before
        // it is started.
        window.OnVerify();
        QVERIFY(done.wait(30000));
        QVERIFY(window.LastVerify()->intact);
        QVERIFY(window.StatusLine()->text().contains(QStringLiteral("Chain verified: 60")));
    }
    {
        auto archive = f.Open();
        archive.reset();
        QProcess sql;
        // Changes one stored value straight in the database, past the archive layer. The digests
        // are left as they were, so record 17 no longer agrees with its own, and the check has to
        // name it.
        sql.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                  "c.execute(\"UPDATE record SET alcohol='0.00' WHERE id=17\"); c.commit()"),
                   QString::fromStdString(f.file.string())});
        QVERIFY(sql.waitForFinished(30000) && sql.exitCode() == 0);
    }
    // A new window, so the result cannot come from the good check before.
    ArchiveWindow window(f.ArchiveOptions());
    QSignalSpy done(&window, &ArchiveWindow::verifyFinished);
    window.OnVerify();
    QVERIFY(done.wait(30000));
    QVERIFY(!window.LastVerify()->intact);
    QCOMPARE(window.LastVerify()->firstDamagedId, std::optional<std::int64_t>(17));
    QVERIFY2(window.StatusLine()->text().contains(QStringLiteral("(id 17)")), qPrintable(window.StatusLine()->text()));
}

void ArchiveWindowTest::mainWindowOpensItAndALanguageSwitchRelabelsIt() {
    Fixture f;
    f.Fill(5);
    DialogOptions options;
    // The port does not exist and the timer is off, so no instrument interferes while the test
    // looks at the archive's side.
    options.portOverrides = {quillet::test::kNoSuchPort};
    options.startTimer = false;
    options.archiveFile = f.file;
    CQuilletDlg dialog(std::move(options));
    dialog.show();
    auto* button = qobject_cast<QPushButton*>(dialog.Control(IDC_ARCHIVE));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Archive"));
    // A shortcut is delivered only to an active window, hence the wait before the keys.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(dialog.ArchiveView() && dialog.ArchiveView()->isVisible());
    ArchiveWindow* window = dialog.ArchiveView();
    // A window in its own right, not a part placed inside the main one, though the main window
    // opened it.
    QVERIFY(window->isWindow());
    QCOMPARE(window->ArchiveFile(), f.file);
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillet - archive"));
    // The instruments' ledgers open, with a form for a new calibration.
    LedgerView* ledger = window->OpenLedger(QStringLiteral("AL000001"));
    QVERIFY(ledger);
    QTRY_VERIFY(ledger->OverviewRead());
    LedgerEntryForm* form = ledger->OnAdd(LedgerKind::Calibration);
    QVERIFY(form);
    QCOMPARE(ledger->windowTitle(), QStringLiteral("Instruments and their ledgers"));
    QCOMPARE(ledger->Overview()->item(0, kOvCalibration)->text(), QStringLiteral("No calibration on record"));

    // German: the main window, the archive window and its ledgers follow at once.
    f.folder.Write("Setting.lang", "[Setting]\nLanguage=German.lang\n");
    dialog.OnLanguageCommand(ID_LANGUAGE_GERMAN);
    QCOMPARE(button->text(), QStringLiteral("Archiv"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillet - Archiv"));
    QCOMPARE(window->Model().headerData(kColArchivedAt, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Archiviert (UTC)"));
    QCOMPARE(ledger->windowTitle(), QStringLiteral("Geräte und ihre Nachweise"));
    QCOMPARE(ledger->Entries()->horizontalHeaderItem(kEnKind)->text(), QStringLiteral("Art"));
    QCOMPARE(ledger->Overview()->item(0, kOvCalibration)->text(), QStringLiteral("Keine Kalibrierung erfasst"));
    QList<QString> buttons;
    // As shown: each carries the "&" of its mnemonic.
    for (const QPushButton* b : ledger->findChildren<QPushButton*>()) buttons << SpokenText(b->text());
    QVERIFY2(buttons.contains(QStringLiteral("Kalibrierung hinzufügen...")), qPrintable(buttons.join(", ")));
    QCOMPARE(form->windowTitle(), QStringLiteral("Neuer Eintrag: Kalibrierung des Geräts AL000001"));
    QList<QString> labels;
    for (const QLabel* l : form->findChildren<QLabel*>()) labels << SpokenText(l->text());
    QVERIFY2(labels.contains(QStringLiteral("Zertifikat-Nr.")), qPrintable(labels.join(", ")));
    dialog.reject();
}

// Supplies main() with a QApplication and runs the slots. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ArchiveWindowTest)
#include "archive_window_test.moc"
