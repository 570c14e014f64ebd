/*
 * Runs the Statistics window: turns the filter into a selection, has it counted and draws the
 * results a part at a time. ApplyFilterNow() starts a count; OnPart() marks arriving parts in
 * m_pending, and a timer has ShowNextPart() draw one per tick, so the window stays responsive.
 * counted() goes out once the count has finished and no part is waiting. Printing the report works
 * in the same manner: OnPrintReport() prepares a job, PrintNextPiece() draws a piece between
 * events and FinishPrint() closes it. Report() fills separate charts and tables off the screen
 * from the same counts.
 */
#include "app/statistics_window/statistics_window.h"

#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/scrolled_body.h"
#include "app/common/job_progress.h"
#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "app/statistics_window/chart_output.h"
#include "app/statistics_window/glance_panel.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/statistics_window/panel_parts.h"
#include "app/statistics_window/statistics_dialogs.h"
#include "app/statistics_window/statistics_panels.h"
#include "app/statistics_window/statistics_report.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <system_error>

namespace quillet {
namespace {

std::u16string U(const QString& text) { return text.toStdU16String(); }

// Where each panel stands on the page, below the glance (row, column): the
// panels of lying bars, which are tall, side by side.
struct Place {
    int row, column;
};
// Indexed by Panel, as kPanelNames is, so both lists must keep that enum's order. Row 0 belongs to
// the glance, which spans both columns.
constexpr Place kPlaces[] = {
    {1, 0},  // Periods
    {2, 0},  // Instruments
    {2, 1},  // Officers
    {3, 0},  // Departments
    {1, 1},  // Readings
    {3, 1},  // Hours
};

// The panels' object names, for the accessibility tools and the tests.
constexpr const char* kPanelNames[] = {"periods", "instruments", "officers", "departments", "readings", "hours"};

// The height a chart of lying bars needs for the largest groups' names to
// be drawn, one a row (panel_parts.h lays them out).
int GroupChartHeight(const QFont& font) {
    // With a font 16 pixels high each of the 20 rows takes 32, which makes 640, and the 110 for
    // the rest of the chart brings it to 750.
    return static_cast<int>(kTopGroups) * (QFontMetrics(font).height() + 16) + 110;
}

// The size the report draws each chart at: as wide as a window's panel is
// on a large screen, so that its labels lie as they would there.
constexpr QSize kReportChart{1000, 440};

// A date as one number, 31 January 2026 as 20260131: such numbers compare in date order and come
// apart again with / and %.
std::int32_t DayOf(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

}  // namespace

StatisticsWindow* OpenStatisticsWindow(StatisticsWindowOptions options, QWidget* parent) {
    auto* window = new StatisticsWindow(std::move(options), parent);
    // The window deletes itself when closed, so the pointer returned is good only until then.
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->show();
    return window;
}

StatisticsWindow::StatisticsWindow(StatisticsWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), m_options(std::move(options)) {
    // File and settings are read before any widget is built, because BuildControls() and the first
    // count use them.
    m_file = m_options.archiveFile.empty() ? archive::DefaultArchivePath() : m_options.archiveFile;
    m_order = ReadDateOrder(m_options.settingsFile);
    m_quality = ReadQualitySettings(m_options.settingsFile);
    m_thresholds = ReadThresholds(m_options.settingsFile);
    // A factory given in the options takes the place of the one that reads m_file.
    archive::TallySourceFactory factory =
        m_options.factory ? m_options.factory : archive::LocalTallySourceFactory(m_file);
    m_counter = new StatisticsCounter(std::move(factory), this);
    connect(m_counter, &StatisticsCounter::partCounted, this, &StatisticsWindow::OnPart);
    connect(m_counter, &StatisticsCounter::failed, this, [this](const QString& message) {
        // The text stays in the status line until the next count clears it or another message
        // replaces it.
        m_message = message;
        UpdateStatus();
    });
    connect(m_counter, &StatisticsCounter::finished, this, [this] {
        UpdateStatus();
        // The count can finish while parts still wait for the timer. counted() is then left to
        // ShowNextPart(), so that whoever receives it finds every part drawn; with nothing waiting
        // it goes out at once.
        if (std::find(m_pending.begin(), m_pending.end(), true) != m_pending.end()) m_countFinished = true;
        else emit counted();
    });
    // A timer, not a queued call, and not one of no interval (which may fire
    // again before anything else is looked at): the window's own events
    // (painting the part shown last, a key, a timer) come between two parts.
    m_showTimer = new QTimer(this);
    // Single shot: ShowNextPart() starts it again itself while parts are waiting, so an idle
    // window has no timer running.
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(1);
    m_showTimer->setTimerType(Qt::PreciseTimer);
    connect(m_showTimer, &QTimer::timeout, this, &StatisticsWindow::ShowNextPart);
    // The order matters: the thresholds go into a filter bar that must exist, and Relabel() writes
    // to the widgets and asks m_counter, so it follows both.
    BuildControls();
    m_filters->SetThresholds(m_thresholds);
    Relabel();
    KeepWindowPlace(this, "Statistics", QSize(1200, 900), m_options.settingsFile);
    // Either branch starts the first count exactly once, since SetFilter() ends in
    // ApplyFilterNow().
    if (m_options.filter) SetFilter(*m_options.filter);
    else ApplyFilterNow();
}

// A report on its way to the printer: what it shows, the charts drawn for
// it, and the painter that has drawn so far. The painter goes first, the
// contents it draws and the widgets they draw from after it.
struct StatisticsWindow::ReportPrint {
    std::unique_ptr<QPrinter> printer;
    std::vector<std::unique_ptr<QWidget>> keep;
    ReportContents contents;
    std::unique_ptr<StatisticsReportPainter> painter;
    QString file;  // the PDF file printed to; empty for a printer
    bool cancelled = false;
};

// Defaulted here, where ReportPrint is a complete type, as the unique_ptr holding a print job
// needs to delete it.
StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::BuildControls() {
    auto* layout = new QVBoxLayout(ScrolledBody(this));  // scrolls where the screen is too small
    auto* bar = new QHBoxLayout;
    m_station = new StationChoice(m_options.stations, this);
    m_station->setVisible(m_options.central);
    m_filters = new ArchiveFilterBar(false, this);  // one archive: no source switch
    m_filters->AllowNotCovered(!m_options.central);  // the central archive keeps no ledgers to filter by
    m_filters->AllowQa(!m_options.central);
    m_filters->ShowDateOrder(m_order);
    m_thresholdsButton = new QPushButton(this);
    m_thresholdsButton->setObjectName(QStringLiteral("thresholds"));
    bar->addWidget(m_station, 0, Qt::AlignTop);
    bar->addWidget(m_filters, 1);
    bar->addWidget(m_thresholdsButton, 0, Qt::AlignTop);
    layout->addLayout(bar);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("statisticsPage"));
    auto* grid = new QGridLayout(page);
    m_glance = new GlancePanel(page);
    grid->addWidget(m_glance, 0, 0, 1, 2);
    // Each panel gets its picture first; BuildPanel() then adds it to the panel's tabs, which take
    // ownership, so the pictures are made without a parent.
    for (int p = 0; p < PanelCount; ++p) {
        QWidget* picture = nullptr;
        if (p == Hours) {
            // No QChartView is made for this panel, so m_views[Hours] is not set here; Picture()
            // and Chart() allow for that.
            m_heatMap = new HeatMapView;
            m_heatMap->setObjectName(QStringLiteral("hoursHeatMap"));
            m_heatMap->setMinimumHeight(300);
            picture = m_heatMap;
        } else {
            m_views[p] = new QChartView;
            m_views[p]->setObjectName(QString::fromLatin1(kPanelNames[p]) + QStringLiteral("Chart"));
            m_views[p]->setRenderHint(QPainter::Antialiasing);
            const bool lying = p == Instruments || p == Officers || p == Departments;
            // The charts of lying bars need a row for each of the largest groups, so their height
            // follows the font; the others get a fixed minimum.
            m_views[p]->setMinimumHeight(lying ? GroupChartHeight(font()) : 320);
            picture = m_views[p];
        }
        grid->addWidget(BuildPanel(static_cast<Panel>(p), picture), kPlaces[p].row, kPlaces[p].column);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("statisticsPageArea"));
    m_scroll->setWidget(page);
    m_scroll->setWidgetResizable(true);
    layout->addWidget(m_scroll, 1);

    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statisticsStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_report = new QPushButton(this);
    m_report->setObjectName(QStringLiteral("printReport"));
    m_printProgress = new JobProgress(this, QStringLiteral("reportProgress"));
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_report);
    layout->addLayout(bottom);

    // Connected last because m_unit, m_tabs and the buttons come into being in BuildPanel(),
    // called in the loop above.
    connect(m_filters, &ArchiveFilterBar::filterChanged, this, &StatisticsWindow::ApplyFilterNow);
    connect(m_filters, &ArchiveFilterBar::dateFaultChanged, this, &StatisticsWindow::UpdateStatus);
    connect(m_filters, &ArchiveFilterBar::dateOrderChosen, this, &StatisticsWindow::SetDateOrder);
    connect(m_station, &StationChoice::chosen, this, [this] {
        // While the filter bar reports a fault, a new station starts no count; the next
        // ApplyFilterNow() reads the station in any case.
        if (m_filters->Fault().isEmpty()) ApplyFilterNow();
    });
    connect(m_thresholdsButton, &QPushButton::clicked, this, &StatisticsWindow::OnThresholds);
    connect(m_report, &QPushButton::clicked, this, &StatisticsWindow::OnPrintReport);
    // activated comes from the user's choice alone. A signal for every change of index would also
    // fire while ShowReadings() clears and refills this list, and call it again from inside
    // itself.
    connect(m_unit, &QComboBox::activated, this, [this] { ShowReadings(); });
    connect(m_glance, &GlancePanel::quickPeriodChosen, this, &StatisticsWindow::SetQuickPeriod);
    // The wheel over a panel's tab bar or the unit's list scrolls the page.
    for (QTabWidget* tabs : m_tabs) tabs->tabBar()->installEventFilter(this);
    m_unit->installEventFilter(this);
}

bool StatisticsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && watched != m_scroll->viewport()) {
        // A list with the keyboard's focus still takes its own wheel, as a
        // person who clicked into it expects.
        if (auto* box = qobject_cast<QComboBox*>(watched); box && box->hasFocus()) return false;
        // Sent straight to the page's scroll bar and then swallowed: passed on as well, the same
        // turn of the wheel could switch the tab or the unit.
        QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Builds one panel, a heading over two tabs over three buttons, and stores its widgets under the
// panel's index. The box has no parent yet; the caller's grid takes it over.
QWidget* StatisticsWindow::BuildPanel(Panel panel, QWidget* picture) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    box->setObjectName(QString::fromLatin1(kPanelNames[panel]) + QStringLiteral("Panel"));
    auto* head = new QHBoxLayout;
    m_titles[panel] = new QLabel;
    m_titles[panel]->setObjectName(QString::fromLatin1(kPanelNames[panel]) + QStringLiteral("Title"));
    QFont bold = m_titles[panel]->font();
    bold.setBold(true);
    m_titles[panel]->setFont(bold);
    head->addWidget(m_titles[panel], 1);
    // The unit's list and the note beside it exist on the Readings panel alone, which is why
    // m_unit and m_notNumbers are single members and not arrays.
    if (panel == Readings) {
        m_unit = new QComboBox;
        m_unit->setObjectName(QStringLiteral("readingsUnit"));
        m_notNumbers = new QLabel;
        m_notNumbers->setObjectName(QStringLiteral("readingsNotNumbers"));
        head->addWidget(m_notNumbers);
        head->addWidget(m_unit);
    }
    layout->addLayout(head);
    m_tabs[panel] = new QTabWidget;
    m_tabs[panel]->setObjectName(QString::fromLatin1(kPanelNames[panel]) + QStringLiteral("Tabs"));
    m_tables[panel] = new QTableWidget;
    m_tables[panel]->setObjectName(QString::fromLatin1(kPanelNames[panel]) + QStringLiteral("Table"));
    m_tables[panel]->verticalHeader()->setVisible(false);
    m_tables[panel]->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab goes on to the next control, as everywhere else; the arrows move between cells.
    m_tables[panel]->setTabKeyNavigation(false);
    // The picture is tab 0 and the table tab 1; Relabel() sets their texts by these numbers, so
    // they stay empty here.
    m_tabs[panel]->addTab(picture, QString());
    m_tabs[panel]->addTab(m_tables[panel], QString());
    layout->addWidget(m_tabs[panel], 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Save, print, export: the connections below and the keys in Relabel() rely on this same
    // order.
    constexpr const char* kButtonNames[] = {"SaveChart", "PrintChart", "ExportTable"};
    for (std::size_t b = 0; b < 3; ++b) {
        m_buttons[panel][b] = new QPushButton;
        m_buttons[panel][b]->setObjectName(QString::fromLatin1(kPanelNames[panel]) + QString::fromLatin1(kButtonNames[b]));
        buttons->addWidget(m_buttons[panel][b]);
    }
    connect(m_buttons[panel][0], &QPushButton::clicked, this, [this, panel] { OnSaveChart(panel); });
    connect(m_buttons[panel][1], &QPushButton::clicked, this, [this, panel] { OnPrintChart(panel); });
    connect(m_buttons[panel][2], &QPushButton::clicked, this, [this, panel] { OnExportTable(panel); });
    layout->addLayout(buttons);
    return box;
}

// Puts every text in the language in force, then draws again the parts already counted, since
// their charts and tables carry texts too. No new count is needed. It can be run repeatedly, and
// the constructor uses it for the first labels.
void StatisticsWindow::Relabel() {
    setWindowTitle(UiText(u"ST_Title") + (m_options.central ? QStringLiteral(" - ") + UiText(u"AW_SOURCE_CENTRAL") : QString()));
    m_station->Relabel();
    m_filters->Relabel();
    // Offers the known instruments again once the bar has been relabelled, so that they stay in
    // its list.
    m_filters->SetInstruments(m_instruments);
    m_thresholdsButton->setText(UiText(u"ST_THRESHOLDS"));
    m_thresholdsButton->setAccessibleName(UiText(u"ST_THRESHOLDS"));
    m_report->setText(UiText(u"ST_REPORT"));
    m_report->setAccessibleName(UiText(u"ST_REPORT"));
    m_status->setAccessibleName(UiText(u"ST_Title"));
    m_unit->setAccessibleName(UiText(u"ST_VALUE"));
    m_glance->Relabel();

    for (int p = 0; p < PanelCount; ++p) {
        const QString title = PanelTitle(static_cast<Panel>(p));
        m_titles[p]->setText(title);
        m_tables[p]->setAccessibleName(title);
        m_tabs[p]->setTabText(0, UiText(u"ST_CHART"));
        m_tabs[p]->setTabText(1, UiText(u"ST_TABLE"));
        m_tabs[p]->setAccessibleName(title);
        m_tables[p]->setAccessibleName(title + QStringLiteral(": ") + UiText(u"ST_TABLE"));
        Picture(static_cast<Panel>(p))->setAccessibleName(title + QStringLiteral(": ") + UiText(u"ST_CHART"));
        const char16_t* keys[] = {u"ST_SAVE_CHART", u"ST_PRINT_CHART", u"ST_EXPORT_TABLE"};
        for (std::size_t b = 0; b < 3; ++b) {
            m_buttons[p][b]->setText(UiText(keys[b]));
            m_buttons[p][b]->setAccessibleName(UiText(keys[b]) + QStringLiteral(" ") + title);
        }
    }
    // The weekday names come as one text with commas between them, and are set before ShowPart()
    // draws the heat map again.
    m_heatMap->SetWeekdayNames(UiText(u"ST_WEEKDAYS").split(QLatin1Char(',')));
    // The charts name the modes and groups in the language in force.
    for (int part = 0; part < StatisticsPage::PartCount; ++part)
        if (Page().ready[static_cast<std::size_t>(part)]) ShowPart(part);
    // The glance is no part of the page's ready flags, so it is asked for separately.
    if (m_counter->GlanceReady()) ShowPart(kGlancePart);
    UpdateStatus();
    // Comes after all the setText() calls, which would overwrite anything added to the labels
    // earlier.
    AssignMnemonics(this);
    FrameKeyboardFocus(this);
}

QString StatisticsWindow::PanelTitle(Panel panel) const {
    switch (panel) {
        case Periods:
            // The period's grouping is known only once that part is counted; until then the title
            // says per month, and ShowPeriods() sets it anew.
            if (!Page().ready[StatisticsPage::Period]) return UiText(u"ST_PER_MONTH");
            switch (Page().period) {
                case statistics::Grouping::Day: return UiText(u"ST_PER_DAY");
                case statistics::Grouping::Week: return UiText(u"ST_PER_WEEK");
                default: return UiText(u"ST_PER_MONTH");
            }
        case Instruments: return UiText(u"ST_INSTRUMENTS");
        case Officers: return UiText(u"ST_OFFICERS");
        case Departments: return UiText(u"ST_DEPARTMENTS");
        case Readings: return UiText(u"ST_READINGS");
        case Hours: return UiText(u"ST_HOURS");
        // Listed so that the switch names every value of the enum; it falls through to the empty
        // title.
        case PanelCount: break;
    }
    return {};
}

archive::RecordFilter StatisticsWindow::CurrentFilter() const {
    archive::RecordFilter filter = m_filters->Filter(m_order);
    // The quality settings come from the settings file and not from the bar's controls, so they
    // are added to each filter here.
    filter.quality = m_quality;
    return filter;
}

void StatisticsWindow::SetFilter(const archive::RecordFilter& filter) {
    // The instrument asked for stays offered, also after a change of language.
    for (const std::u16string& id : filter.instruments)
        if (!m_instruments.contains(ToQString(id))) m_instruments << ToQString(id);
    // The instruments are offered before the filter is set, so that the bar already lists the ones
    // the filter asks for.
    m_filters->SetInstruments(m_instruments);
    m_filters->SetFilter(filter);
    // Must precede ApplyFilterNow(), whose CurrentFilter() reads the controls by m_order.
    m_order = filter.dateOrder;
    m_filters->ShowDateOrder(m_order);
    ApplyFilterNow();
}

void StatisticsWindow::SetDateOrder(calendar::DateOrder order) {
    m_order = order;
    m_filters->ShowDateOrder(order);
    // The argument is evaluated first, so the order is saved before the new count starts; a failed
    // save does not stop the count.
    CountAgainAfterSaving(WriteDateOrder(order, m_options.settingsFile));
}

void StatisticsWindow::CountAgainAfterSaving(const std::string& error) {
    // Counts before it sets the message, because ApplyFilterNow() clears m_message and would wipe
    // out the error just reported.
    ApplyFilterNow();
    if (error.empty()) return;
    m_message = QString::fromStdString(error);
    UpdateStatus();
}

void StatisticsWindow::ApplyFilterNow() {
    // This count reads the controls as they stand now, so a change or choice still waiting there
    // is already included and need not start a second count.
    m_filters->DropPendingChange();
    m_station->DropPendingChoice();
    m_message.clear();
    // Parts of the selection before are not shown any more.
    m_pending.fill(false);
    // Left over from an earlier selection, this flag would make ShowNextPart() emit counted()
    // after the new selection's first part.
    m_countFinished = false;
    // The old figures go at once, while the charts stay as they are until their new part arrives.
    m_glance->Clear(m_thresholds);
    StatisticsSelection selection;
    selection.filter.records = CurrentFilter();
    // The station narrows the selection only for the central archive; otherwise it keeps its
    // default.
    if (m_options.central) selection.filter.station = m_station->Station();
    selection.thresholds = m_thresholds;
    selection.modes = LookupListingModeTexts();
    selection.today = Today();
    selection.dueDays = ReadCalibrationDueDays(m_options.settingsFile);
    m_counter->Count(std::move(selection));
    UpdateStatus();
}

void StatisticsWindow::SetThresholds(const std::vector<statistics::Threshold>& thresholds) {
    // A list longer than kMaxThresholds loses its tail; the first ones are kept in their order.
    // The shortened list is what gets shown, saved and counted.
    const std::size_t kept = std::min(thresholds.size(), statistics::kMaxThresholds);
    m_thresholds.assign(thresholds.begin(), thresholds.begin() + static_cast<std::ptrdiff_t>(kept));
    m_filters->SetThresholds(m_thresholds);
    CountAgainAfterSaving(WriteThresholds(m_thresholds, m_options.settingsFile));
}

void StatisticsWindow::OnThresholds() {
    // A cancelled dialog returns no value, and then nothing is saved or counted again.
    if (const auto chosen = AskForThresholds(this, m_thresholds)) SetThresholds(*chosen);
}

void StatisticsWindow::OnPart(int part) {
    // The number indexes m_pending, so one outside the counted parts is dropped.
    if (part < 0 || part >= kCountedParts) return;
    // Marks the part without drawing it. A part reported twice before its turn is drawn once, from
    // the counts as they are by then.
    m_pending[static_cast<std::size_t>(part)] = true;
    if (!m_showTimer->isActive()) m_showTimer->start();
}

void StatisticsWindow::ShowNextPart() {
    // Takes the lowest waiting number, not the oldest arrival. With parts 0 and 2 waiting, this
    // tick shows 0 and starts the timer, the next shows 2 and, if the count has finished, emits
    // counted().
    const auto next = std::find(m_pending.begin(), m_pending.end(), true);
    if (next != m_pending.end()) {
        *next = false;
        ShowPart(static_cast<int>(next - m_pending.begin()));
    }
    if (std::find(m_pending.begin(), m_pending.end(), true) != m_pending.end()) {
        m_showTimer->start();
    } else if (m_countFinished) {
        // Cleared before the signal, so that a receiver which starts a new count from it finds no
        // leftover state.
        m_countFinished = false;
        UpdateStatus();  // no longer counting
        emit counted();
    }
}

// Maps the counter's part numbers to the window's panels. The part for the whole selection has no
// panel and ends in the default case; its totals reach the user through UpdateStatus() below.
void StatisticsWindow::ShowPart(int part) {
    switch (part) {
        case StatisticsPage::Period: ShowPeriods(); break;
        case StatisticsPage::Instruments: ShowGroups(Instruments); break;
        case StatisticsPage::Officers: ShowGroups(Officers); break;
        case StatisticsPage::Departments: ShowGroups(Departments); break;
        case StatisticsPage::Readings: ShowReadings(); break;
        case StatisticsPage::Hours: ShowHours(); break;
        case kGlancePart: m_glance->Show(m_counter->Glance()); break;
        default: break;
    }
    // Reads the tables, so it has to follow the drawing above. It goes over every panel, whichever
    // part was shown.
    for (int p = 0; p < PanelCount; ++p) DescribeChart(static_cast<Panel>(p));
    UpdateStatus();
}

void StatisticsWindow::DescribeChart(Panel panel) {
    // Said to whoever cannot see it: the panel's title as its name, and the
    // figures of its table in a sentence as its description ("Month
    // 2026-01: Tests 12, Active 10; Month 2026-02: ..."). Its table is the
    // tab beside it, Ctrl+Tab away.
    QWidget* picture = Picture(panel);
    const QTableWidget* table = m_tables[panel];
    // Lets the keyboard reach the picture, so that a screen reader can come to the description set
    // below.
    picture->setFocusPolicy(Qt::StrongFocus);
    picture->setAccessibleName(m_titles[panel]->text());
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            const QTableWidgetItem* head = table->horizontalHeaderItem(c);
            if (!item || item->text().isEmpty()) continue;
            cells << (head ? head->text() + QLatin1Char(' ') : QString()) + item->text();
        }
        if (cells.isEmpty()) continue;
        // The first filled cell, with its column's title, opens the row's sentence. A row holding
        // just that cell gets no colon, and a row with no filled cell is left out.
        const QString first = cells.takeFirst();
        rows << (cells.isEmpty() ? first : first + QStringLiteral(": ") + cells.join(QStringLiteral(", ")));
    }
    picture->setAccessibleDescription(rows.join(QStringLiteral("; ")));
}

void StatisticsWindow::ShowPeriods() {
    // The title is set again because the count decides whether tests are grouped by day, week or
    // month.
    m_titles[Periods]->setText(PanelTitle(Periods));
    m_tables[Periods]->setAccessibleName(m_titles[Periods]->text());
    FillPeriods(Page(), {m_views[Periods], m_tables[Periods]});
}

void StatisticsWindow::OfferInstruments(const std::vector<statistics::GroupCounts>& counted) {
    // Instruments are only ever appended here, so a changed size is enough to tell that the filter
    // bar needs the new list. An empty group name is not offered.
    const qsizetype before = m_instruments.size();
    for (const statistics::GroupCounts& g : counted)
        if (!g.group.empty() && !m_instruments.contains(ToQString(g.group))) m_instruments << ToQString(g.group);
    if (m_instruments.size() != before) m_filters->SetInstruments(m_instruments);
}

// One method for the three group panels, which differ in the list they take from the page and the
// title of its column.
void StatisticsWindow::ShowGroups(Panel panel) {
    const StatisticsPage& page = Page();
    const std::vector<statistics::GroupCounts>& all = panel == Instruments ? page.instruments
                                                   : panel == Officers  ? page.officers
                                                                        : page.departments;
    // The instruments of a selection of every instrument are offered in the
    // filter bar.
    if (panel == Instruments && CurrentFilter().instruments.empty()) OfferInstruments(all);
    const QString groupTitle = panel == Instruments ? UiText(u"GD_DEVICEID")
                               : panel == Officers  ? UiText(u"GD_POLICEID")
                                                    : UiText(u"GD_DEPARMENT");
    FillGroups(all, page, groupTitle, {m_views[panel], m_tables[panel]});
}

void StatisticsWindow::ShowReadings() {
    const statistics::ReadingCounts& readings = Page().readings;
    // Remembered as text, since the list is rebuilt and the same unit may stand at another index
    // in the new counts.
    const QString chosen = m_unit->currentText();
    m_unit->clear();
    for (const auto& u : readings.units) m_unit->addItem(u.unit.empty() ? UiText(u"ST_NO_UNIT") : ToQString(u.unit));
    // Enabled rather than shown: showing it would lay the whole page out again.
    m_unit->setEnabled(readings.units.size() > 1);
    // When the unit chosen before is gone, findText() gives -1 and the first unit is taken
    // instead.
    const int at = std::max(0, m_unit->findText(chosen));
    // Without units the list shows no choice, but `at` is still 0; FillReadings() then gets an
    // index past the end of the empty list, its sign to show the readings that are not numbers
    // alone.
    m_unit->setCurrentIndex(readings.units.empty() ? -1 : at);
    m_notNumbers->setText(UiText(u"ST_NOT_NUMBERS").arg(readings.notNumbers));
    FillReadings(readings, static_cast<std::size_t>(at), Page().thresholds, {m_views[Readings], m_tables[Readings]});
}

void StatisticsWindow::ShowHours() { FillHours(Page().hours, m_heatMap, m_tables[Hours]); }

void StatisticsWindow::UpdateStatus() {
    // Builds the whole line anew from the present state, so callers change the state or m_message
    // and then call this, without adding text themselves.
    QStringList parts;
    if (Counting()) parts << UiText(u"ST_COUNTING");
    // The totals appear as soon as the whole selection's part is ready, even while other parts are
    // still being counted.
    if (Page().ready[StatisticsPage::All]) {
        // The number is passed twice: once to choose the singular or plural text, once to be put
        // into it.
        parts << UiPlural(u"ST_STATUS", Page().all.tests).arg(Page().all.tests);
        parts << UiText(u"ST_STATUS_NOT_COVERED").arg(Page().all.uncovered);
        if (Page().all.qa.counted) parts << UiText(u"ST_STATUS_QA").arg(Page().all.qa.problems);
    }
    // No tests alone would not say why.
    if (const archive::RecordFilter shown = CurrentFilter();
        shown.fromDate && shown.toDate && *shown.fromDate > *shown.toDate)
        parts << UiText(u"AW_DATES_REVERSED");
    if (const QString fault = m_filters->Fault(); !fault.isEmpty()) parts << fault;
    if (!m_message.isEmpty()) parts << m_message;
    m_status->setText(parts.join(QStringLiteral("   ")));
}

// Null for the Hours panel, whose picture is a heat map and no chart.
QChart* StatisticsWindow::Chart(Panel panel) const { return m_views[panel] ? m_views[panel]->chart() : nullptr; }

QWidget* StatisticsWindow::Picture(Panel panel) const {
    return panel == Hours ? static_cast<QWidget*>(m_heatMap) : static_cast<QWidget*>(m_views[panel]);
}

archive::StatisticsTable StatisticsWindow::TableOf(Panel panel) const {
    // Read back from the table on the screen, so an export has the rows, order and language the
    // user sees.
    return TableContents(*m_tables[panel], U(PanelTitle(panel)));
}

// Works for a panel whose chart tab was never opened: the picture is first given the tabs' size,
// each side raised to at least 640 by 360, so tabs of 500 by 700 give 640 by 700.
SaveStatus StatisticsWindow::SaveChart(Panel panel, const std::filesystem::path& file) {
    QWidget* picture = Picture(panel);
    // A chart on a tab not shown has no size yet: lay it out at the panel's.
    if (!picture->isVisible() || picture->size().isEmpty()) picture->resize(m_tabs[panel]->size().expandedTo({640, 360}));
    return SavePicture(*picture, PictureFormatFor(file), file, PanelTitle(panel));
}

SaveStatus StatisticsWindow::SaveTable(Panel panel, archive::TableFormat format, const std::filesystem::path& file) {
    return archive::SaveTable(TableOf(panel), format, file);
}

void StatisticsWindow::OnSaveChart(Panel panel) {
    // No file chosen means the dialog was cancelled; the status line then keeps its text.
    if (const std::optional<std::filesystem::path> file = AskForChartFile(this))
        ShowSaved(SaveChart(panel, *file), *file, u"ST_SAVE_CHART");
}

void StatisticsWindow::OnExportTable(Panel panel) {
    if (const std::optional<TableFile> chosen = AskForTableFile(this))
        ShowSaved(SaveTable(panel, chosen->format, chosen->file), chosen->file, u"ST_EXPORT_TABLE");
}

void StatisticsWindow::ShowSaved(const SaveStatus& s, const std::filesystem::path& file, std::u16string_view title) {
    // A failure goes into a message box and empties m_message, so that an earlier success is not
    // left standing in the status line; a success is told in the status line alone.
    if (!s.Ok()) QMessageBox::warning(this, TitleText(title), QString::fromStdString(s.message));
    m_message = s.Ok() ? UiText(u"ST_SAVED").arg(QString::fromStdString(file.string())) : QString();
    UpdateStatus();
}

void StatisticsWindow::OnPrintChart(Panel panel) { Print({panel}, u"ST_PRINT_CHART"); }

void StatisticsWindow::OnPrintReport() {
    // One report at a time: the event loop runs between the pieces, so a second request could
    // arrive before the first is done.
    if (m_printing) return;
    // The job stays local until the painter has begun, so each early return drops it whole and
    // leaves the window ready for another try.
    auto job = std::make_unique<ReportPrint>();
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrinter& printer = *job->printer;
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    {
        // The dialog works on the job's printer and is gone, by this scope, before anything is
        // drawn to it.
        QPrintDialog dialog(&printer, this);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        if (dialog.exec() != QDialog::Accepted) return;
    }
    // Empty when the user chose a real printer; a name here means printing to a PDF file.
    job->file = printer.outputFileName();
    if (!job->file.isEmpty()) {
        // Tested before the charts are built, so that a file which cannot be written is refused
        // without that work.
        const SaveStatus probe = ProbeSave(PathFromUtf8(job->file.toStdString()));
        if (!probe.Ok()) {
            ShowJobResult(this, TitleText(u"ST_REPORT"), QString::fromStdString(probe.message), true);
            return;
        }
    }
    // Filled in place, inside the job, because the painter keeps a reference to these contents.
    // Moving the unique_ptr further down leaves the job itself where it is, so the reference
    // holds.
    job->contents = Report(job->keep);
    job->painter = std::make_unique<StatisticsReportPainter>(job->contents);
    if (!job->painter->Begin(printer)) {
        ShowJobResult(this, TitleText(u"ST_REPORT"), UiText(u"ST_PRINT_FAILED"), true);
        emit reportPrinted();
        return;
    }
    m_printing = std::move(job);
    m_report->setEnabled(false);
    // Both functions look at m_printing whenever they are called and allow for null, since
    // FinishPrint() empties it before it ends the progress display.
    m_printProgress->Begin(
        UiText(u"ST_PRINTING_REPORT"),
        [this] { return m_printing ? JobFraction(m_printing->painter->Done(), m_printing->painter->Steps()) : 1.0; },
        [this] {
            if (m_printing) m_printing->cancelled = true;
        });
    // A zero timer returns to the event loop first, which lets the progress display paint and a
    // cancel come through before each piece.
    QTimer::singleShot(0, this, &StatisticsWindow::PrintNextPiece);
}

void StatisticsWindow::PrintNextPiece() {
    if (!m_printing) return;
    // Cancelling is looked at between pieces, so the one being drawn is completed first. Step()
    // returns false after the last piece or a refused page, and both lead on to FinishPrint().
    if (!m_printing->cancelled && m_printing->painter->Step()) {
        QTimer::singleShot(0, this, &StatisticsWindow::PrintNextPiece);
        return;
    }
    FinishPrint();
}

void StatisticsWindow::FinishPrint() {
    // Taken out of the member first, so the window already counts as not printing while the result
    // is shown; the job lives to the end of this method.
    const std::unique_ptr<ReportPrint> job = std::move(m_printing);
    // Aborted before End(), which would otherwise complete the job as a normal print.
    if (job->cancelled) job->printer->abort();
    // End() stands first in the condition so that it also runs for a cancelled job; the other way
    // round the short circuit would skip it.
    const bool printed = job->painter->End() && !job->cancelled;
    // The count stays available after End() and then covers all pages begun.
    const int pages = job->painter->Pages();
    m_printProgress->End();
    m_report->setEnabled(true);
    if (job->cancelled) {
        // Half a report in the chosen file would pass for the whole one.
        if (!job->file.isEmpty()) {
            // The file may not exist, so a failed removal is no reason for a message.
            std::error_code ignored;
            std::filesystem::remove(PathFromUtf8(job->file.toStdString()), ignored);
        }
        m_message = UiText(u"ST_REPORT_CANCELLED");
        UpdateStatus();
    } else if (!printed) {
        ShowJobResult(this, TitleText(u"ST_REPORT"), UiText(u"ST_PRINT_FAILED"), true);
    } else {
        // The file's name is filled in last: a %1 inside it would otherwise be taken for a
        // placeholder by a later arg().
        m_message = job->file.isEmpty() ? UiPlural(u"ST_REPORT_DONE", pages).arg(pages)
                                        : UiPlural(u"ST_REPORT_DONE_FILE", pages).arg(pages).arg(job->file);
        UpdateStatus();
        ShowJobResult(this, TitleText(u"ST_REPORT"), m_message, false);
    }
    // Sent whether the report was printed, failed or was cancelled, after the result has been
    // shown.
    emit reportPrinted();
}

SaveStatus StatisticsWindow::SaveReport(const std::filesystem::path& file) {
    // Owns the charts that the contents draw from, so it must live until the saving is over.
    std::vector<std::unique_ptr<QWidget>> keep;
    return SaveStatisticsReport(Report(keep), file);
}

void StatisticsWindow::Print(const std::vector<Panel>& panels, std::u16string_view title) {
    std::vector<ReportPage> pages;
    for (Panel panel : panels) {
        QWidget* picture = Picture(panel);
        pages.push_back({PanelTitle(panel),
                         [picture](QPainter& painter, const QRectF& area) { PaintPicture(*picture, painter, area); }});
    }
    QString error;
    // A false result without an error text brings up no message.
    if (!PrintReport(this, pages, &error) && !error.isEmpty()) QMessageBox::warning(this, TitleText(title), error);
}

std::int32_t StatisticsWindow::Today() const {
    // A date given in the options stands in for the clock, and settles the quick periods and the
    // selection's own day alike.
    return m_options.today ? *m_options.today : DayOf(QDate::currentDate());
}

void StatisticsWindow::SetQuickPeriod(statistics::QuickPeriod quick) {
    const statistics::Period period = statistics::QuickPeriodOn(quick, Today());
    // Starts from the present filter and replaces the two dates, so instrument, mode, search and
    // the rest stay as chosen.
    archive::RecordFilter filter = CurrentFilter();
    filter.fromDate = period.first;
    filter.toDate = period.last;
    m_filters->SetFilter(filter);
    ApplyFilterNow();
}

namespace {

// The filter as a person reads it: each control that narrows the tests,
// with its label of the filter bar; "every test" when none does.
QString FilterText(const archive::RecordFilter& f, const std::u16string& station) {
    // The filter bar's labels may end in a colon, which would read oddly inside a sentence; one is
    // taken off.
    auto label = [](std::u16string_view key) {
        QString text = UiText(key);
        if (text.endsWith(QLatin1Char(':'))) text.chop(1);
        return text;
    };
    QStringList parts;
    if (!station.empty()) parts << label(u"ST_STATION") + QStringLiteral(" ") + ToQString(station);
    if (!f.instruments.empty()) {
        QStringList ids;
        for (const std::u16string& id : f.instruments) ids << ToQString(id);
        parts << label(u"AW_INSTRUMENT") + QStringLiteral(" ") + ids.join(QStringLiteral(", "));
    }
    if (f.mode) {
        const TestModeTexts modes = LookupListingModeTexts();
        // Anything that is neither active nor passive gets the text for the other modes.
        const QString mode = *f.mode == archive::TestMode::Active    ? ToQString(modes.mode0)
                             : *f.mode == archive::TestMode::Passive ? ToQString(modes.mode1)
                                                                     : ToQString(modes.other);
        parts << label(u"AW_MODE") + QStringLiteral(" ") + mode;
    }
    if (f.above) parts << label(u"AW_ABOVE") + QStringLiteral(" ") + ToQString(f.above->text);
    if (f.notCovered) parts << UiText(u"AW_NOT_COVERED");
    if (!f.search.empty()) parts << label(u"AW_SEARCH") + QStringLiteral(" \u201C") + ToQString(f.search) + QStringLiteral("\u201D");
    // Says so outright, so that an unfiltered report is not left with an empty line.
    if (parts.isEmpty()) return UiText(u"ST_REPORT_NO_FILTER");
    return parts.join(QStringLiteral("; "));
}

// A whole calendar month, from its first day to its last.
bool IsOneMonth(const std::optional<statistics::Period>& p) {
    // 20260201 to 20260228 passes: the first ends in 01, both give 202602 without the day, and 28
    // is February's length that year. An end of 20260227 fails at the last test, and a missing
    // period at once.
    if (!p || p->first % 100 != 1 || p->first / 100 != p->last / 100) return false;
    const int year = p->last / 10000, month = p->last / 100 % 100;
    return p->last % 100 == calendar::DaysInMonth(year, month);
}

}  // namespace

// Puts together the texts, then for each panel a table and a chart made off the screen. The
// charts' draw functions paint from widgets stored in `keep`, so the caller must hold `keep` for
// as long as the contents are drawn.
ReportContents StatisticsWindow::Report(std::vector<std::unique_ptr<QWidget>>& keep) const {
    ReportContents report;
    const statistics::Glance& glance = m_counter->Glance();
    const archive::RecordFilter filter = CurrentFilter();
    std::optional<statistics::Period> period;
    // An open end on either side leaves no period, and the title is then not the monthly one.
    if (filter.fromDate && filter.toDate) period = statistics::Period{*filter.fromDate, *filter.toDate};
    report.title = UiText(IsOneMonth(period) ? u"ST_REPORT_MONTHLY" : u"ST_REPORT_TITLE");
    if (m_options.central) report.title += QStringLiteral(" - ") + UiText(u"AW_SOURCE_CENTRAL");
    report.lines << UiText(u"ST_REPORT_PERIOD").arg(PeriodText(period));
    if (glance.before) report.lines << UiText(u"ST_REPORT_COMPARED").arg(PeriodText(glance.before));
    report.lines << UiText(u"ST_REPORT_FILTER").arg(
        FilterText(filter, m_options.central ? m_station->Station() : std::u16string()));
    // The C locale keeps the date's digits and form the same whatever the system's language is.
    report.lines << UiText(u"ST_REPORT_PRINTED").arg(QLocale::c().toString(QDateTime::currentDateTime(),
                                                                              QStringLiteral("yyyy-MM-dd HH:mm")));
    report.glanceTitle = UiText(u"ST_GLANCE");
    report.glance = GlanceTableOf(glance);

    // Each chart drawn anew at the report's size, off the screen, from the
    // counts the window shows.
    const StatisticsPage& page = Page();
    // The order on paper, which is independent of the panels' places in the window.
    const Panel order[] = {Periods, Readings, Instruments, Officers, Departments, Hours};
    for (Panel panel : order) {
        // Never shown: it is filled as the window's own table is and then read by TableContents().
        auto table = std::make_unique<QTableWidget>();
        ReportChart chart;
        chart.title = PanelTitle(panel);
        if (panel == Hours) {
            auto map = std::make_unique<HeatMapView>();
            FillHours(page.hours, map.get(), table.get());
            keep.push_back(std::move(map));
            // Hours and names are copied into the draw function, which therefore paints without
            // the map widget; that one is made because FillHours() fills a map and a table
            // together.
            const statistics::HourByWeekday hours = page.hours;
            const QStringList names = m_heatMap->WeekdayNames();
            chart.aspect = 3.0;
            chart.draw = [hours, names](QPainter& painter, const QRectF& area) {
                QFont font(QStringLiteral("Arial"));
                font.setPointSizeF(7);
                PaintHeatMap(painter, area, hours, names, font, Qt::black);
            };
        } else {
            // A view that is never shown: the chart is laid out at the
            // report's size in its scene, and painted only onto the pages.
            auto view = std::make_unique<QChartView>();
            const bool lying = panel == Instruments || panel == Officers || panel == Departments;
            // Group charts are as tall as on the screen, so with a height of 750 the aspect is
            // 1000/750, about 1.33; the report's page flow then scales the picture to the room it
            // has.
            const QSize size(kReportChart.width(), lying ? GroupChartHeight(font()) : kReportChart.height());
            const PanelWidgets widgets{view.get(), table.get()};
            switch (panel) {
                case Periods: FillPeriods(page, widgets); break;
                case Readings:
                    // The unit chosen in the window is the one printed. Without units the index is
                    // -1 and becomes 0, as in ShowReadings().
                    FillReadings(page.readings, static_cast<std::size_t>(std::max(0, m_unit->currentIndex())),
                                 page.thresholds, widgets);
                    break;
                default: {
                    const std::vector<statistics::GroupCounts>& groups = panel == Instruments ? page.instruments
                                                                        : panel == Officers  ? page.officers
                                                                                             : page.departments;
                    const QString groupTitle = panel == Instruments ? UiText(u"GD_DEVICEID")
                                               : panel == Officers  ? UiText(u"GD_POLICEID")
                                                                    : UiText(u"GD_DEPARMENT");
                    FillGroups(groups, page, groupTitle, widgets);
                }
            }
            // The chart lays itself out, and then its labels for the room
            // they have, on the layout's posted events.
            QChart* drawn = view->chart();
            // Set by hand because a view that is never shown gets no size from a layout; the
            // events sent below make the chart arrange itself for it.
            drawn->resize(QSizeF(size));
            for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            chart.aspect = static_cast<double>(size.width()) / size.height();
            chart.draw = [drawn](QPainter& painter, const QRectF& area) {
                // The source is given as the chart's own rectangle; without it the scene's whole
                // extent would be scaled into the area, and the aspect worked out above might not
                // match.
                drawn->scene()->render(&painter, area, QRectF(QPointF(), drawn->size()));
            };
            keep.push_back(std::move(view));
        }
        // Read after the panel was filled and before the table is moved into `keep`, which leaves
        // this pointer null.
        chart.table = TableContents(*table, U(chart.title));
        keep.push_back(std::move(table));
        report.charts.push_back(std::move(chart));
    }
    return report;
}

}  // namespace quillet
