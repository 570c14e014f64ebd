// The Statistics window on the offscreen platform, over a generated archive:
// the numbers each chart holds (read back from its series) against the
// archive layer's counts (which tests/archive checks against a plain count)
// and a few counted by hand; a new filter recounted; thresholds kept in the
// settings; the filter bar's "not covered" and date order against the
// listing's counts; charts saved as PNG, SVG and PDF and tables as CSV and .xlsx
// under the program's rules for saving; the archive window's button.
#include "app/archive_window/archive_window.h"
#include "app/statistics_window/chart_output.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/statistics_window/panel_parts.h"
#include "app/statistics_window/statistics_window.h"
#include "archive/statistics_source.h"
#include "statistics/statistics.h"
#include "tests/app/window_fixture.h"
#include "archive/archive.h"
#include "settings/user_settings.h"
#include "tools/instrument_sim.h"

#include <QBarSet>
#include <QCheckBox>
#include <QBarCategoryAxis>
#include <QChart>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QHorizontalStackedBarSeries>
#include <QStackedBarSeries>
#include <QBarSeries>
#include <QTableWidget>
#include <QtTest>

#include <sys/stat.h>

#include <fstream>
#include <functional>

using namespace quillet;
using namespace quillet::archive;
using namespace quillet::statistics;
using calendar::DateOrder;

namespace {

// The QA columns after "Not covered" in a table of this desk's archive: the
// tests with QA problems, then one for each reason.
constexpr int kQaColumns = 1 + ledger::kQaReasonCount;

// Three instruments of 60 sample records each (2 January to 5 March 2025:
// weeks), one of them with a date that does not read; the real language
// files, English in force.
class Fixture : public quillet::test::WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-st-") { AddThreeInstruments(60); }
    StatisticsWindowOptions Options() const {
        StatisticsWindowOptions o;
        o.archiveFile = file;
        o.settingsFile = settings;
        return o;
    }
    std::unique_ptr<TallySource> Source() const {
        ArchiveStatus status;
        return OpenLocalTallySource(file, status);
    }

    const std::filesystem::path settings = dir / "quillet.ini";
};

bool WaitCounted(StatisticsWindow& w) {
    QSignalSpy spy(&w, &StatisticsWindow::counted);
    return w.Counting() ? spy.wait(30000) : true;
}

template <typename Series>
Series* OnlySeries(QChart* chart) {
    for (QAbstractSeries* s : chart->series())
        if (auto* found = qobject_cast<Series*>(s)) return found;
    return nullptr;
}

// Every category of the chart's category axis (the bars' order), whether
// its label is drawn or not.
QStringList Categories(QChart* chart, Qt::Orientation) { return ChartCategories(chart); }

std::vector<std::int64_t> Values(const QBarSet* set) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < set->count(); ++i) out.push_back(static_cast<std::int64_t>(set->at(i)));
    return out;
}

}  // namespace

class StatisticsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void chartsHoldTheCountsOfTheSelection();
    void aNewFilterIsCountedAgain();
    void thresholdsAreKeptAndDrawn();
    void theArchiveWindowOpensItWithItsFilter();
    void textsInEveryLanguage();
    void notCoveredSharesFollowTheLedger();
    void notCoveredAndTheDateOrderNarrowTheCount();
    // Last: it starts python3, and under ThreadSanitizer a process that has
    // forked runs the windows after it some forty times slower.
    void chartsAndTablesAreSavedByTheRules();
};

void StatisticsWindowTest::chartsHoldTheCountsOfTheSelection() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(WaitCounted(w));
    QVERIFY2(w.Error().empty(), w.Error().c_str());
    auto source = f.Source();
    QVERIFY(source);
    const TestModeTexts modes = LookupTestModeTexts();

    // By hand: 180 tests, a third of each mode (sample modes run 1, 2, 0, ...).
    QCOMPARE(w.Page().all.tests, 180);
    QVERIFY(w.StatusLine()->text().contains(QStringLiteral("180 tests")));

    // Tests per period: weeks, stacked by mode, as the layer counts them.
    Grouping period = Grouping::Day;
    std::vector<GroupCounts> periods;
    QVERIFY(CountByPeriod(SelectedRecords(*source, {{}, {}}), {}, modes, period, periods).Ok());
    QCOMPARE(period, Grouping::Week);
    QChart* chart = w.Chart(StatisticsWindow::Periods);
    auto* stacked = OnlySeries<QStackedBarSeries>(chart);
    QVERIFY(stacked);
    QCOMPARE(stacked->count(), 3);
    QCOMPARE(stacked->barSets()[0]->label(), QString::fromStdU16String(modes.mode0));
    const QStringList weeks = Categories(chart, Qt::Horizontal);
    QCOMPARE(weeks.size(), static_cast<qsizetype>(periods.size()));
    QCOMPARE(weeks.front(), QStringLiteral("(no date)"));  // the three undated tests
    QCOMPARE(weeks[1], QStringLiteral("2025-W01"));
    for (int m = 0; m < 3; ++m) {
        std::vector<std::int64_t> want;
        for (const GroupCounts& g : periods) want.push_back(g.modes[static_cast<std::size_t>(m)]);
        QCOMPARE(Values(stacked->barSets()[m]), want);
    }
    QCOMPARE(stacked->barSets()[0]->at(0) + stacked->barSets()[1]->at(0) + stacked->barSets()[2]->at(0), 3.0);

    // Instruments: the largest first (a tie by name), refusals apart; shares in the table.
    auto* bars = OnlySeries<QHorizontalStackedBarSeries>(w.Chart(StatisticsWindow::Instruments));
    QVERIFY(bars);
    QCOMPARE(Categories(w.Chart(StatisticsWindow::Instruments), Qt::Horizontal),
             (QStringList{QStringLiteral("AL000001"), QStringLiteral("AL000002"), QStringLiteral("BX000003")}));
    QCOMPARE(Values(bars->barSets()[0]), (std::vector<std::int64_t>{40, 40, 40}));  // other tests
    QCOMPARE(Values(bars->barSets()[1]), (std::vector<std::int64_t>{20, 20, 20}));  // refusals
    QTableWidget* table = w.Table(StatisticsWindow::Instruments);
    QCOMPARE(table->rowCount(), 4);  // three and the whole selection
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("AL000001"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("33.3 %"));
    QCOMPARE(table->item(3, 0)->text(), QStringLiteral("Whole selection"));
    QCOMPARE(table->item(3, 1)->text(), QStringLiteral("180"));

    // Officers: 60 of them (P0001 to P0060), the 20 with most drawn; the
    // other 40 (3 tests each) named above the chart and in the table's
    // "Others" row, never a bar that would dwarf theirs.
    const QStringList officers = Categories(w.Chart(StatisticsWindow::Officers), Qt::Horizontal);
    QCOMPARE(officers.size(), 20);
    QCOMPARE(officers.front(), QStringLiteral("P0001"));
    QVERIFY(!officers.contains(QStringLiteral("Others")));
    auto* officerBars = OnlySeries<QHorizontalStackedBarSeries>(w.Chart(StatisticsWindow::Officers));
    QVERIFY(officerBars);
    QCOMPARE(officerBars->barSets()[0]->count(), 20);
    QCOMPARE(officerBars->barSets()[0]->at(0) + officerBars->barSets()[1]->at(0), 3.0);
    QCOMPARE(w.Chart(StatisticsWindow::Officers)->title(), QStringLiteral("40 others with 120 tests are not drawn (see the table)"));
    QTableWidget* officerTable = w.Table(StatisticsWindow::Officers);
    QCOMPARE(officerTable->item(20, 0)->text(), QStringLiteral("Others"));
    QCOMPARE(officerTable->item(20, 1)->text(), QStringLiteral("120"));
    // Departments: none entered, all in "(none)".
    QCOMPARE(Categories(w.Chart(StatisticsWindow::Departments), Qt::Horizontal), QStringList{QStringLiteral("(none)")});

    // Readings: 60 values of mg/L in 20 ranges that hold every test.
    ReadingCounts readings;
    QVERIFY(CountReadings(SelectedRecords(*source, {{}, {}}), readings).Ok());
    auto* histogram = OnlySeries<QBarSeries>(w.Chart(StatisticsWindow::Readings));
    QVERIFY(histogram);
    QCOMPARE(readings.units.size(), std::size_t{1});
    QCOMPARE(readings.units[0].unit, std::u16string(u"mg/L"));
    // Each bar, named by where its range starts, holds the tests whose
    // value lies in it.
    const QStringList starts = Categories(w.Chart(StatisticsWindow::Readings), Qt::Horizontal);
    QVERIFY(starts.size() >= 15 && starts.size() <= 25);
    QCOMPARE(histogram->barSets()[0]->count(), starts.size());
    const double width = starts[1].toDouble() - starts[0].toDouble();
    for (qsizetype b = 0; b < starts.size(); ++b) {
        const double from = starts[b].toDouble();
        std::int64_t want = 0;
        for (const auto& [value, n] : readings.units[0].values)
            if (value >= from - 1e-9 && value < from + width - 1e-9) want += n;
        QCOMPARE(static_cast<std::int64_t>(histogram->barSets()[0]->at(b)), want);
    }
    QCOMPARE(histogram->barSets()[0]->sum(), 180.0);
    QVERIFY(!OnlySeries<QLineSeries>(w.Chart(StatisticsWindow::Readings)));  // no thresholds, no lines

    // Hour and weekday.
    HourByWeekday hours;
    QVERIFY(CountHourByWeekday(SelectedRecords(*source, {{}, {}}), hours).Ok());
    QCOMPARE(w.HeatMap()->Counts().tests, hours.tests);
    QCOMPARE(w.HeatMap()->Counts().unread, 3);
    // 2 January 2025 is a Thursday; sample record 1 is at 01:07.
    QCOMPARE(w.HeatMap()->CellText(3, 1), QString::number(hours.tests[3][1]));
    QVERIFY(hours.tests[3][1] >= 3);

    // Drawn offscreen: a picture with more than the background in it.
    const QByteArray png = PictureBytes(*w.Picture(StatisticsWindow::Periods), PictureFormat::Png, QString());
    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    QVERIFY(image.width() > 100);
    int dark = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) dark += qGray(image.pixel(x, y)) < 128;
    QVERIFY(dark > 50);
}

void StatisticsWindowTest::aNewFilterIsCountedAgain() {
    Fixture f;
    StatisticsWindow w(f.Options());
    QVERIFY(WaitCounted(w));
    // Typing starts a count at once on its own thread, dropping the one
    // before; the window answers meanwhile.
    w.SearchBox()->setText(QStringLiteral("AL00000"));
    w.ApplyFilterNow();
    w.SearchBox()->setText(QStringLiteral("AL000001"));
    w.ApplyFilterNow();
    QVERIFY(w.Counting());
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.Page().all.tests, 60);
    RecordFilter filter;
    filter.search = u"AL000001";
    std::int64_t count = 0;
    ArchiveStatus status;
    auto archive = Archive::Open(f.file, OpenMode::ReadOnly, status);
    QVERIFY(archive->Count(filter, count).Ok());
    QCOMPARE(w.Page().all.tests, count);
    QCOMPARE(Categories(w.Chart(StatisticsWindow::Instruments), Qt::Horizontal), QStringList{QStringLiteral("AL000001")});

    RecordFilter none;
    none.instruments = {u"NONE"};
    w.SetFilter(none);
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.Page().all.tests, 0);
    QVERIFY(Categories(w.Chart(StatisticsWindow::Periods), Qt::Horizontal).isEmpty());

    // A from-date that is no day of the calendar is not counted: the count
    // stays as it was, and the status line says why; mended, it counts.
    w.SetFilter({});
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.Page().all.tests, 180);
    QSignalSpy again(&w, &StatisticsWindow::counted);
    w.FromDate()->setText(QStringLiteral("2025-02-31"));  // not ticked yet: the same selection again
    QVERIFY(again.wait(30000));
    again.clear();
    w.FromBox()->setChecked(true);
    QTest::qWait(4 * 150);
    QVERIFY(!w.Counting());
    QCOMPARE(again.count(), 0);
    QCOMPARE(w.Page().all.tests, 180);
    QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("\"2025-02-31\" is not a day")),
             qPrintable(w.StatusLine()->text()));
    w.FromDate()->setText(QStringLiteral("2025-02-28"));
    QVERIFY(again.wait(30000));
    QVERIFY2(!w.StatusLine()->text().contains(QStringLiteral("is not a day")) &&
                 !w.StatusLine()->text().contains(QStringLiteral("Counting")),
             qPrintable(w.StatusLine()->text()));
    filter = {};
    filter.fromDate = 20250228;
    QVERIFY(archive->Count(filter, count).Ok());
    QCOMPARE(w.Page().all.tests, count);
    // A to-date before it: no tests, and the reason.
    w.ToDate()->setText(QStringLiteral("2025-02-27"));
    QVERIFY(again.wait(30000));
    w.ToBox()->setChecked(true);
    QVERIFY(again.wait(30000));
    QCOMPARE(w.Page().all.tests, 0);
    QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("The from-date is after the to-date.")),
             qPrintable(w.StatusLine()->text()));
}

void StatisticsWindowTest::thresholdsAreKeptAndDrawn() {
    Fixture f;
    StatisticsWindow w(f.Options());
    QVERIFY(WaitCounted(w));
    // No thresholds: refusals, not covered and the QA columns.
    QCOMPARE(w.Table(StatisticsWindow::Instruments)->columnCount(), 4 + kQaColumns);
    w.SetThresholds({*ParseThreshold(u"0.5 mg/L"), *ParseThreshold(u"0,8")});
    QVERIFY(WaitCounted(w));
    QCOMPARE(ReadThresholds(f.settings).size(), std::size_t{2});
    QCOMPARE(ReadThresholds(f.settings)[1].text, std::u16string(u"0,8"));
    QTableWidget* table = w.Table(StatisticsWindow::Instruments);
    QCOMPARE(table->columnCount(), 6 + kQaColumns);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Above 0.5 mg/L"));
    QCOMPARE(table->horizontalHeaderItem(5)->text(), QStringLiteral("Not covered"));
    QCOMPARE(table->horizontalHeaderItem(6)->text(), QStringLiteral("QA problems"));
    // Above 0.5 by the layer, as a share of the whole selection.
    GroupCounts all;
    QVERIFY(CountAll(SelectedRecords(*f.Source(), {{}, {}}), w.Thresholds(), all).Ok());
    QVERIFY(all.above[0] > 0 && all.above[0] < 180);
    QCOMPARE(table->item(3, 3)->text(), QString::number(std::round(1000.0 * all.above[0] / 180) / 10, 'f', 1) +
                                            QStringLiteral(" %"));
    int lines = 0;
    for (QAbstractSeries* s : w.Chart(StatisticsWindow::Readings)->series()) lines += qobject_cast<QLineSeries*>(s) != nullptr;
    QCOMPARE(lines, 2);

    // A new window reads them from the settings.
    StatisticsWindow again(f.Options());
    QCOMPARE(again.Thresholds().size(), std::size_t{2});
    QVERIFY(WaitCounted(again));
}

void StatisticsWindowTest::chartsAndTablesAreSavedByTheRules() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(WaitCounted(w));
    const std::pair<const char*, const char*> pictures[] = {{"c.png", "\x89PNG"}, {"c.svg", "<?xml"}, {"c.pdf", "%PDF"}};
    for (const auto& [name, magic] : pictures) {
        const auto file = f.dir / name;
        const SaveStatus s = w.SaveChart(StatisticsWindow::Periods, file);
        QVERIFY2(s.Ok(), s.message.c_str());
        QCOMPARE(test::FileBytes(file).substr(0, std::strlen(magic)), std::string(magic));
    }
    const std::string svg = test::FileBytes(f.dir / "c.svg");
    QVERIFY(svg.find(">2025-W01</text>") != std::string::npos);  // the labels as text, whole
    QVERIFY(w.SaveChart(StatisticsWindow::Hours, f.dir / "h.png").Ok());

    // A table as CSV: its titles and rows.
    const auto csv = f.dir / "t.csv";
    QVERIFY(w.SaveTable(StatisticsWindow::Instruments, TableFormat::Csv, csv).Ok());
    const std::string text = test::FileBytes(csv);
    // No ledger: every test is not covered; one of the 60 has a date that
    // does not read (that is its only reason), the others no calibration on
    // record and an officer on no register, and no other reason.
    QVERIFY2(text.rfind("\xEF\xBB\xBFInstrument No.,Tests,Refusals,Not covered,QA problems,its date does not read,"
                        "no calibration on record,calibration expired,instrument out of service,"
                        "after a failed accuracy check,no passing accuracy check within the interval,"
                        "the check's standard was not on the instrument,the check's standard expired,"
                        "the check's standard past its uses,operator not on record,"
                        "operator not certified that day,operator suspended\r\n"
                        "AL000001,60,33.3 %,100.0 %,100.0 %,1.7 %,98.3 %,0.0 %,0.0 %,0.0 %,0.0 %,0.0 %,0.0 %,0.0 %,"
                        "98.3 %,0.0 %,0.0 %\r\n",
                        0) == 0,
             text.substr(text.find("\r\n") + 2, 200).c_str());

    // A 0600 file keeps its mode; a link stays a link; a read-only file is refused.
    const auto xlsx = f.dir / "t.xlsx";
    std::ofstream(xlsx) << "old";
    ::chmod(xlsx.c_str(), 0600);
    QVERIFY(w.SaveTable(StatisticsWindow::Periods, TableFormat::Xlsx, xlsx).Ok());
    QCOMPARE(test::FileBytes(xlsx).substr(0, 2), std::string("PK"));
    struct stat st {};
    ::stat(xlsx.c_str(), &st);
    QCOMPARE(st.st_mode & 0777, 0600u);
    const auto link = f.dir / "link.png";
    std::filesystem::create_symlink(f.dir / "c.png", link);
    QVERIFY(w.SaveChart(StatisticsWindow::Readings, link).Ok());
    QVERIFY(std::filesystem::is_symlink(link));
    const auto locked = f.dir / "locked.csv";
    std::ofstream(locked) << "keep";
    ::chmod(locked.c_str(), 0444);
    const SaveStatus refused = w.SaveTable(StatisticsWindow::Officers, TableFormat::Csv, locked);
    QVERIFY(!refused.Ok());
    QCOMPARE(refused.error, SaveError::ReadOnly);
    QCOMPARE(test::FileBytes(locked), std::string("keep"));
    QVERIFY(!w.SaveChart(StatisticsWindow::Periods, f.dir / "locked.csv").Ok());

    // The .xlsx read back by openpyxl: numbers as numbers.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                 "print(ws.title, [c.value for c in ws[1]][:2], sum(r[1].value for r in "
                                 "ws.iter_rows(min_row=2)))"),
                  QString::fromStdString(xlsx.string())});
    QVERIFY(python.waitForFinished(30000));
    if (python.exitCode() != 0 && python.readAllStandardError().contains("No module named")) QSKIP("no openpyxl");
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("Tests per week ['Period', 'Tests'] 180"));

    // Days are dates in the workbook (weeks stay texts): a sheet sorts and
    // filters them as dates.
    w.FromBox()->setChecked(true);
    w.FromDate()->setDate(QDate(2025, 1, 1));
    w.ToBox()->setChecked(true);
    w.ToDate()->setDate(QDate(2025, 1, 31));
    w.ApplyFilterNow();
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.Page().period, statistics::Grouping::Day);
    const auto days = f.dir / "days.xlsx";
    QVERIFY(w.SaveTable(StatisticsWindow::Periods, TableFormat::Xlsx, days).Ok());
    QProcess typed;
    typed.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                "c=ws.cell(row=2,column=1)\nprint(type(c.value).__name__, c.value.date(), c.number_format)"),
                 QString::fromStdString(days.string())});
    QVERIFY(typed.waitForFinished(30000));
    QCOMPARE(typed.readAllStandardOutput().trimmed(), QByteArray("datetime 2025-01-02 yyyy-mm-dd"));
}

void StatisticsWindowTest::theArchiveWindowOpensItWithItsFilter() {
    Fixture f;
    ArchiveWindowOptions o;
    o.archiveFile = f.file;
    o.settingsFile = f.settings;
    o.verifyOnOpen = false;
    o.pollMs = 0;
    ArchiveWindow archiveWindow(o);
    archiveWindow.SearchBox()->setText(QStringLiteral("BX"));
    archiveWindow.NotCoveredBox()->setChecked(true);
    archiveWindow.SetDateOrder(DateOrder::MonthDay);
    archiveWindow.ApplyFilterNow();
    QVERIFY(archiveWindow.StatisticsButton()->isEnabled());
    archiveWindow.StatisticsButton()->click();
    StatisticsWindow* opened = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<StatisticsWindow*>(w)) opened = s;
    QVERIFY(opened);
    QCOMPARE(opened->CurrentFilter().search, std::u16string(u"BX"));
    // Its filter bar shows the whole filter: no ledger, so every test is
    // one not covered, and no dates asked, so the order changes no count.
    QVERIFY(opened->NotCoveredBox()->isChecked());
    QCOMPARE(opened->CurrentFilter().notCovered, true);
    QCOMPARE(opened->DateOrderBox()->currentIndex(), 1);
    QCOMPARE(opened->CurrentFilter().dateOrder, DateOrder::MonthDay);
    QVERIFY(WaitCounted(*opened));
    QCOMPARE(opened->Page().all.tests, 60);
    opened->close();  // deleted on close
}

void StatisticsWindowTest::textsInEveryLanguage() {
    Fixture f;
    const char16_t* keys[] = {u"AW_STATISTICS", u"ST_Title",     u"ST_STATION",  u"ST_ALL_STATIONS", u"ST_THRESHOLDS",
                              u"ST_THRESHOLDS_HINT", u"ST_THRESHOLD", u"ST_THRESHOLD_BAD", u"ST_REPORT",
                              u"ST_SAVE_CHART", u"ST_PRINT_CHART", u"ST_EXPORT_TABLE", u"ST_CHART", u"ST_TABLE",
                              u"ST_PER_DAY", u"ST_PER_WEEK", u"ST_PER_MONTH", u"ST_INSTRUMENTS", u"ST_OFFICERS",
                              u"ST_DEPARTMENTS", u"ST_READINGS", u"ST_HOURS", u"ST_PERIOD", u"ST_TESTS",
                              u"ST_REFUSALS", u"ST_OTHER_TESTS", u"ST_ABOVE", u"ST_OTHERS", u"ST_NONE", u"ST_NO_DATE",
                              u"ST_ALL", u"ST_NO_UNIT", u"ST_VALUE", u"ST_NOT_NUMBER", u"ST_NOT_NUMBERS",
                              u"ST_WEEKDAY", u"ST_WEEKDAYS", u"ST_UNREAD", u"ST_COUNTING", u"ST_STATUS",
                              u"ST_SAVED", u"ST_PRINT_FAILED", u"ST_NOT_COVERED", u"ST_STATUS_NOT_COVERED"};
    for (const char* language : {"English.lang", "German.lang", "Polish.lang"}) {  // Polish stays in force
        f.folder.UseLanguage(language, f.folder.Read(language));
        for (const char16_t* key : keys)
            QVERIFY2(LookupText(key) != u"Not found",
                     (std::string(language) + " " + QString::fromStdU16String(key).toStdString()).c_str());
        QCOMPARE(QString::fromStdU16String(LookupText(u"ST_WEEKDAYS")).split(QLatin1Char(',')).size(), 7);
    }
    // The window in Polish: modes and titles in Polish.
    StatisticsWindow w(f.Options());
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Statystyki"));
    auto* stacked = OnlySeries<QStackedBarSeries>(w.Chart(StatisticsWindow::Periods));
    QCOMPARE(stacked->barSets()[0]->label(), QStringLiteral("Aktywny"));
}

// AL000001 calibrated for January 2025; the other two instruments have no
// ledger, so every test of theirs is not covered. Each instrument's share,
// the whole selection's, the count per period and the status line's total
// are the layer's counts, which tests/archive checks against the listing's
// "not covered" filter; the new texts are whole at the window's default size
// in Polish and German.
void StatisticsWindowTest::notCoveredSharesFollowTheLedger() {
    Fixture f;
    f.Calibrate(u"AL000001", 20250101, 20250131);
    auto source = f.Source();
    QVERIFY(source);
    std::vector<GroupCounts> instruments;
    QVERIFY(CountByGroup(SelectedRecords(*source, {{}, {}}), Grouping::Instrument, {}, LookupTestModeTexts(),
                         instruments)
                .Ok());
    QCOMPARE(instruments.size(), std::size_t{3});
    QCOMPARE(instruments[0].group, std::u16string(u"AL000001"));
    QVERIFY(instruments[0].uncovered > 0 && instruments[0].uncovered < 60);
    QCOMPARE(instruments[1].uncovered, 60);
    GroupCounts all;
    QVERIFY(CountAll(SelectedRecords(*source, {{}, {}}), {}, all).Ok());
    QCOMPARE(all.uncovered, 120 + instruments[0].uncovered);

    auto share = [](std::int64_t part, std::int64_t whole) {
        return QString::number(std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10, 'f', 1) +
               QStringLiteral(" %");
    };
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(WaitCounted(w));
    QTableWidget* table = w.Table(StatisticsWindow::Instruments);
    QCOMPARE(table->columnCount(), 4 + kQaColumns);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Not covered"));
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("AL000001"));
    QCOMPARE(table->item(0, 3)->text(), share(instruments[0].uncovered, 60));
    QCOMPARE(table->item(1, 3)->text(), QStringLiteral("100.0 %"));
    QCOMPARE(table->item(2, 3)->text(), QStringLiteral("100.0 %"));
    QCOMPARE(table->item(3, 0)->text(), QStringLiteral("Whole selection"));
    QCOMPARE(table->item(3, 3)->text(), share(all.uncovered, 180));
    // The share goes out with the table, as a number.
    const StatisticsTable exported = w.TableOf(StatisticsWindow::Instruments);
    QCOMPARE(exported.titles[3], std::u16string(u"Not covered"));
    QVERIFY(exported.rows[0][3].number);
    QCOMPARE(*exported.rows[0][3].number, std::round(1000.0 * static_cast<double>(instruments[0].uncovered) / 60) / 10);

    // The QA columns: the layer's count of each reason, as a share. No
    // operator is on record, so every test has a problem; a test not covered
    // has no calibration before it, one expired, or a date that does not read.
    QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("QA problems"));
    QCOMPARE(table->horizontalHeaderItem(4 + 1 + int(ledger::QaReason::OperatorUnknown))->text(),
             QStringLiteral("operator not on record"));
    auto reasonCount = [](const GroupCounts& g, ledger::QaReason r) { return g.qa.reasons[static_cast<std::size_t>(r)]; };
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        const GroupCounts& g = instruments[i];
        QVERIFY(g.qa.counted);
        QCOMPARE(g.qa.problems, g.tests);
        QCOMPARE(reasonCount(g, ledger::QaReason::OperatorUnknown) + reasonCount(g, ledger::QaReason::DateUnread), g.tests);
        QCOMPARE(reasonCount(g, ledger::QaReason::NoCalibration) + reasonCount(g, ledger::QaReason::CalibrationExpired) +
                     reasonCount(g, ledger::QaReason::DateUnread),
                 g.uncovered);
        const int row = static_cast<int>(i);
        QCOMPARE(table->item(row, 4)->text(), share(g.qa.problems, g.tests));
        for (int r = 0; r < ledger::kQaReasonCount; ++r)
            QCOMPARE(table->item(row, 5 + r)->text(), share(g.qa.reasons[static_cast<std::size_t>(r)], g.tests));
    }
    QVERIFY(reasonCount(instruments[0], ledger::QaReason::NoCalibration) +
                reasonCount(instruments[0], ledger::QaReason::CalibrationExpired) < 60);  // covered in January

    // Per period: the count of each, as the layer counts it.
    Grouping period = Grouping::Day;
    std::vector<GroupCounts> periods;
    QVERIFY(CountByPeriod(SelectedRecords(*source, {{}, {}}), {}, LookupTestModeTexts(), period, periods).Ok());
    QTableWidget* perPeriod = w.Table(StatisticsWindow::Periods);
    const int column = perPeriod->columnCount() - 1 - kQaColumns;
    QCOMPARE(perPeriod->horizontalHeaderItem(column)->text(), QStringLiteral("Not covered"));
    QCOMPARE(perPeriod->rowCount(), static_cast<int>(periods.size()));
    for (int r = 0; r < perPeriod->rowCount(); ++r) {
        const GroupCounts& g = periods[static_cast<std::size_t>(r)];
        QCOMPARE(perPeriod->item(r, column)->text(), QString::number(g.uncovered));
        // Then the QA counts, as counts.
        QCOMPARE(perPeriod->item(r, column + 1)->text(), QString::number(g.qa.problems));
        for (int q = 0; q < ledger::kQaReasonCount; ++q)
            QCOMPARE(perPeriod->item(r, column + 2 + q)->text(), QString::number(g.qa.reasons[static_cast<std::size_t>(q)]));
    }
    QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("%1 not covered by a valid calibration").arg(all.uncovered)),
             qPrintable(w.StatusLine()->text()));
    QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("%1 with QA problems").arg(all.qa.problems)),
             qPrintable(w.StatusLine()->text()));

    // Whole in Polish and German at the window's default size: the column's
    // title and the status line.
    for (const char* language : {"Polish.lang", "German.lang"}) {
        f.folder.UseLanguage(language, f.folder.Read(language));
        StatisticsWindow shown(f.Options());
        shown.show();
        QVERIFY(WaitCounted(shown));
        QTableWidget* groups = shown.Table(StatisticsWindow::Instruments);
        const QString title = QString::fromStdU16String(LookupText(u"ST_NOT_COVERED"));
        QCOMPARE(groups->horizontalHeaderItem(3)->text(), title);
        QVERIFY2(groups->horizontalHeader()->sectionSize(3) > groups->horizontalHeader()->fontMetrics().horizontalAdvance(title),
                 qPrintable(QString::fromLatin1(language) + QStringLiteral(": ") + title));
        const QString total = QString::fromStdU16String(LookupText(u"ST_STATUS_NOT_COVERED")).arg(all.uncovered);
        QLabel* status = shown.StatusLine();
        QVERIFY2(status->text().contains(total), qPrintable(status->text()));
        QVERIFY2(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width(),
                 qPrintable(QString::fromLatin1(language) + QStringLiteral(": ") + status->text()));
    }
}

// The filter bar's "not covered" and date order, used as a person does (keys
// on the shown window), each change counted again: every
// count is the listing's count of the same filter, built here apart from
// the window's, and each change moves the count (so none of them is
// silently dropped). AL000001 is calibrated from 15 January to 14 February
// 2025; sample dates
// run 2 January to 5 March 2025 as day/month, so read as month/day most do
// not read and February holds the tests of the 2nd of each month.
void StatisticsWindowTest::notCoveredAndTheDateOrderNarrowTheCount() {
    Fixture f;
    f.Calibrate(u"AL000001", 20250115, 20250214);
    ArchiveStatus status;
    auto archive = Archive::Open(f.file, OpenMode::ReadOnly, status);
    QVERIFY2(archive, status.message.c_str());
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.Page().all.tests, 180);
    QVERIFY(w.NotCoveredBox()->isEnabled());

    // Keys rather than a click: the bar lays itself out again as the counted
    // instruments widen its list, and a click might land where the box was.
    auto toggleNotCovered = [&] { QTest::keyClick(w.NotCoveredBox(), Qt::Key_Space); };
    auto february = [&] {
        w.FromDate()->setText(QStringLiteral("2025-02-01"));
        w.ToDate()->setText(QStringLiteral("2025-02-28"));
        w.FromBox()->setChecked(true);
        w.ToBox()->setChecked(true);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool notCovered;
        DateOrder order;
        bool inFebruary;
    };
    const Step steps[] = {
        {"not covered", toggleNotCovered, true, DateOrder::DayMonth, false},
        {"month/day", [&] { QTest::keyClick(w.DateOrderBox(), Qt::Key_Down); }, true, DateOrder::MonthDay, false},
        {"not covered off", toggleNotCovered, false, DateOrder::MonthDay, false},
        {"February", february, false, DateOrder::MonthDay, true},
        {"day/month", [&] { QTest::keyClick(w.DateOrderBox(), Qt::Key_Up); }, false, DateOrder::DayMonth, true},
        {"not covered again", toggleNotCovered, true, DateOrder::DayMonth, true},
    };
    std::int64_t before = w.Page().all.tests;
    for (const Step& step : steps) {
        QSignalSpy counted(&w, &StatisticsWindow::counted);
        step.change();
        QVERIFY2(counted.wait(30000), step.what);
        QVERIFY2(!w.Counting(), step.what);
        RecordFilter filter;
        filter.notCovered = step.notCovered;
        filter.dateOrder = step.order;
        if (step.inFebruary) {
            filter.fromDate = 20250201;
            filter.toDate = 20250228;
        }
        std::int64_t listed = -1;
        QVERIFY(archive->Count(filter, listed).Ok());
        QCOMPARE(w.CurrentFilter().notCovered, step.notCovered);
        QCOMPARE(w.CurrentFilter().dateOrder, step.order);
        QVERIFY2(w.Page().all.tests == listed,
                 qPrintable(QStringLiteral("%1: %2 counted, %3 listed").arg(step.what).arg(w.Page().all.tests).arg(listed)));
        QVERIFY2(listed != before, step.what);
        QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("%1 tests").arg(listed)), qPrintable(w.StatusLine()->text()));
        before = listed;
    }
    // The date order is the user's, as the archive window keeps it.
    QCOMPARE(ReadDateOrder(f.settings), DateOrder::DayMonth);
    QTest::keyClick(w.DateOrderBox(), Qt::Key_Down);
    QCOMPARE(ReadDateOrder(f.settings), DateOrder::MonthDay);
    QVERIFY(WaitCounted(w));
}

QTEST_MAIN(StatisticsWindowTest)
#include "statistics_window_test.moc"
