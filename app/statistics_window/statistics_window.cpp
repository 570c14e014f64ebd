#include "app/statistics_window/statistics_window.h"

#include "app/statistics_window/chart_output.h"
#include "app/statistics_window/heat_map_view.h"
#include "app/common/ui_text.h"
#include "fileio/utf8_path.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedBarSeries>
#include <QBarSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillet {
namespace {

constexpr int kFilterDelayMs = 150;
constexpr std::size_t kTopGroups = 20;
constexpr std::size_t kMostBars = 30;  // readings: one bar per value up to this many, else ranges
constexpr int kNumberRole = Qt::UserRole + 1;

std::u16string U(const QString& text) { return text.toStdU16String(); }

std::int32_t DateKeyOf(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }
QDate DateOf(std::int32_t key) { return QDate(key / 10000, key / 100 % 100, key % 100); }

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}
QTableWidgetItem* NumberItem(double value, const QString& text) {
    QTableWidgetItem* item = TextItem(text);
    item->setData(kNumberRole, value);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}
QTableWidgetItem* CountItem(std::int64_t n) { return NumberItem(static_cast<double>(n), QString::number(n)); }
// A share as a percentage with one decimal; none of no tests is empty.
QTableWidgetItem* ShareItem(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return TextItem(QString());
    const double percent = std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10.0;
    return NumberItem(percent, QString::number(percent, 'f', 1) + QStringLiteral(" %"));
}

void SetTable(QTableWidget* table, const QStringList& titles) {
    table->clear();
    table->setColumnCount(static_cast<int>(titles.size()));
    table->setHorizontalHeaderLabels(titles);
    table->setRowCount(0);
}

int AddRow(QTableWidget* table) {
    const int row = table->rowCount();
    table->insertRow(row);
    return row;
}

QString ValueText(double value) {
    // As few decimals as the value needs, up to four.
    QString text = QString::number(value, 'f', 4);
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text;
}

bool SameUnit(const std::u16string& a, const std::u16string& b) {
    return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

// A fresh chart for `view`, the old one deleted with its series and axes.
QChart* NewChart(QChartView* view) {
    auto* chart = new QChart;
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setAnimationOptions(QChart::NoAnimation);
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
    return chart;
}

QValueAxis* CountAxis(double most) {
    auto* axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(0, std::max(1.0, most));
    axis->applyNiceNumbers();
    return axis;
}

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
    resize(1200, 900);
    if (m_options.filter) SetFilter(*m_options.filter);
    else ApplyFilterNow();
}

StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_stationLabel = new QLabel(this);
    m_station = new QComboBox(this);
    m_stationLabel->setBuddy(m_station);
    m_station->setEditable(true);
    m_station->setInsertPolicy(QComboBox::NoInsert);
    m_station->setMinimumContentsLength(12);
    m_stationLabel->setVisible(m_options.central);
    m_station->setVisible(m_options.central);
    m_instrumentLabel = new QLabel(this);
    m_instrument = new QComboBox(this);
    m_instrument->setMinimumContentsLength(10);
    m_instrumentLabel->setBuddy(m_instrument);
    m_fromOn = new QCheckBox(this);
    m_from = new DateBox(QDate::currentDate().addMonths(-1), this);
    m_toOn = new QCheckBox(this);
    m_to = new DateBox(QDate::currentDate(), this);
    for (DateBox* edit : {m_from, m_to}) edit->setEnabled(false);
    m_modeLabel = new QLabel(this);
    m_mode = new QComboBox(this);
    m_modeLabel->setBuddy(m_mode);
    m_searchLabel = new QLabel(this);
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_searchLabel->setBuddy(m_search);
    m_thresholdsButton = new QPushButton(this);
    for (QWidget* w : std::initializer_list<QWidget*>{m_stationLabel, m_station, m_instrumentLabel, m_instrument,
                                                      m_fromOn, m_from, m_toOn, m_to, m_modeLabel, m_mode,
                                                      m_searchLabel})
        bar->addWidget(w);
    bar->addWidget(m_search, 1);
    bar->addWidget(m_thresholdsButton);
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

    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelayMs);
    // A ticked date box that does not read as a day leaves the count as it
    // was (the box and the status line say why).
    connect(m_filterTimer, &QTimer::timeout, this, [this] {
        if (DateFault().isEmpty()) ApplyFilterNow();
    });
    auto later = [this] { m_filterTimer->start(); };
    connect(m_station, &QComboBox::activated, this, later);
    connect(m_station->lineEdit(), &QLineEdit::editingFinished, this, later);
    connect(m_instrument, &QComboBox::activated, this, later);
    connect(m_mode, &QComboBox::activated, this, later);
    connect(m_search, &QLineEdit::textChanged, this, later);
    auto dateEdited = [this, later] {
        UpdateStatus();
        later();
    };
    connect(m_from, &QLineEdit::textChanged, this, dateEdited);
    connect(m_to, &QLineEdit::textChanged, this, dateEdited);
    connect(m_fromOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_from->setEnabled(on); dateEdited(); });
    connect(m_toOn, &QCheckBox::toggled, this, [this, dateEdited](bool on) { m_to->setEnabled(on); dateEdited(); });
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
    m_stationLabel->setText(UiText(u"ST_STATION"));
    m_instrumentLabel->setText(UiText(u"AW_INSTRUMENT"));
    m_fromOn->setText(UiText(u"AW_FROM"));
    m_toOn->setText(UiText(u"AW_TO"));
    m_modeLabel->setText(UiText(u"AW_MODE"));
    m_searchLabel->setText(UiText(u"AW_SEARCH"));
    m_search->setPlaceholderText(UiText(u"AW_SEARCH_HINT"));
    m_thresholdsButton->setText(UiText(u"ST_THRESHOLDS"));
    m_report->setText(UiText(u"ST_REPORT"));

    const int mode = m_mode->currentIndex();
    m_mode->clear();
    const TestModeTexts modes = LookupTestModeTexts();
    m_mode->addItem(UiText(u"AW_ALL_MODES"));
    m_mode->addItem(ToQString(modes.mode0), 0);
    m_mode->addItem(ToQString(modes.mode1), 1);
    m_mode->setCurrentIndex(std::max(0, mode));

    const int station = m_station->currentIndex();
    m_station->clear();
    m_station->addItem(UiText(u"ST_ALL_STATIONS"));
    for (const std::u16string& s : m_options.stations) m_station->addItem(ToQString(s));
    m_station->setCurrentIndex(std::max(0, station));
    if (m_instrument->count() == 0) m_instrument->addItem(UiText(u"AW_ALL_INSTRUMENTS"));
    else m_instrument->setItemText(0, UiText(u"AW_ALL_INSTRUMENTS"));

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

archive::RecordFilter StatisticsWindow::CurrentFilter() const {
    archive::RecordFilter f;
    if (m_instrument->currentIndex() > 0) f.instruments = {U(m_instrument->currentText())};
    if (m_fromOn->isChecked()) f.fromDate = DateKeyOf(m_from->date());
    if (m_toOn->isChecked()) f.toDate = DateKeyOf(m_to->date());
    if (m_mode->currentIndex() > 0) f.mode = static_cast<std::uint8_t>(m_mode->currentData().toInt());
    f.search = U(m_search->text().trimmed());
    f.dateOrder = m_order;
    return f;
}

void StatisticsWindow::SetFilter(const archive::RecordFilter& filter) {
    const QSignalBlocker blockers[] = {QSignalBlocker(m_instrument), QSignalBlocker(m_fromOn),
                                       QSignalBlocker(m_toOn),       QSignalBlocker(m_from),
                                       QSignalBlocker(m_to),         QSignalBlocker(m_mode),
                                       QSignalBlocker(m_search)};
    if (!filter.instruments.empty()) {
        const QString id = ToQString(filter.instruments.front());
        if (m_instrument->findText(id) < 0) m_instrument->addItem(id);
        m_instrument->setCurrentIndex(m_instrument->findText(id));
    } else {
        m_instrument->setCurrentIndex(0);
    }
    m_fromOn->setChecked(filter.fromDate.has_value());
    m_from->setEnabled(filter.fromDate.has_value());
    if (filter.fromDate) m_from->setDate(DateOf(*filter.fromDate));
    m_toOn->setChecked(filter.toDate.has_value());
    m_to->setEnabled(filter.toDate.has_value());
    if (filter.toDate) m_to->setDate(DateOf(*filter.toDate));
    m_mode->setCurrentIndex(filter.mode ? m_mode->findData(static_cast<int>(*filter.mode)) : 0);
    m_search->setText(ToQString(filter.search));
    m_order = filter.dateOrder;
    ApplyFilterNow();
}

void StatisticsWindow::ApplyFilterNow() {
    m_filterTimer->stop();
    m_message.clear();
    // Parts of the selection before are not shown any more.
    m_pending.fill(false);
    m_countFinished = false;
    StatisticsSelection selection;
    selection.filter.records = CurrentFilter();
    // Any station's name may be typed; the first item is every station.
    const QString station = m_station->currentText().trimmed();
    if (m_options.central && !station.isEmpty() && station != m_station->itemText(0))
        selection.filter.station = U(station);
    selection.thresholds = m_thresholds;
    selection.modes = LookupTestModeTexts();
    m_counter->Count(std::move(selection));
    UpdateStatus();
}

void StatisticsWindow::SetThresholds(const std::vector<statistics::Threshold>& thresholds) {
    const std::size_t kept = std::min(thresholds.size(), statistics::kMaxThresholds);
    m_thresholds.assign(thresholds.begin(), thresholds.begin() + static_cast<std::ptrdiff_t>(kept));
    const std::string error = WriteThresholds(m_thresholds, m_options.settingsFile);
    ApplyFilterNow();
    if (!error.empty()) {
        m_message = QString::fromStdString(error);
        UpdateStatus();
    }
}

void StatisticsWindow::OnThresholds() {
    QDialog dialog(this);
    dialog.setWindowTitle(UiText(u"ST_THRESHOLDS"));
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel(UiText(u"ST_THRESHOLDS_HINT")));
    std::array<QLineEdit*, statistics::kMaxThresholds> edits{};
    for (std::size_t k = 0; k < edits.size(); ++k) {
        edits[k] = new QLineEdit(k < m_thresholds.size() ? ToQString(m_thresholds[k].text) : QString());
        form->addRow(UiText(u"ST_THRESHOLD").arg(k + 1), edits[k]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    std::vector<statistics::Threshold> chosen;
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        chosen.clear();
        for (QLineEdit* edit : edits) {
            const QString text = edit->text().trimmed();
            if (text.isEmpty()) continue;
            const auto t = statistics::ParseThreshold(U(text));
            if (!t) {
                QMessageBox::warning(&dialog, UiText(u"ST_THRESHOLDS"), UiText(u"ST_THRESHOLD_BAD").arg(text));
                edit->setFocus();
                return;
            }
            chosen.push_back(*t);
        }
        dialog.accept();
    });
    if (dialog.exec() == QDialog::Accepted) SetThresholds(chosen);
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
    const StatisticsPage& page = Page();
    m_titles[Periods]->setText(PanelTitle(Periods));
    QChart* chart = NewChart(m_views[Periods]);
    const TestModeTexts modes = LookupTestModeTexts();
    std::array<QBarSet*, 3> sets = {new QBarSet(ToQString(modes.mode0)), new QBarSet(ToQString(modes.mode1)), new QBarSet(ToQString(modes.other))};
    QStringList categories;
    std::int64_t most = 0;
    QStringList titles = {UiText(u"ST_PERIOD"), UiText(u"ST_TESTS"), ToQString(modes.mode0), ToQString(modes.mode1), ToQString(modes.other)};
    for (const statistics::Threshold& t : page.thresholds) titles << UiText(u"ST_ABOVE").arg(ToQString(t.text));
    titles << UiText(u"ST_NOT_COVERED");
    SetTable(m_tables[Periods], titles);
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    for (const statistics::GroupCounts& g : page.periods) {
        const QString name = g.group.empty() ? UiText(u"ST_NO_DATE") : ToQString(g.group);
        categories << name;
        for (std::size_t m = 0; m < 3; ++m) *sets[m] << static_cast<qreal>(g.modes[m]);
        most = std::max(most, g.tests);
        const int row = AddRow(m_tables[Periods]);
        m_tables[Periods]->setItem(row, 0, TextItem(name));
        m_tables[Periods]->setItem(row, 1, CountItem(g.tests));
        for (int m = 0; m < 3; ++m) m_tables[Periods]->setItem(row, 2 + m, CountItem(g.modes[static_cast<std::size_t>(m)]));
        for (std::size_t t = 0; t < g.above.size(); ++t)
            m_tables[Periods]->setItem(row, 5 + static_cast<int>(t), CountItem(g.above[t]));
        m_tables[Periods]->setItem(row, uncoveredColumn, CountItem(g.uncovered));
    }
    auto* series = new QStackedBarSeries;
    for (QBarSet* set : sets) series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    if (categories.size() > 6) x->setLabelsAngle(-90);  // upright, so that none is cut short
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = CountAxis(static_cast<double>(most));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    m_tables[Periods]->resizeColumnsToContents();
}

void StatisticsWindow::ShowGroups(Panel panel) {
    const StatisticsPage& page = Page();
    const std::vector<statistics::GroupCounts>& all = panel == Instruments ? page.instruments
                                                   : panel == Officers  ? page.officers
                                                                        : page.departments;
    if (panel == Instruments && m_instrument->currentIndex() == 0 && CurrentFilter().instruments.empty()) {
        // The instruments of the whole selection offered in the filter bar.
        for (const statistics::GroupCounts& g : all)
            if (!g.group.empty() && m_instrument->findText(ToQString(g.group)) < 0) m_instrument->addItem(ToQString(g.group));
    }
    const std::vector<statistics::GroupCounts> rows =
        statistics::LargestGroups(all, kTopGroups, U(UiText(u"ST_OTHERS")));
    QChart* chart = NewChart(m_views[panel]);
    auto* refusals = new QBarSet(UiText(u"ST_REFUSALS"));
    auto* others = new QBarSet(UiText(u"ST_OTHER_TESTS"));
    QStringList categories;
    std::int64_t most = 0;
    for (const statistics::GroupCounts& g : rows) {  // the largest first
        categories << (g.group.empty() ? UiText(u"ST_NONE") : ToQString(g.group));
        *refusals << static_cast<qreal>(g.modes[2]);
        *others << static_cast<qreal>(g.tests - g.modes[2]);
        most = std::max(most, g.tests);
    }
    auto* series = new QStackedBarSeries;
    series->append(others);
    series->append(refusals);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    if (categories.size() > 6) x->setLabelsAngle(-90);  // upright, so that none is cut short
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = CountAxis(static_cast<double>(most));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);

    const QString groupTitle = panel == Instruments ? UiText(u"GD_DEVICEID") : panel == Officers ? UiText(u"GD_POLICEID")
                                                                                            : UiText(u"GD_DEPARMENT");
    QStringList titles = {groupTitle, UiText(u"ST_TESTS"), UiText(u"ST_REFUSALS")};
    for (const statistics::Threshold& t : page.thresholds) titles << UiText(u"ST_ABOVE").arg(ToQString(t.text));
    // The share of tests no valid calibration covered, beside the others.
    titles << UiText(u"ST_NOT_COVERED");
    SetTable(m_tables[panel], titles);
    const int uncoveredColumn = static_cast<int>(titles.size()) - 1;
    auto addRow = [&](const QString& name, const statistics::GroupCounts& g) {
        const int row = AddRow(m_tables[panel]);
        m_tables[panel]->setItem(row, 0, TextItem(name));
        m_tables[panel]->setItem(row, 1, CountItem(g.tests));
        m_tables[panel]->setItem(row, 2, ShareItem(g.modes[2], g.tests));
        for (std::size_t t = 0; t < g.above.size(); ++t)
            m_tables[panel]->setItem(row, 3 + static_cast<int>(t), ShareItem(g.above[t], g.tests));
        m_tables[panel]->setItem(row, uncoveredColumn, ShareItem(g.uncovered, g.tests));
    };
    for (const statistics::GroupCounts& g : rows) addRow(g.group.empty() ? UiText(u"ST_NONE") : ToQString(g.group), g);
    if (page.ready[StatisticsPage::All]) addRow(UiText(u"ST_ALL"), page.all);  // the whole selection's shares
    m_tables[panel]->resizeColumnsToContents();
}

void StatisticsWindow::ShowReadings() {
    const StatisticsPage& page = Page();
    const statistics::ReadingCounts& readings = page.readings;
    const QString chosen = m_unit->currentText();
    m_unit->clear();
    for (const auto& u : readings.units) m_unit->addItem(u.unit.empty() ? UiText(u"ST_NO_UNIT") : ToQString(u.unit));
    // Enabled rather than shown: showing it would lay the whole page out again.
    m_unit->setEnabled(readings.units.size() > 1);
    const int at = std::max(0, m_unit->findText(chosen));
    m_unit->setCurrentIndex(readings.units.empty() ? -1 : at);
    m_notNumbers->setText(UiText(u"ST_NOT_NUMBERS").arg(readings.notNumbers));

    QChart* chart = NewChart(m_views[Readings]);
    SetTable(m_tables[Readings], {UiText(u"ST_VALUE"), UiText(u"ST_TESTS")});
    if (readings.units.empty()) {
        const int row = AddRow(m_tables[Readings]);
        m_tables[Readings]->setItem(row, 0, TextItem(UiText(u"ST_NOT_NUMBER")));
        m_tables[Readings]->setItem(row, 1, CountItem(readings.notNumbers));
        return;
    }
    const auto& unit = readings.units[static_cast<std::size_t>(at)];
    const QString unitName = unit.unit.empty() ? QString() : QStringLiteral(" ") + ToQString(unit.unit);
    // One bar per value while they are few; otherwise equal ranges from the
    // lowest value to the highest.
    QStringList categories;
    std::vector<std::int64_t> counts;
    std::vector<double> lows;  // each bar's first value
    double width = 0;
    if (unit.values.size() <= kMostBars) {
        for (const auto& [value, n] : unit.values) {
            categories << ValueText(value);
            counts.push_back(n);
            lows.push_back(value);
        }
    } else {
        // Ranges of a round width (1, 2, 2.5 or 5 times a power of ten)
        // from a multiple of it, about 20 of them; each named by where it
        // starts (the table gives both ends).
        const double lo = unit.values.front().first, hi = unit.values.back().first;
        const double raw = std::max((hi - lo) / 20.0, 1e-9);
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        width = power * 10;
        for (double factor : {1.0, 2.0, 2.5, 5.0})
            if (power * factor >= raw) {
                width = power * factor;
                break;
            }
        const double start = std::floor(lo / width) * width;
        const auto bins = static_cast<std::size_t>(std::floor((hi - start) / width)) + 1;
        counts.assign(bins, 0);
        for (const auto& [value, n] : unit.values)
            counts[std::min(bins - 1, static_cast<std::size_t>(std::floor((value - start) / width + 1e-9)))] += n;
        for (std::size_t b = 0; b < bins; ++b) {
            lows.push_back(start + width * static_cast<double>(b));
            categories << ValueText(lows.back());
        }
    }
    auto* set = new QBarSet(UiText(u"ST_TESTS"));
    std::int64_t most = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        *set << static_cast<qreal>(counts[k]);
        most = std::max(most, counts[k]);
        const int row = AddRow(m_tables[Readings]);
        const QString name = width > 0 ? ValueText(lows[k]) + QStringLiteral(" - ") + ValueText(lows[k] + width)
                                       : categories[static_cast<qsizetype>(k)];
        m_tables[Readings]->setItem(row, 0, TextItem(name + unitName));
        m_tables[Readings]->setItem(row, 1, CountItem(counts[k]));
    }
    const int row = AddRow(m_tables[Readings]);
    m_tables[Readings]->setItem(row, 0, TextItem(UiText(u"ST_NOT_NUMBER")));
    m_tables[Readings]->setItem(row, 1, CountItem(readings.notNumbers));
    m_tables[Readings]->resizeColumnsToContents();

    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    if (categories.size() > 6) x->setLabelsAngle(-90);
    x->setTitleText(unit.unit.empty() ? UiText(u"ST_VALUE") : UiText(u"ST_VALUE") + QStringLiteral(" (") + ToQString(unit.unit) +
                                                             QStringLiteral(")"));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    QValueAxis* y = CountAxis(static_cast<double>(most));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // The thresholds of this unit as upright lines where their value falls
    // among the bars: on an axis of its own, one unit a bar.
    auto* place = new QValueAxis;
    place->setRange(-0.5, static_cast<double>(counts.size()) - 0.5);
    place->setVisible(false);
    chart->addAxis(place, Qt::AlignTop);
    for (const statistics::Threshold& t : page.thresholds) {
        if (!t.unit.empty() && !SameUnit(t.unit, unit.unit)) continue;
        double position = -0.5;
        if (width > 0) {
            position = (t.value - lows.front()) / width - 0.5;
        } else {
            // Between the last bar at or below the threshold and the next.
            for (std::size_t k = 0; k < lows.size() && lows[k] <= t.value; ++k) position = static_cast<double>(k) + 0.5;
        }
        auto* line = new QLineSeries;
        line->setName(UiText(u"ST_ABOVE").arg(ToQString(t.text)));
        line->append(position, 0);
        line->append(position, y->max());
        QPen pen(QColor(200, 30, 30));
        pen.setWidthF(2);
        pen.setStyle(Qt::DashLine);
        line->setPen(pen);
        chart->addSeries(line);
        line->attachAxis(place);
        line->attachAxis(y);
    }
}

void StatisticsWindow::ShowHours() {
    const statistics::HourByWeekday& hours = Page().hours;
    m_heatMap->SetCounts(hours);
    QStringList titles = {UiText(u"ST_WEEKDAY")};
    for (int h = 0; h < 24; ++h) titles << QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
    SetTable(m_tables[Hours], titles);
    const QStringList names = UiText(u"ST_WEEKDAYS").split(QLatin1Char(','));
    for (int d = 0; d < 7; ++d) {
        const int row = AddRow(m_tables[Hours]);
        m_tables[Hours]->setItem(row, 0, TextItem(names.value(d, QString::number(d + 1))));
        for (int h = 0; h < 24; ++h)
            m_tables[Hours]->setItem(row, 1 + h,
                                     CountItem(hours.tests[static_cast<std::size_t>(d)][static_cast<std::size_t>(h)]));
    }
    const int row = AddRow(m_tables[Hours]);
    m_tables[Hours]->setItem(row, 0, TextItem(UiText(u"ST_UNREAD")));
    m_tables[Hours]->setItem(row, 1, CountItem(hours.unread));
    m_tables[Hours]->resizeColumnsToContents();
}

QString StatisticsWindow::DateFault() const {
    for (auto [on, box] : {std::pair{m_fromOn, m_from}, std::pair{m_toOn, m_to}})
        if (on->isChecked() && !box->HasDate()) return box->Fault();
    return {};
}

void StatisticsWindow::UpdateStatus() {
    QStringList parts;
    if (Counting()) parts << UiText(u"ST_COUNTING");
    if (Page().ready[StatisticsPage::All]) {
        parts << UiText(u"ST_STATUS").arg(Page().all.tests);
        parts << UiText(u"ST_STATUS_NOT_COVERED").arg(Page().all.uncovered);
    }
    // No tests alone would not say why.
    if (const archive::RecordFilter shown = CurrentFilter();
        shown.fromDate && shown.toDate && *shown.fromDate > *shown.toDate)
        parts << UiText(u"AW_DATES_REVERSED");
    if (const QString fault = DateFault(); !fault.isEmpty()) parts << fault;
    if (!m_message.isEmpty()) parts << m_message;
    m_status->setText(parts.join(QStringLiteral("   ")));
}

QChart* StatisticsWindow::Chart(Panel panel) const { return m_views[panel] ? m_views[panel]->chart() : nullptr; }

QWidget* StatisticsWindow::Picture(Panel panel) const {
    return panel == Hours ? static_cast<QWidget*>(m_heatMap) : static_cast<QWidget*>(m_views[panel]);
}

archive::StatisticsTable StatisticsWindow::TableOf(Panel panel) const {
    archive::StatisticsTable out;
    const QTableWidget* table = m_tables[panel];
    out.name = U(PanelTitle(panel));
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* head = table->horizontalHeaderItem(c);
        out.titles.push_back(head ? U(head->text()) : std::u16string());
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        std::vector<archive::TableCell> row;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem* item = table->item(r, c);
            archive::TableCell cell;
            if (item) {
                cell.text = U(item->text());
                const QVariant number = item->data(kNumberRole);
                if (number.isValid()) cell.number = number.toDouble();
            }
            row.push_back(std::move(cell));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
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
    QString filter;
    const QString name = QFileDialog::getSaveFileName(
        this, UiText(u"ST_SAVE_CHART"), QString(),
        QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"), &filter);
    if (name.isEmpty()) return;
    std::filesystem::path file = PathFromUtf8(name.toStdString());
    if (!file.has_extension()) file += filter.startsWith(QStringLiteral("SVG"))   ? ".svg"
                                       : filter.startsWith(QStringLiteral("PDF")) ? ".pdf"
                                                                                  : ".png";
    const SaveStatus s = SaveChart(panel, file);
    if (!s.Ok()) QMessageBox::warning(this, UiText(u"ST_SAVE_CHART"), QString::fromStdString(s.message));
    m_message = s.Ok() ? UiText(u"ST_SAVED").arg(QString::fromStdString(file.string())) : QString();
    UpdateStatus();
}

void StatisticsWindow::OnExportTable(Panel panel) {
    QString filter;
    const QString name = QFileDialog::getSaveFileName(this, UiText(u"ST_EXPORT_TABLE"), QString(),
                                                      QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"), &filter);
    if (name.isEmpty()) return;
    std::filesystem::path file = PathFromUtf8(name.toStdString());
    const bool csv = file.extension() == ".csv" || (!file.has_extension() && filter.startsWith(QStringLiteral("CSV")));
    if (!file.has_extension()) file += csv ? ".csv" : ".xlsx";
    const SaveStatus s = SaveTable(panel, csv ? archive::TableFormat::Csv : archive::TableFormat::Xlsx, file);
    if (!s.Ok()) QMessageBox::warning(this, UiText(u"ST_EXPORT_TABLE"), QString::fromStdString(s.message));
    m_message = s.Ok() ? UiText(u"ST_SAVED").arg(QString::fromStdString(file.string())) : QString();
    UpdateStatus();
}

void StatisticsWindow::OnPrintChart(Panel panel) {
    QWidget* picture = Picture(panel);
    QString error;
    const std::vector<ReportPage> pages = {
        {PanelTitle(panel), [picture](QPainter& p, const QRectF& area) { PaintPicture(*picture, p, area); }}};
    if (!PrintReport(this, pages, &error) && !error.isEmpty())
        QMessageBox::warning(this, UiText(u"ST_PRINT_CHART"), error);
}

void StatisticsWindow::OnPrintReport() {
    std::vector<ReportPage> pages;
    for (int p = 0; p < PanelCount; ++p) {
        QWidget* picture = Picture(static_cast<Panel>(p));
        pages.push_back({PanelTitle(static_cast<Panel>(p)),
                         [picture](QPainter& painter, const QRectF& area) { PaintPicture(*picture, painter, area); }});
    }
    QString error;
    if (!PrintReport(this, pages, &error) && !error.isEmpty()) QMessageBox::warning(this, UiText(u"ST_REPORT"), error);
}

}  // namespace quillet
