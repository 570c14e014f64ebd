// The Statistics window's glance, charts and report on the offscreen
// platform, over a generated archive: the glance panel's figures against
// the listing's plain counts of the same filters (tests/archive checks the
// glance itself against the records by hand); the quick periods; every
// chart's category labels drawn whole at the window's opening size and
// narrower, its colours the same for a category in every chart, its counts
// on whole steps; the filter bar's refusals and "above"; and the printed
// report as a PDF: its text holds the title, the period, the filter, the
// print date and every glance figure as `quillet-cli archive stats --glance`
// prints them, its charts are drawn as vector graphics, and it stays under
// a megabyte.
#include "app/statistics_window/glance_panel.h"
#include "app/statistics_window/panel_parts.h"
#include "app/statistics_window/statistics_window.h"
#include "archive/archive.h"
#include "settings/user_settings.h"
#include "statistics/glance.h"
#include "tests/app/window_fixture.h"
#include "tools/sample_frames.h"

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QValueAxis>
#include <QtTest>

#include <map>

using namespace quillet;
using namespace quillet::archive;

namespace {

// The three instruments of 60 sample records (2 January to 5 March 2025, a
// record number a day from the 2nd of the month: 1 to 27 in January, 28 to
// 55 in February), AL000001 calibrated from 1 January to 20 February 2025,
// and GP000004's numbers 30 to 40 without 33 and 34 (February); thresholds
// 0.5 mg/L and 0.8; today 20 March 2025. The settings are where quillet-cli
// reads them (XDG_CONFIG_HOME).
class Fixture : public quillet::test::WindowFixture {
public:
    Fixture() : WindowFixture(QUILLET_SOURCE_DIR, "quillet-glance-") {
        AddThreeInstruments(60);
        std::vector<FrameBytes> frames = MakeSampleFrames(11, "GP000004", 30);
        frames.erase(frames.begin() + 3, frames.begin() + 5);  // 33 and 34
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
        std::int64_t download = 0, added = 0;
        if (!archive || !archive->BeginDownload(u"COM2", u"GP000004", download).Ok() ||
            !archive->AddFrames(download, frames, added).Ok())
            qFatal("the test archive cannot be filled");
        archive.reset();
        Calibrate(u"AL000001", 20250101, 20250220);
        std::filesystem::create_directories(settings.parent_path());
        WriteThresholds({*statistics::ParseThreshold(u"0.5 mg/L"), *statistics::ParseThreshold(u"0.8")}, settings);
    }
    StatisticsWindowOptions Options() const {
        StatisticsWindowOptions o;
        o.archiveFile = file;
        o.settingsFile = settings;
        o.today = 20250320;
        return o;
    }
    std::int64_t Count(const RecordFilter& filter) const {
        ArchiveStatus status;
        auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
        std::int64_t n = -1;
        if (!archive || !archive->Count(filter, n).Ok()) qFatal("the test archive cannot be counted");
        return n;
    }

    const std::filesystem::path settings = dir / "config" / "quillet" / "quillet.ini";
};

// Long enough for a count under ThreadSanitizer on a machine other builds
// keep busy (a load of 20 made one take over 30 s); the test's own time
// limit is 300 s.
constexpr int kCountedMs = 120000;

bool WaitCounted(StatisticsWindow& w) {
    QSignalSpy spy(&w, &StatisticsWindow::counted);
    return w.Counting() ? spy.wait(kCountedMs) : true;
}

RecordFilter Between(std::int32_t from, std::int32_t to) {
    RecordFilter f;
    f.fromDate = from;
    f.toDate = to;
    return f;
}

// What the glance panel's table shows: its titles and each row's cells.
std::vector<QStringList> Shown(QTableWidget* table) {
    std::vector<QStringList> rows;
    QStringList titles;
    for (int c = 0; c < table->columnCount(); ++c) titles << table->horizontalHeaderItem(c)->text();
    rows.push_back(titles);
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c) row << table->item(r, c)->text();
        rows.push_back(row);
    }
    return rows;
}

// Every text the chart's scene draws (the axes' labels, the legend, the title).
QStringList SceneTexts(QWidget* picture) {
    QStringList texts;
    auto* view = qobject_cast<QChartView*>(picture);
    if (!view) return texts;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText().remove(QChar(0x200B));
    return texts;
}

constexpr StatisticsWindow::Panel kChartPanels[] = {StatisticsWindow::Periods, StatisticsWindow::Instruments,
                                                    StatisticsWindow::Officers, StatisticsWindow::Departments,
                                                    StatisticsWindow::Readings};

// Each chart's category labels are its categories, whole, in order, every
// n-th from the first; nothing the scene draws is cut short.
void CheckLabelsWhole(StatisticsWindow& w, const char* where) {
    for (StatisticsWindow::Panel panel : kChartPanels) {
        const QString what = QStringLiteral("%1, panel %2").arg(QLatin1String(where)).arg(panel);
        const QStringList categories = ChartCategories(w.Chart(panel));
        const QStringList drawn = DrawnCategoryLabels(w.Chart(panel));
        QVERIFY2(!categories.isEmpty(), qPrintable(what));
        QVERIFY2(!drawn.isEmpty(), qPrintable(what));
        const qsizetype step = drawn.size() > 1 ? categories.indexOf(drawn[1]) : 1;
        QVERIFY2(step >= 1, qPrintable(what));
        for (qsizetype k = 0; k < drawn.size(); ++k)
            QVERIFY2(drawn[k] == categories.value(k * step), qPrintable(what + QStringLiteral(": ") + drawn[k]));
        // Thinned only as far as needed: a drawn label for every few slots.
        QVERIFY2(drawn.size() >= (categories.size() + step - 1) / step, qPrintable(what));
        const QStringList texts = SceneTexts(w.Picture(panel));
        for (const QString& text : texts)
            QVERIFY2(!text.contains(QStringLiteral("...")) && !text.contains(QChar(0x2026)) &&
                         !text.contains(QChar(0x22EE)),
                     qPrintable(what + QStringLiteral(" cut: ") + text));
        for (const QString& label : drawn)
            QVERIFY2(texts.contains(label), qPrintable(what + QStringLiteral(" not drawn: ") + label));
    }
}

// The report's text as pdftotext gives it (keeping the layout of its lines).
QString PdfText(const std::filesystem::path& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QString::fromStdString(pdf.string()),
                                          QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// `quillet-cli archive stats --glance` with `filter`, over the fixture's
// archive and settings: its lines, each split at its tabs.
std::vector<QStringList> CliGlance(const Fixture& f, const QStringList& filter) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((f.dir / "config").string()));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLET_CLI_PATH), QStringList{QStringLiteral("archive"), QStringLiteral("stats"),
                                                          QStringLiteral("--glance"), QStringLiteral("--archive"),
                                                          QString::fromStdString(f.file.string())} +
                                                  filter);
    std::vector<QStringList> lines;
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return lines;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.split(QLatin1Char('\t')));
    return lines;
}

}  // namespace

class StatisticsGlanceTest : public QObject {
    Q_OBJECT
private slots:
    void theGlanceShowsThePlainCountsOfThePeriodAndTheOneBefore();
    void labelsAreWholeAtEverySize();
    void aCategoryHasOneColourInEveryChart();
    void countsStandOnWholeSteps();
    void theFilterBarPicksRefusalsAndReadingsAbove();
    void theReportHoldsTheGlanceAndItsChartsAsText();
};

void StatisticsGlanceTest::theGlanceShowsThePlainCountsOfThePeriodAndTheOneBefore() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitCounted(w));
    // With no dates: the figures alone.
    QCOMPARE(w.Glance()->Table()->columnCount(), 2);
    QCOMPARE(w.Glance()->Table()->item(0, 1)->text(), QString::number(f.Count({})));

    QTest::mouseClick(w.Glance()->QuickButton(statistics::QuickPeriod::LastMonth), Qt::LeftButton);
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.CurrentFilter().fromDate, 20250201);
    QCOMPARE(w.CurrentFilter().toDate, 20250228);
    QVERIFY(w.FromBox()->isChecked() && w.ToBox()->isChecked());

    // Each figure is what the listing counts with the filter's own terms.
    auto figures = [&](const RecordFilter& period) {
        QStringList out;
        out << QString::number(f.Count(period));
        RecordFilter refusals = period;
        refusals.mode = TestMode::Refusal;
        out << QString::number(f.Count(refusals));
        for (const statistics::Threshold& t : ReadThresholds(f.settings)) {
            RecordFilter above = period;
            above.above = t;
            out << QString::number(f.Count(above));
        }
        RecordFilter uncovered = period;
        uncovered.notCovered = true;
        out << QString::number(f.Count(uncovered));
        return out;
    };
    const QStringList february = figures(Between(20250201, 20250228));
    const QStringList january = figures(Between(20250101, 20250131));
    // By the ledger: in February AL000001's certificate ran out on the 20th,
    // and no other instrument has one; on 31 January it had 20 days left.
    // By the numbers: GP000004 lacks 33 and 34 between its 30 and 40.
    const QStringList dueAndMissing[] = {{QStringLiteral("4"), QStringLiteral("2")},
                                         {QStringLiteral("2"), QStringLiteral("0")}};
    const std::vector<QStringList> shown = Shown(w.Glance()->Table());
    QCOMPARE(shown[0], (QStringList{QStringLiteral("Figure"), QStringLiteral("2025-02-01 to 2025-02-28"),
                                    QStringLiteral("2025-01-01 to 2025-01-31"), QStringLiteral("Change")}));
    const QStringList names = {QStringLiteral("Tests"),          QStringLiteral("Refusals"),
                               QStringLiteral("Above 0.5 mg/L"), QStringLiteral("Above 0.8"),
                               QStringLiteral("Not covered"),    QStringLiteral("Instruments due or expired"),
                               QStringLiteral("Record numbers missing")};
    QCOMPARE(shown.size(), std::size_t{8});
    for (qsizetype r = 0; r < names.size(); ++r) {
        const QString now = r < 5 ? february[r] : dueAndMissing[0][r - 5];
        const QString before = r < 5 ? january[r] : dueAndMissing[1][r - 5];
        const QString change =
            QString::fromStdU16String(statistics::ChangeText(now.toLongLong(), before.toLongLong()));
        QCOMPARE(shown[static_cast<std::size_t>(r + 1)], (QStringList{names[r], now, before, change}));
    }
    QVERIFY(february[0].toInt() > 0 && january[0].toInt() > 0 && february[1].toInt() > 0);

    // This year: 2024 before it holds no test.
    QTest::mouseClick(w.Glance()->QuickButton(statistics::QuickPeriod::ThisYear), Qt::LeftButton);
    QVERIFY(WaitCounted(w));
    QCOMPARE(w.CurrentFilter().fromDate, 20250101);
    QCOMPARE(w.CurrentFilter().toDate, 20251231);
    const std::vector<QStringList> year = Shown(w.Glance()->Table());
    QCOMPARE(year[0][2], QStringLiteral("2024-01-01 to 2024-12-31"));
    QCOMPARE(year[1][1], QString::number(f.Count(Between(20250101, 20251231))));
    QCOMPARE(year[1][2], QStringLiteral("0"));
}

void StatisticsGlanceTest::labelsAreWholeAtEverySize() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitCounted(w));
    QTest::qWait(50);  // the charts lay their labels out on the events of their layout
    CheckLabelsWhole(w, "weeks, opening size");
    QVERIFY(DrawnCategoryLabels(w.Chart(StatisticsWindow::Officers)).size() == 20);  // every officer named
    // Narrower: fewer labels, none cut.
    w.resize(760, 900);
    QTest::qWait(200);
    CheckLabelsWhole(w, "weeks, narrow");
    // Days of a month, then months of years.
    QTest::mouseClick(w.Glance()->QuickButton(statistics::QuickPeriod::LastMonth), Qt::LeftButton);
    QVERIFY(WaitCounted(w));
    QTest::qWait(200);
    QCOMPARE(w.Page().period, statistics::Grouping::Day);
    CheckLabelsWhole(w, "days, narrow");
    w.resize(1200, 900);
    QTest::qWait(200);
    CheckLabelsWhole(w, "days, opening size");
}

void StatisticsGlanceTest::aCategoryHasOneColourInEveryChart() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(WaitCounted(w));
    const TestModeTexts modes = LookupListingModeTexts();
    // Each set's colour by what it counts: the refusals are the third mode
    // of the periods and a set of their own in each group chart.
    std::map<QString, QSet<QRgb>> colours;
    for (StatisticsWindow::Panel panel : kChartPanels)
        for (QAbstractSeries* s : w.Chart(panel)->series())
            if (auto* bars = qobject_cast<QAbstractBarSeries*>(s)) {
                // Bars side by side differ also in their fill, not by colour alone.
                QSet<int> fills;
                for (QBarSet* set : bars->barSets()) {
                    const QString name = set->label() == QString::fromStdU16String(modes.other)
                                             ? QStringLiteral("Refusals")
                                             : set->label();
                    colours[name].insert(set->color().rgb());
                    fills.insert(static_cast<int>(set->brush().style()));
                    if (name == QStringLiteral("Refusals")) QCOMPARE(set->brush().style(), Qt::BDiagPattern);
                }
                QCOMPARE(static_cast<qsizetype>(fills.size()), bars->barSets().size());
            }
    const QStringList expected = {QString::fromStdU16String(modes.mode0), QString::fromStdU16String(modes.mode1),
                                  QStringLiteral("Refusals"), QStringLiteral("Other tests"), QStringLiteral("Tests")};
    QCOMPARE(static_cast<qsizetype>(colours.size()), expected.size());
    QSet<QRgb> all;
    for (const QString& name : expected) {
        QVERIFY2(colours.count(name), qPrintable(name));
        QVERIFY2(colours[name].size() == 1, qPrintable(name + QStringLiteral(" has several colours")));
        all.unite(colours[name]);
    }
    QCOMPARE(all.size(), expected.size());  // and no two categories share one
    // The thresholds' lines differ from each other and from every bar.
    QList<QPen> pens;
    for (QAbstractSeries* s : w.Chart(StatisticsWindow::Readings)->series())
        if (auto* line = qobject_cast<QLineSeries*>(s)) pens << line->pen();
    QCOMPARE(pens.size(), 2);
    QVERIFY(pens[0].color() != pens[1].color());
    QVERIFY(pens[0].style() != pens[1].style());
    for (const QPen& pen : pens) QVERIFY(!all.contains(pen.color().rgb()));
}

void StatisticsGlanceTest::countsStandOnWholeSteps() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(WaitCounted(w));
    // One test: the axis reads 0 and 1, each once.
    RecordFilter one;
    one.search = u"GP000004";
    one.fromDate = 20250203;
    one.toDate = 20250203;
    QCOMPARE(f.Count(one), 1);
    w.SetFilter(one);
    QVERIFY(WaitCounted(w));
    QTest::qWait(50);
    for (StatisticsWindow::Panel panel : kChartPanels) {
        QStringList numbers;
        for (const QString& text : SceneTexts(w.Picture(panel))) {
            bool whole = false;
            text.toInt(&whole);
            if (whole) numbers << text;
            // No count axis shows a fraction.
            QVERIFY2(!QRegularExpression(QStringLiteral("^\\d+\\.\\d+$")).match(text).hasMatch() ||
                         panel == StatisticsWindow::Readings,
                     qPrintable(text));
        }
        if (panel == StatisticsWindow::Readings) continue;  // its categories are readings
        QVERIFY2(numbers.count(QStringLiteral("0")) == 1 && numbers.count(QStringLiteral("1")) == 1,
                 qPrintable(QStringLiteral("panel %1: %2").arg(panel).arg(numbers.join(QLatin1Char(' ')))));
    }
    // Many: whole steps up to past the largest.
    w.SetFilter({});
    QVERIFY(WaitCounted(w));
    for (QAbstractAxis* a : w.Chart(StatisticsWindow::Periods)->axes(Qt::Vertical)) {
        auto* counts = qobject_cast<QValueAxis*>(a);
        QVERIFY(counts);
        QCOMPARE(counts->min(), 0.0);
        QVERIFY(counts->tickInterval() >= 1 && counts->tickInterval() == std::floor(counts->tickInterval()));
        QCOMPARE(std::fmod(counts->max(), counts->tickInterval()), 0.0);
    }
}

void StatisticsGlanceTest::theFilterBarPicksRefusalsAndReadingsAbove() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitCounted(w));
    // "Above" offers the thresholds set; the mode list ends with the refusals.
    QComboBox* above = w.Filters()->AboveBox();
    QCOMPARE(above->count(), 3);
    QCOMPARE(above->itemText(1), QStringLiteral("0.5 mg/L"));
    QCOMPARE(w.ModeBox()->itemText(3), QStringLiteral("Refusal"));

    QSignalSpy counted(&w, &StatisticsWindow::counted);
    w.ModeBox()->setFocus();
    QTest::keyClick(w.ModeBox(), Qt::Key_End);
    QVERIFY(counted.wait(kCountedMs));
    RecordFilter refusals;
    refusals.mode = TestMode::Refusal;
    QCOMPARE(w.CurrentFilter().mode, TestMode::Refusal);
    QCOMPARE(w.Page().all.tests, f.Count(refusals));
    QCOMPARE(w.Page().all.modes[2], w.Page().all.tests);

    counted.clear();
    above->lineEdit()->setFocus();
    QTest::keyClicks(above->lineEdit(), QStringLiteral("0,6"));
    QVERIFY(counted.wait(kCountedMs));
    refusals.above = *statistics::ParseThreshold(u"0,6");
    QCOMPARE(w.Page().all.tests, f.Count(refusals));
    RecordFilter everyRefusal;
    everyRefusal.mode = TestMode::Refusal;
    QVERIFY(w.Page().all.tests > 0 && w.Page().all.tests < f.Count(everyRefusal));

    // A threshold that does not read: said, and nothing counted.
    counted.clear();
    above->lineEdit()->selectAll();
    QTest::keyClicks(above->lineEdit(), QStringLiteral("many"));
    QTest::qWait(4 * kFilterDelayMs);
    QCOMPARE(counted.count(), 0);
    QVERIFY2(w.StatusLine()->text().contains(QStringLiteral("\"many\" is not a number")),
             qPrintable(w.StatusLine()->text()));
    QCOMPARE(w.Page().all.tests, f.Count(refusals));
}

void StatisticsGlanceTest::theReportHoldsTheGlanceAndItsChartsAsText() {
    Fixture f;
    StatisticsWindow w(f.Options());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitCounted(w));
    struct Case {
        const char* what;
        std::function<void()> choose;
        QStringList cli;  // the same filter for quillet-cli
        QString title, filter;
    };
    const Case cases[] = {
        {"last month, every test",
         [&] { QTest::mouseClick(w.Glance()->QuickButton(statistics::QuickPeriod::LastMonth), Qt::LeftButton); },
         {QStringLiteral("--from"), QStringLiteral("2025-02-01"), QStringLiteral("--to"), QStringLiteral("2025-02-28")},
         QStringLiteral("Monthly report"), QStringLiteral("Filter: every test")},
        {"forty days of one instrument's readings above 0.5 mg/L",
         [&] {
             RecordFilter r = Between(20250110, 20250218);
             r.instruments = {u"AL000001"};
             r.above = *statistics::ParseThreshold(u"0.5 mg/L");
             w.SetFilter(r);
         },
         {QStringLiteral("--from"), QStringLiteral("2025-01-10"), QStringLiteral("--to"), QStringLiteral("2025-02-18"),
          QStringLiteral("--instrument"), QStringLiteral("AL000001"), QStringLiteral("--above"),
          QStringLiteral("0.5 mg/L")},
         QStringLiteral("Statistics report"), QStringLiteral("Filter: Instrument AL000001; Above 0.5 mg/L")},
    };
    // Every report first, then the programs that read them: under
    // ThreadSanitizer a process that has forked runs the windows after it
    // many times slower.
    std::vector<std::filesystem::path> pdfs;
    for (const Case& c : cases) {
        c.choose();
        QVERIFY2(WaitCounted(w), c.what);
        pdfs.push_back(f.dir / ("report-" + std::to_string(pdfs.size()) + ".pdf"));
        QElapsedTimer timer;
        timer.start();
        const SaveStatus saved = w.SaveReport(pdfs.back());
        const qint64 ms = timer.elapsed();
        QVERIFY2(saved.Ok(), saved.message.c_str());
        const auto bytes = std::filesystem::file_size(pdfs.back());
        qInfo("%s: the report took %lld ms, %llu bytes", c.what, static_cast<long long>(ms),
              static_cast<unsigned long long>(bytes));
        QVERIFY2(bytes < 1'000'000, c.what);
    }
    // Refused by the rules for saving: a read-only file stays as it was.
    const auto locked = f.dir / "locked.pdf";
    std::ofstream(locked) << "keep";
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read);
    const SaveStatus refused = w.SaveReport(locked);
    QVERIFY(!refused.Ok());
    QCOMPARE(test::FileBytes(locked), std::string("keep"));

    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::filesystem::path& pdf = pdfs[k];
        const QString text = PdfText(pdf);
        if (text.isEmpty()) QSKIP("pdftotext (poppler-utils) is not installed");
        QVERIFY2(text.contains(c.title), c.what);
        const std::vector<QStringList> cli = CliGlance(f, c.cli);
        QVERIFY2(cli.size() == 8, c.what);
        QVERIFY2(text.contains(QStringLiteral("Period: ") + cli[0][1]), qPrintable(cli[0].join(QLatin1Char('|'))));
        QVERIFY2(text.contains(QStringLiteral("Compared with: ") + cli[0][2]), c.what);
        QVERIFY2(text.contains(c.filter), qPrintable(text.left(600)));
        QVERIFY2(text.contains(QStringLiteral("Printed: ") + QDate::currentDate().toString(Qt::ISODate)), c.what);
        // Every figure's line as the command line prints it: its name, then
        // its cells in order.
        for (std::size_t line = 1; line < cli.size(); ++line) {
            QString pattern = QRegularExpression::escape(cli[line][0]);
            for (qsizetype cell = 1; cell < cli[line].size(); ++cell)
                pattern += QStringLiteral("\\s+") + QRegularExpression::escape(cli[line][cell]);
            QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(cli[line].join(QLatin1Char('|'))));
        }
        // The panels follow, their charts' texts as text: titles, labels.
        for (const char* title : {"Tests per day", "Readings", "Tests per instrument", "Tests per officer",
                                  "Tests by hour and weekday"})
            QVERIFY2(text.contains(QLatin1String(title)), title);
        QVERIFY(text.contains(QStringLiteral("AL000001")));
        // No picture in it: every chart is drawn.
        QProcess images;
        images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QString::fromStdString(pdf.string())});
        QVERIFY(images.waitForFinished(30000));
        const QStringList listed =
            QString::fromUtf8(images.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(listed.size() <= 2, qPrintable(listed.join(QLatin1Char('\n'))));  // the titles of the list alone
    }
}

QTEST_MAIN(StatisticsGlanceTest)
#include "statistics_glance_test.moc"
