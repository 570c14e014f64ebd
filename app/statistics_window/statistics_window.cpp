#include "app/statistics_window/statistics_window.h"

#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "app/statistics_window/chart_output.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/statistics_window/panel_parts.h"
#include "app/statistics_window/statistics_dialogs.h"
#include "app/statistics_window/statistics_panels.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillet {
namespace {

std::u16string U(const QString& text) { return text.toStdU16String(); }

}  // namespace

StatisticsWindow* OpenStatisticsWindow(StatisticsWindowOptions options, QWidget* parent) {
    auto* window = new StatisticsWindow(std::move(options), parent);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->show();
    return window;
}

StatisticsWindow::StatisticsWindow(StatisticsWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), m_options(std::move(options)) {
    m_file = m_options.archiveFile.empty() ? archive::DefaultArchivePath() : m_options.archiveFile;
    m_order = ReadDateOrder(m_options.settingsFile);
    m_thresholds = ReadThresholds(m_options.settingsFile);
    archive::TallySourceFactory factory =
        m_options.factory ? m_options.factory : archive::LocalTallySourceFactory(m_file);
    m_counter = new StatisticsCounter(std::move(factory), this);
    connect(m_counter, &StatisticsCounter::partCounted, this, &StatisticsWindow::OnPart);
    connect(m_counter, &StatisticsCounter::failed, this, [this](const QString& message) {
        m_message = message;
        UpdateStatus();
    });
    connect(m_counter, &StatisticsCounter::finished, this, [this] {
        UpdateStatus();
        if (std::find(m_pending.begin(), m_pending.end(), true) != m_pending.end()) m_countFinished = true;
        else emit counted();
    });
    // A timer, not a queued call, and not one of no interval (which may fire
    // again before anything else is looked at): the window's own events
    // (painting the part shown last, a key, a timer) come between two parts.
    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(1);
    m_showTimer->setTimerType(Qt::PreciseTimer);
    connect(m_showTimer, &QTimer::timeout, this, &StatisticsWindow::ShowNextPart);
    BuildControls();
    Relabel();
    KeepWindowPlace(this, "Statistics", QSize(1200, 900), m_options.settingsFile);
    if (m_options.filter) SetFilter(*m_options.filter);
    else ApplyFilterNow();
}

StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_station = new StationChoice(m_options.stations, this);
    m_station->setVisible(m_options.central);
    m_filters = new ArchiveFilterBar(false, this);  // one archive: no source switch
    m_filters->AllowNotCovered(!m_options.central);  // the central archive keeps no ledgers to filter by
    m_filters->ShowDateOrder(m_order);
    m_thresholdsButton = new QPushButton(this);
    bar->addWidget(m_station, 0, Qt::AlignTop);
    bar->addWidget(m_filters, 1);
    bar->addWidget(m_thresholdsButton, 0, Qt::AlignTop);
    layout->addLayout(bar);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    for (int p = 0; p < PanelCount; ++p) {
        QWidget* picture = nullptr;
        if (p == Hours) {
            m_heatMap = new HeatMapView;
            m_heatMap->setMinimumHeight(300);
            picture = m_heatMap;
        } else {
            m_views[p] = new QChartView;
            m_views[p]->setRenderHint(QPainter::Antialiasing);
            m_views[p]->setMinimumHeight(320);
            picture = m_views[p];
        }
        grid->addWidget(BuildPanel(static_cast<Panel>(p), picture), p / 2, p % 2);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_report = new QPushButton(this);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_report);
    layout->addLayout(bottom);

    connect(m_filters, &ArchiveFilterBar::filterChanged, this, &StatisticsWindow::ApplyFilterNow);
    connect(m_filters, &ArchiveFilterBar::dateFaultChanged, this, &StatisticsWindow::UpdateStatus);
    connect(m_filters, &ArchiveFilterBar::dateOrderChosen, this, &StatisticsWindow::SetDateOrder);
    connect(m_station, &StationChoice::chosen, this, [this] {
        if (m_filters->DateFault().isEmpty()) ApplyFilterNow();
    });
    connect(m_thresholdsButton, &QPushButton::clicked, this, &StatisticsWindow::OnThresholds);
    connect(m_report, &QPushButton::clicked, this, &StatisticsWindow::OnPrintReport);
    connect(m_unit, &QComboBox::activated, this, [this] { ShowReadings(); });
}

QWidget* StatisticsWindow::BuildPanel(Panel panel, QWidget* picture) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* head = new QHBoxLayout;
    m_titles[panel] = new QLabel;
    QFont bold = m_titles[panel]->font();
    bold.setBold(true);
    m_titles[panel]->setFont(bold);
    head->addWidget(m_titles[panel], 1);
    if (panel == Readings) {
        m_unit = new QComboBox;
        m_notNumbers = new QLabel;
        head->addWidget(m_notNumbers);
        head->addWidget(m_unit);
    }
    layout->addLayout(head);
    m_tabs[panel] = new QTabWidget;
    m_tables[panel] = new QTableWidget;
    m_tables[panel]->verticalHeader()->setVisible(false);
    m_tables[panel]->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tabs[panel]->addTab(picture, QString());
    m_tabs[panel]->addTab(m_tables[panel], QString());
    layout->addWidget(m_tabs[panel], 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (std::size_t b = 0; b < 3; ++b) {
        m_buttons[panel][b] = new QPushButton;
        buttons->addWidget(m_buttons[panel][b]);
    }
    connect(m_buttons[panel][0], &QPushButton::clicked, this, [this, panel] { OnSaveChart(panel); });
    connect(m_buttons[panel][1], &QPushButton::clicked, this, [this, panel] { OnPrintChart(panel); });
    connect(m_buttons[panel][2], &QPushButton::clicked, this, [this, panel] { OnExportTable(panel); });
    layout->addLayout(buttons);
    return box;
}

void StatisticsWindow::Relabel() {
    setWindowTitle(UiText(u"ST_Title") + (m_options.central ? QStringLiteral(" - ") + UiText(u"AW_SOURCE_CENTRAL") : QString()));
    m_station->Relabel();
    m_filters->Relabel();
    m_filters->SetInstruments(m_instruments);
    m_thresholdsButton->setText(UiText(u"ST_THRESHOLDS"));
    m_report->setText(UiText(u"ST_REPORT"));

    for (int p = 0; p < PanelCount; ++p) {
        m_titles[p]->setText(PanelTitle(static_cast<Panel>(p)));
        m_tabs[p]->setTabText(0, UiText(u"ST_CHART"));
        m_tabs[p]->setTabText(1, UiText(u"ST_TABLE"));
        m_buttons[p][0]->setText(UiText(u"ST_SAVE_CHART"));
        m_buttons[p][1]->setText(UiText(u"ST_PRINT_CHART"));
        m_buttons[p][2]->setText(UiText(u"ST_EXPORT_TABLE"));
    }
    m_heatMap->SetWeekdayNames(UiText(u"ST_WEEKDAYS").split(QLatin1Char(',')));
    // The charts name the modes and groups in the language in force.
    for (int part = 0; part < StatisticsPage::PartCount; ++part)
        if (Page().ready[static_cast<std::size_t>(part)]) ShowPart(part);
    UpdateStatus();
}

QString StatisticsWindow::PanelTitle(Panel panel) const {
    switch (panel) {
        case Periods:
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
        case PanelCount: break;
    }
    return {};
}

archive::RecordFilter StatisticsWindow::CurrentFilter() const { return m_filters->Filter(m_order); }

void StatisticsWindow::SetFilter(const archive::RecordFilter& filter) {
    // The instrument asked for stays offered, also after a change of language.
    for (const std::u16string& id : filter.instruments)
        if (!m_instruments.contains(ToQString(id))) m_instruments << ToQString(id);
    m_filters->SetInstruments(m_instruments);
    m_filters->SetFilter(filter);
    m_order = filter.dateOrder;
    m_filters->ShowDateOrder(m_order);
    ApplyFilterNow();
}

void StatisticsWindow::SetDateOrder(calendar::DateOrder order) {
    m_order = order;
    m_filters->ShowDateOrder(order);
    CountAgainAfterSaving(WriteDateOrder(order, m_options.settingsFile));
}

void StatisticsWindow::CountAgainAfterSaving(const std::string& error) {
    ApplyFilterNow();
    if (error.empty()) return;
    m_message = QString::fromStdString(error);
    UpdateStatus();
}

void StatisticsWindow::ApplyFilterNow() {
    m_filters->DropPendingChange();
    m_station->DropPendingChoice();
    m_message.clear();
    // Parts of the selection before are not shown any more.
    m_pending.fill(false);
    m_countFinished = false;
    StatisticsSelection selection;
    selection.filter.records = CurrentFilter();
    if (m_options.central) selection.filter.station = m_station->Station();
    selection.thresholds = m_thresholds;
    selection.modes = LookupListingModeTexts();
    m_counter->Count(std::move(selection));
    UpdateStatus();
}

void StatisticsWindow::SetThresholds(const std::vector<statistics::Threshold>& thresholds) {
    const std::size_t kept = std::min(thresholds.size(), statistics::kMaxThresholds);
    m_thresholds.assign(thresholds.begin(), thresholds.begin() + static_cast<std::ptrdiff_t>(kept));
    CountAgainAfterSaving(WriteThresholds(m_thresholds, m_options.settingsFile));
}

void StatisticsWindow::OnThresholds() {
    if (const auto chosen = AskForThresholds(this, m_thresholds)) SetThresholds(*chosen);
}

void StatisticsWindow::OnPart(int part) {
    if (part < 0 || part >= StatisticsPage::PartCount) return;
    m_pending[static_cast<std::size_t>(part)] = true;
    if (!m_showTimer->isActive()) m_showTimer->start();
}

void StatisticsWindow::ShowNextPart() {
    const auto next = std::find(m_pending.begin(), m_pending.end(), true);
    if (next != m_pending.end()) {
        *next = false;
        ShowPart(static_cast<int>(next - m_pending.begin()));
    }
    if (std::find(m_pending.begin(), m_pending.end(), true) != m_pending.end()) {
        m_showTimer->start();
    } else if (m_countFinished) {
        m_countFinished = false;
        UpdateStatus();  // no longer counting
        emit counted();
    }
}

void StatisticsWindow::ShowPart(int part) {
    switch (part) {
        case StatisticsPage::Period: ShowPeriods(); break;
        case StatisticsPage::Instruments: ShowGroups(Instruments); break;
        case StatisticsPage::Officers: ShowGroups(Officers); break;
        case StatisticsPage::Departments: ShowGroups(Departments); break;
        case StatisticsPage::Readings: ShowReadings(); break;
        case StatisticsPage::Hours: ShowHours(); break;
        default: break;
    }
    UpdateStatus();
}

void StatisticsWindow::ShowPeriods() {
    m_titles[Periods]->setText(PanelTitle(Periods));
    FillPeriods(Page(), {m_views[Periods], m_tables[Periods]});
}

void StatisticsWindow::OfferInstruments(const std::vector<statistics::GroupCounts>& counted) {
    const qsizetype before = m_instruments.size();
    for (const statistics::GroupCounts& g : counted)
        if (!g.group.empty() && !m_instruments.contains(ToQString(g.group))) m_instruments << ToQString(g.group);
    if (m_instruments.size() != before) m_filters->SetInstruments(m_instruments);
}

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
    const QString chosen = m_unit->currentText();
    m_unit->clear();
    for (const auto& u : readings.units) m_unit->addItem(u.unit.empty() ? UiText(u"ST_NO_UNIT") : ToQString(u.unit));
    // Enabled rather than shown: showing it would lay the whole page out again.
    m_unit->setEnabled(readings.units.size() > 1);
    const int at = std::max(0, m_unit->findText(chosen));
    m_unit->setCurrentIndex(readings.units.empty() ? -1 : at);
    m_notNumbers->setText(UiText(u"ST_NOT_NUMBERS").arg(readings.notNumbers));
    FillReadings(readings, static_cast<std::size_t>(at), Page().thresholds, {m_views[Readings], m_tables[Readings]});
}

void StatisticsWindow::ShowHours() { FillHours(Page().hours, m_heatMap, m_tables[Hours]); }

void StatisticsWindow::UpdateStatus() {
    QStringList parts;
    if (Counting()) parts << UiText(u"ST_COUNTING");
    if (Page().ready[StatisticsPage::All]) {
        parts << UiPlural(u"ST_STATUS", Page().all.tests).arg(Page().all.tests);
        parts << UiText(u"ST_STATUS_NOT_COVERED").arg(Page().all.uncovered);
    }
    // No tests alone would not say why.
    if (const archive::RecordFilter shown = CurrentFilter();
        shown.fromDate && shown.toDate && *shown.fromDate > *shown.toDate)
        parts << UiText(u"AW_DATES_REVERSED");
    if (const QString fault = m_filters->DateFault(); !fault.isEmpty()) parts << fault;
    if (!m_message.isEmpty()) parts << m_message;
    m_status->setText(parts.join(QStringLiteral("   ")));
}

QChart* StatisticsWindow::Chart(Panel panel) const { return m_views[panel] ? m_views[panel]->chart() : nullptr; }

QWidget* StatisticsWindow::Picture(Panel panel) const {
    return panel == Hours ? static_cast<QWidget*>(m_heatMap) : static_cast<QWidget*>(m_views[panel]);
}

archive::StatisticsTable StatisticsWindow::TableOf(Panel panel) const {
    return TableContents(*m_tables[panel], U(PanelTitle(panel)));
}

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
    if (const std::optional<std::filesystem::path> file = AskForChartFile(this))
        ShowSaved(SaveChart(panel, *file), *file, u"ST_SAVE_CHART");
}

void StatisticsWindow::OnExportTable(Panel panel) {
    if (const std::optional<TableFile> chosen = AskForTableFile(this))
        ShowSaved(SaveTable(panel, chosen->format, chosen->file), chosen->file, u"ST_EXPORT_TABLE");
}

void StatisticsWindow::ShowSaved(const SaveStatus& s, const std::filesystem::path& file, std::u16string_view title) {
    if (!s.Ok()) QMessageBox::warning(this, TitleText(title), QString::fromStdString(s.message));
    m_message = s.Ok() ? UiText(u"ST_SAVED").arg(QString::fromStdString(file.string())) : QString();
    UpdateStatus();
}

void StatisticsWindow::OnPrintChart(Panel panel) { Print({panel}, u"ST_PRINT_CHART"); }

void StatisticsWindow::OnPrintReport() {
    std::vector<Panel> all;
    for (int p = 0; p < PanelCount; ++p) all.push_back(static_cast<Panel>(p));
    Print(all, u"ST_REPORT");
}

void StatisticsWindow::Print(const std::vector<Panel>& panels, std::u16string_view title) {
    std::vector<ReportPage> pages;
    for (Panel panel : panels) {
        QWidget* picture = Picture(panel);
        pages.push_back({PanelTitle(panel),
                         [picture](QPainter& painter, const QRectF& area) { PaintPicture(*picture, painter, area); }});
    }
    QString error;
    if (!PrintReport(this, pages, &error) && !error.isEmpty()) QMessageBox::warning(this, TitleText(title), error);
}

}  // namespace quillet
