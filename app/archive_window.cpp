/*
 * Shows a record archive in a table with filters, a status line and buttons, over the local file
 * or a configured central source. Control edits pass through a short timer into a RecordFilter for
 * ArchiveTableModel, whose signals come back to refresh the status and buttons. Reads of single
 * records use m_uiSource on the UI thread, while an export or a check opens its own source through
 * m_factory on a std::thread. Those workers leave their result in a member and queue a Finish
 * method, which joins the thread before reading it.
 */
#include "app/archive_window.h"

#include "app/printing/qt_printer_chooser.h"
#include "app/statistics_window/statistics_window.h"
#include "lang/language.h"
#include "settings/user_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace quillet {
namespace {

constexpr int kFilterDelayMs = 150;   // typing pauses this long before the table follows
constexpr int kProgressAfterMs = 500; // exports shorter than this show no dialog

QString T(std::u16string_view key) { return QString::fromStdU16String(LookupText(key)); }
std::u16string U(const QString& text) { return text.toStdU16String(); }

constexpr std::u16string_view kColumnKeys[kArchiveColumns] = {
    u"GD_DEVICEID", u"GD_RECORDID", u"GD_DATE", u"GD_TIME", u"GD_TESTMODE", u"GD_ALC", u"GD_LISENCE",
    u"GD_POLICEID", u"GD_NAME", u"GD_ADDRESS", u"GD_POSTION", u"GD_PLATE", u"GD_DEPARMENT",
    u"AW_COL_ARCHIVED", u"AW_COL_DIGEST",
};
constexpr int kColumnWidths[kArchiveColumns] = {90, 70, 85, 50, 75, 70, 110, 80, 130, 160, 110, 90, 90, 170, 130};

// The details' field labels, in DetailsField order.
constexpr std::u16string_view kDetailsKeys[5] = {u"GD_NAME", u"GD_ADDRESS", u"GD_POSTION", u"GD_PLATE",
                                                  u"GD_DEPARMENT"};


// Packs a date into one number that sorts like the calendar: 7 March 2024 gives 2024 * 10000 + 3 *
// 100 + 7 = 20240307.
std::int32_t DateKeyOf(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

// The push's latest state, for windows opened after it was told.
QString& LastCentralStatus() {
    static QString text;
    return text;
}

}  // namespace

// Stores the text before telling the open windows; a window made later reads the stored text in
// its constructor. It touches widgets, so it belongs on the UI thread.
void ShowCentralStatus(const QString& text) {
    LastCentralStatus() = text;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ArchiveWindow*>(w)) window->SetCentralStatus(text);
}

// Takes the first of three environment variables that is not empty and falls back to a fixed word,
// so the result is never empty. SaveDetails passes it along as the one making the change.
std::u16string SystemUserName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty()) name = qEnvironmentVariable("LOGNAME");
    return name.isEmpty() ? std::u16string(u"unknown") : U(name);
}

// The windows are found among the top-level widgets because their constructor passes Qt::Window,
// which keeps them top-level even with a parent.
void RelabelArchiveWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ArchiveWindow*>(w)) window->Relabel();
}

// The order of steps matters: BuildControls needs the model and m_central, ConnectModel needs the
// table's selection model, and Relabel fills the combo boxes that ApplyFilterNow reads. The model
// starts on the local archive even where a central one is configured.
ArchiveWindow::ArchiveWindow(ArchiveWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), m_options(std::move(options)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_file = m_options.archiveFile.empty() ? archive::DefaultArchivePath() : m_options.archiveFile;
    m_order = ReadDateOrder(m_options.settingsFile);

    // This thread's own connection opens (creates, upgrades) the file first,
    // so the query threads find it ready. A file that may not be written is
    // still shown, read-only.
    archive::ArchiveStatus status;
    m_uiSource = archive::OpenLocalPageSource(m_file, archive::OpenMode::ReadWrite, status);
    archive::OpenMode mode = archive::OpenMode::ReadWrite;
    if (!m_uiSource) {
        archive::ArchiveStatus readOnly;
        m_uiSource = archive::OpenLocalPageSource(m_file, archive::OpenMode::ReadOnly, readOnly);
        mode = archive::OpenMode::ReadOnly;
        if (!m_uiSource) m_message = QString::fromStdString(status.message);
    }
    m_localMode = mode;
    m_central = ConfiguredCentralSource(m_options.settingsFile);
    m_centralStatus = LastCentralStatus();
    m_factory = archive::LocalPageSourceFactory(m_file, mode);
    m_model = new ArchiveTableModel(m_factory, this);
    m_pollTimer = new QTimer(this);
    BuildControls();
    ConnectModel();
    UpdateButtons();
    Relabel();
    m_dateOrder->setCurrentIndex(m_order == archive::DateOrder::MonthDay ? 1 : 0);
    ApplyFilterNow();
    // A pollMs of zero or less leaves polling off.
    if (m_options.pollMs > 0) m_pollTimer->start(m_options.pollMs);
    resize(1100, 640);
    if (m_options.verifyOnOpen && m_uiSource) OnVerify();
}

// Sets both flags before the first join, so export and check wind down together. The workers use
// this object's members and must end before those go; calls they have queued to it are discarded
// by Qt. Opening a connection has no cancel flag, so the last joins may wait until the factory
// returns.
ArchiveWindow::~ArchiveWindow() {
    m_exportCancel = true;
    m_verifyCancel = true;
    if (m_exportThread.joinable()) m_exportThread.join();
    if (m_verifyThread.joinable()) m_verifyThread.join();
    for (std::thread& opening : m_openThreads) opening.join();
}

// Asks both workers to stop without waiting for them. Closing does not delete the window, so
// FinishExport and FinishVerify can still join the threads when their queued calls arrive.
void ArchiveWindow::closeEvent(QCloseEvent* event) {
    CancelExport();
    m_verifyCancel = true;
    QWidget::closeEvent(event);
}

// Null when the local file could not be opened or while the central connection is being made. The
// window owns the source and ShowCentral destroys it, so don't keep the pointer across a switch.
archive::RecordPageSource* ArchiveWindow::UiSource() { return m_uiSource.get(); }

// Runs again for each new model, after it is set on the table: setModel creates a new selection
// model, whose signals need connecting too. Connections to an earlier model end with its deletion.
void ArchiveWindow::ConnectModel() {
    connect(m_model, &ArchiveTableModel::countsChanged, this, &ArchiveWindow::UpdateStatus);
    connect(m_model, &ArchiveTableModel::instrumentsChanged, this, &ArchiveWindow::FillInstruments);
    connect(m_model, &ArchiveTableModel::failed, this, [this](const QString& message) {
        m_message = message;
        UpdateStatus();
    });
    connect(m_pollTimer, &QTimer::timeout, m_model, &ArchiveTableModel::PollForNewRecords);
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, m_model, &ArchiveTableModel::sort);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ArchiveWindow::UpdateButtons);
    // A model reset clears the selection without a selectionChanged signal; without this line the
    // buttons would stay enabled for a row that is gone.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ArchiveWindow::UpdateButtons);
}

// Ends a running check, replaces the factory, UI source and model, then restores sort, texts and
// filter. An export already running goes on with its own copy of the old factory.
void ArchiveWindow::ShowCentral(bool central) {
    if (central == m_showingCentral || (central && !m_central)) return;
    // A check of the other archive says nothing about this one.
    if (VerifyRunning()) {
        // Only after the join may m_verifyResult be overwritten, because the worker writes it just
        // before queuing FinishVerify.
        m_verifyCancel = true;
        m_verifyThread.join();
    }
    m_verifyResult = {};
    m_verifyResult.reason = "stopped";  // what a FinishVerify still queued finds
    m_lastVerify.reset();
    m_showingCentral = central;
    // Only a user's choice emits the connected activated signal, so this does not call ShowCentral
    // again.
    m_source->setCurrentIndex(central ? 1 : 0);

    archive::ArchiveStatus status;
    m_factory = central ? m_central->factory : archive::LocalPageSourceFactory(m_file, m_localMode);
    ++m_openGeneration;  // a central connection still being made is not wanted any more
    // While this is null, UpdateButtons keeps the record, export and check buttons disabled.
    m_uiSource.reset();
    if (!central) m_uiSource = m_factory(status);

    // A new model over the other source; the table keeps its sort.
    ArchiveTableModel* old = m_model;
    // setModel does not delete the selection model it replaces, so it is remembered here and
    // deleted once the table has let go of it.
    QItemSelectionModel* oldSelection = m_table->selectionModel();
    m_model = new ArchiveTableModel(m_factory, this);
    m_table->setModel(m_model);
    delete oldSelection;
    delete old;
    ConnectModel();
    QHeaderView* header = m_table->horizontalHeader();
    // The new model starts in archive order and the unchanged header sends no signal, so the sort
    // is passed on by hand. Section -1 means no sorted column.
    if (header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < kArchiveColumns)
        m_model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    Relabel();
    ApplyFilterNow();
    if (central) {
        OpenCentralUiSource();
    } else if (!m_uiSource) {
        // Set only now because ApplyFilterNow has cleared m_message.
        m_message = QString::fromStdString(status.message);
        UpdateStatus();
    }
    UpdateButtons();
    // This desk's chain is quick to check again; the central check is asked for.
    if (!central && m_options.verifyOnOpen && m_uiSource) OnVerify();
}

// The central archive is a server that may take up to its connection
// time-out to answer: its connection for this thread's reads and details is
// made on a thread of its own, and the buttons that need it wait for it.
void ArchiveWindow::OpenCentralUiSource() {
    // Carried along with the request: if ShowCentral runs again before the answer, the numbers
    // differ and the new connection is dropped.
    const unsigned generation = m_openGeneration;
    // The worker has its own copy of the factory, since m_factory may be replaced meanwhile.
    // Members are touched only by the queued lambda, back on the UI thread. Finished threads stay
    // in the list until the destructor joins them.
    m_openThreads.emplace_back([this, generation, factory = m_factory] {
        // Shared pointers keep the queued lambda copyable although the source can only be moved,
        // and they free the source if the call is dropped.
        auto status = std::make_shared<archive::ArchiveStatus>();
        auto source = std::make_shared<std::unique_ptr<archive::RecordPageSource>>(factory(*status));
        QMetaObject::invokeMethod(this, [this, generation, source, status] {
            if (generation != m_openGeneration) return;  // switched again meanwhile
            m_uiSource = std::move(*source);
            if (!m_uiSource) {
                m_message = QString::fromStdString(status->message);
                UpdateStatus();
            }
            UpdateButtons();
        }, Qt::QueuedConnection);
    });
}

void ArchiveWindow::SetCentralStatus(const QString& text) {
    m_centralStatus = text;
    UpdateStatus();
}

// Creates widgets and connections but no texts: captions and combo entries come from Relabel, so
// that a language change can set them again. m_model and m_central must be set before.
void ArchiveWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_sourceLabel = new QLabel(this);
    m_source = new QComboBox(this);
    m_sourceLabel->setBuddy(m_source);
    bar->addWidget(m_sourceLabel);
    bar->addWidget(m_source);
    m_sourceLabel->setVisible(m_central.has_value());
    m_source->setVisible(m_central.has_value());
    connect(m_source, &QComboBox::activated, this, [this](int index) { ShowCentral(index == 1); });
    m_instrumentLabel = new QLabel(this);
    m_instrument = new QComboBox(this);
    m_instrument->setMinimumContentsLength(10);
    m_fromOn = new QCheckBox(this);
    // The proposed dates have no effect until their boxes are ticked, because CurrentFilter goes
    // by the check boxes.
    m_from = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    m_toOn = new QCheckBox(this);
    m_to = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* edit : {m_from, m_to}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    m_modeLabel = new QLabel(this);
    m_mode = new QComboBox(this);
    m_searchLabel = new QLabel(this);
    m_search = new QLineEdit(this);
    m_search->setClearButtonEnabled(true);
    m_dateOrderLabel = new QLabel(this);
    m_dateOrder = new QComboBox(this);
    m_instrumentLabel->setBuddy(m_instrument);
    m_modeLabel->setBuddy(m_mode);
    m_searchLabel->setBuddy(m_search);
    m_dateOrderLabel->setBuddy(m_dateOrder);
    bar->addWidget(m_instrumentLabel);
    bar->addWidget(m_instrument);
    bar->addWidget(m_fromOn);
    bar->addWidget(m_from);
    bar->addWidget(m_toOn);
    bar->addWidget(m_to);
    bar->addWidget(m_modeLabel);
    bar->addWidget(m_mode);
    bar->addWidget(m_searchLabel);
    bar->addWidget(m_search, 1);
    bar->addWidget(m_dateOrderLabel);
    bar->addWidget(m_dateOrder);
    layout->addLayout(bar);

    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);  // newest first
    // The header has sections only once the model is set, so the widths come after setModel.
    for (int c = 0; c < kArchiveColumns; ++c) m_table->horizontalHeader()->resizeSection(c, kColumnWidths[c]);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    m_details = new QPushButton(this);
    m_history = new QPushButton(this);
    m_print = new QPushButton(this);
    m_export = new QPushButton(this);
    m_verify = new QPushButton(this);
    m_statistics = new QPushButton(this);
    for (QPushButton* b : {m_details, m_history, m_print, m_export, m_verify, m_statistics}) buttons->addWidget(b);
    m_status = new QLabel(this);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons->addWidget(m_status, 1);
    layout->addLayout(buttons);

    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(kFilterDelayMs);
    connect(m_filterTimer, &QTimer::timeout, this, &ArchiveWindow::ApplyFilterNow);
    // Starting a running timer begins its interval anew, so a burst of typing ends in one query,
    // 150 ms after the last change.
    auto later = [this] { m_filterTimer->start(); };
    // Uses activated, not currentIndexChanged: Relabel and FillInstruments rebuild these boxes in
    // code, which must not start a query.
    connect(m_instrument, &QComboBox::activated, this, later);
    connect(m_mode, &QComboBox::activated, this, later);
    connect(m_search, &QLineEdit::textChanged, this, later);
    connect(m_from, &QDateEdit::dateChanged, this, later);
    connect(m_to, &QDateEdit::dateChanged, this, later);
    connect(m_fromOn, &QCheckBox::toggled, this, [this, later](bool on) { m_from->setEnabled(on); later(); });
    connect(m_toOn, &QCheckBox::toggled, this, [this, later](bool on) { m_to->setEnabled(on); later(); });
    connect(m_dateOrder, &QComboBox::activated, this, [this](int index) {
        SetDateOrder(index == 1 ? archive::DateOrder::MonthDay : archive::DateOrder::DayMonth);
    });
    connect(m_details, &QPushButton::clicked, this, &ArchiveWindow::OnDetails);
    connect(m_history, &QPushButton::clicked, this, &ArchiveWindow::OnHistory);
    connect(m_print, &QPushButton::clicked, this, &ArchiveWindow::OnPrint);
    connect(m_export, &QPushButton::clicked, this, &ArchiveWindow::OnExport);
    connect(m_verify, &QPushButton::clicked, this, &ArchiveWindow::OnVerify);
    connect(m_statistics, &QPushButton::clicked, this, &ArchiveWindow::OnStatistics);
    connect(m_table, &QTableView::doubleClicked, this, &ArchiveWindow::OnDetails);
}

// Sets the texts in the current language and passes titles and mode texts to the model. Clearing a
// combo box loses its choice, so each choice is carried over.
void ArchiveWindow::Relabel() {
    setWindowTitle(T(u"AW_Title"));
    m_sourceLabel->setText(T(u"AW_SOURCE"));
    m_source->clear();
    m_source->addItem(T(u"AW_SOURCE_LOCAL"));
    m_source->addItem(T(u"AW_SOURCE_CENTRAL"));
    m_source->setCurrentIndex(m_showingCentral ? 1 : 0);
    m_instrumentLabel->setText(T(u"AW_INSTRUMENT"));
    m_fromOn->setText(T(u"AW_FROM"));
    m_toOn->setText(T(u"AW_TO"));
    m_modeLabel->setText(T(u"AW_MODE"));
    m_searchLabel->setText(T(u"AW_SEARCH"));
    m_search->setPlaceholderText(T(u"AW_SEARCH_HINT"));
    m_dateOrderLabel->setText(T(u"AW_DATE_ORDER"));
    m_details->setText(T(u"AW_DETAILS"));
    m_history->setText(T(u"AW_HISTORY"));
    m_print->setText(T(u"AW_PRINT"));
    m_export->setText(T(u"AW_EXPORT"));
    m_verify->setText(T(u"AW_VERIFY"));
    m_statistics->setText(T(u"AW_STATISTICS"));

    // Kept by index because the texts may change with the language. On the first call the empty
    // box gives -1, which std::max turns into 0, the entry for all modes.
    const int mode = m_mode->currentIndex();
    m_mode->clear();
    const TestModeTexts modes = LookupTestModeTexts();
    m_mode->addItem(T(u"AW_ALL_MODES"));
    // The number stored with the entry is the mode that CurrentFilter reads back: choosing index 2
    // filters for mode 1.
    m_mode->addItem(QString::fromStdU16String(modes.mode0), 0);
    m_mode->addItem(QString::fromStdU16String(modes.mode1), 1);
    m_mode->setCurrentIndex(std::max(0, mode));
    const int order = m_dateOrder->currentIndex();
    m_dateOrder->clear();
    m_dateOrder->addItem(T(u"AW_DAY_MONTH"));
    m_dateOrder->addItem(T(u"AW_MONTH_DAY"));
    m_dateOrder->setCurrentIndex(std::max(0, order));
    FillInstruments();

    std::array<QString, kArchiveColumns> titles;
    for (int c = 0; c < kArchiveColumns; ++c) titles[static_cast<std::size_t>(c)] = T(kColumnKeys[c]);
    m_model->SetTitles(titles);
    // Loaded rows have the mode text already written into their cells, so new texts appear only
    // once Refresh has the pages read again.
    m_model->SetModeTexts(modes);
    m_model->Refresh();
    UpdateStatus();
}

// Keeps the choice by text, since a changed list may put the same instrument at another index. The
// translated entry at index 0 is not remembered by text. If the chosen instrument is gone,
// findText gives -1 and the box falls back to 0.
void ArchiveWindow::FillInstruments() {
    const QString current = m_instrument->currentIndex() > 0 ? m_instrument->currentText() : QString();
    m_instrument->clear();
    m_instrument->addItem(T(u"AW_ALL_INSTRUMENTS"));
    m_instrument->addItems(m_model->Instruments());
    const int at = current.isEmpty() ? 0 : m_instrument->findText(current);
    m_instrument->setCurrentIndex(std::max(0, at));
}

// Reads the controls as they stand, including edits whose delay is still running. Conditions that
// are off stay at RecordFilter's defaults.
archive::RecordFilter ArchiveWindow::CurrentFilter() const {
    archive::RecordFilter f;
    if (m_instrument->currentIndex() > 0) f.instruments = {U(m_instrument->currentText())};
    if (m_fromOn->isChecked()) f.fromDate = DateKeyOf(m_from->date());
    if (m_toOn->isChecked()) f.toDate = DateKeyOf(m_to->date());
    if (m_mode->currentIndex() > 0) f.mode = static_cast<std::uint8_t>(m_mode->currentData().toInt());
    f.search = U(m_search->text().trimmed());
    f.dateOrder = m_order;
    return f;
}

// Stopping the timer keeps a waiting edit from querying a second time, as this call already covers
// it. The message is cleared too, so a caller with one of its own must set it afterwards. The
// status line follows through the model's countsChanged signal.
void ArchiveWindow::ApplyFilterNow() {
    m_filterTimer->stop();
    m_message.clear();
    m_model->SetFilter(CurrentFilter());
}

void ArchiveWindow::OnStatistics() {
    StatisticsWindowOptions options;
    options.archiveFile = m_file;
    options.settingsFile = m_options.settingsFile;
    options.filter = CurrentFilter();
    // The central view hands over the factory for tallies, not the one for record pages, and names
    // the configured station.
    if (m_showingCentral && m_central) {
        options.central = true;
        options.factory = m_central->tallies;
        options.stations = {m_central->station};
    }
    OpenStatisticsWindow(std::move(options));
}

// The order applies to this window even if it cannot be written to the settings. m_order is set
// first because CurrentFilter and MakeExportTexts read it.
void ArchiveWindow::SetDateOrder(archive::DateOrder order) {
    m_order = order;
    m_dateOrder->setCurrentIndex(order == archive::DateOrder::MonthDay ? 1 : 0);
    const std::string error = WriteDateOrder(order, m_options.settingsFile);
    ApplyFilterNow();
    if (!error.empty()) {
        m_message = QString::fromStdString(error);
        UpdateStatus();
    }
}

// Also empty when the selected row's page is not loaded, since IdAt answers only from loaded
// pages. The callers then do nothing.
std::optional<std::int64_t> ArchiveWindow::SelectedId() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return m_model->IdAt(rows.front().row());
}

// Needed after a change of the selection, the UI source or a worker. Export and check each exclude
// only a second run of their own kind, so both may run side by side.
void ArchiveWindow::UpdateButtons() {
    const bool selected = !m_table->selectionModel()->selectedRows().isEmpty() && m_uiSource;
    m_details->setEnabled(selected);
    m_history->setEnabled(selected);
    m_print->setEnabled(selected);
    m_export->setEnabled(m_uiSource && !ExportRunning());
    m_verify->setEnabled(m_uiSource && !VerifyRunning());
}

void ArchiveWindow::UpdateStatus() {
    QStringList parts;
    const auto match = m_model->MatchCount();
    if (match)
        parts << T(u"AW_STATUS").arg(*match).arg(m_model->TotalCount());
    else
        parts << T(u"AW_COUNTING");
    if (VerifyRunning()) {
        // The total is 0 until the first progress call, so at least 1 is used to keep the division
        // valid. With 250 of 1000 checked, 100 * 250 / 1000 gives 25.
        const std::int64_t total = std::max<std::int64_t>(1, m_verifyTotal.load());
        parts << T(u"AW_CHAIN_CHECKING").arg(static_cast<int>(100 * m_verifyDone.load() / total));
    } else if (!m_lastVerify) {
        parts << T(u"AW_CHAIN_UNCHECKED");
    } else if (m_lastVerify->intact) {
        parts << T(m_showingCentral ? u"AW_CENTRAL_OK" : u"AW_CHAIN_OK").arg(m_lastVerify->checked);
    } else if (m_lastVerify->firstDamagedId) {
        parts << T(m_showingCentral ? u"AW_CENTRAL_BAD" : u"AW_CHAIN_BAD")
                     .arg(m_lastVerify->firstDamagedPosition)
                     .arg(*m_lastVerify->firstDamagedId)
                     .arg(QString::fromStdString(m_lastVerify->reason));
    } else {
        // A result that is neither intact nor names a damaged record gives no verdict.
        parts << T(u"AW_CHAIN_UNCHECKED");
    }
    if (!m_centralStatus.isEmpty()) parts << m_centralStatus;
    if (!m_message.isEmpty()) parts << m_message;
    m_status->setText(parts.join(QStringLiteral("   ")));
}

// ---------------------------------------------------------------- details

bool ArchiveWindow::SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details) {
    // Without a source this returns false with no message, unlike a failed save, which puts its
    // reason in the status line.
    if (!m_uiSource) return false;
    bool changed = false;
    const archive::ArchiveStatus s = m_uiSource->SaveDetails(recordId, details, SystemUserName(), changed);
    if (!s.Ok()) {
        m_message = QString::fromStdString(s.message);
        UpdateStatus();
        return false;
    }
    // A save that changed nothing still counts as success but spares the reload. After a real
    // change the loaded cells are out of date and the filter may match other rows.
    if (changed) m_model->Refresh();
    return true;
}

void ArchiveWindow::OnDetails() {
    const auto id = SelectedId();
    if (!id || !m_uiSource) return;
    archive::SubjectDetails details;
    if (const auto s = m_uiSource->Details(*id, details); !s.Ok()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(s.message));
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("detailsDialog"));
    dialog.setWindowTitle(T(u"AW_DETAILS_TITLE"));
    auto* form = new QFormLayout(&dialog);
    QLineEdit* edits[5];
    for (int i = 0; i < 5; ++i) {
        // DetailsFieldOf must number the fields in the order of kDetailsKeys; the loop after the
        // dialog uses the same index to put each text back.
        edits[i] = new QLineEdit(QString::fromStdU16String(*archive::DetailsFieldOf(details, i)), &dialog);
        edits[i]->setMinimumWidth(320);
        form->addRow(T(kDetailsKeys[i]), edits[i]);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Save)->setText(T(u"AW_SAVE"));
    box->button(QDialogButtonBox::Cancel)->setText(T(u"AW_CANCEL"));
    form->addRow(box);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return;
    archive::SubjectDetails entered;
    for (int i = 0; i < 5; ++i) *archive::DetailsFieldOf(entered, i) = U(edits[i]->text().trimmed());
    // Uses the id taken before the dialog opened: polling goes on inside exec, and a refresh may
    // have put another record in the selected row.
    SaveDetails(*id, entered);
}

void ArchiveWindow::OnHistory() {
    const auto id = SelectedId();
    if (!id || !m_uiSource) return;
    std::vector<archive::DetailsChange> changes;
    if (const auto s = m_uiSource->DetailsHistory(*id, changes); !s.Ok()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(s.message));
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("historyDialog"));
    dialog.setWindowTitle(T(u"AW_HISTORY_TITLE"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* table = new QTableWidget(static_cast<int>(changes.size()), 5, &dialog);
    table->setHorizontalHeaderLabels({T(u"AW_H_WHEN"), T(u"AW_H_WHO"), T(u"AW_H_FIELD"), T(u"AW_H_OLD"), T(u"AW_H_NEW")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < static_cast<int>(changes.size()); ++r) {
        const auto& c = changes[static_cast<std::size_t>(r)];
        // The field's numeric value serves as the index, so it has to follow the order of
        // kDetailsKeys.
        const QString cells[5] = {QString::fromStdString(c.changedAt), QString::fromStdU16String(c.changedBy),
                                  T(kDetailsKeys[static_cast<int>(c.field)]), QString::fromStdU16String(c.oldValue),
                                  QString::fromStdU16String(c.newValue)};
        for (int k = 0; k < 5; ++k) table->setItem(r, k, new QTableWidgetItem(cells[k]));
    }
    table->resizeColumnsToContents();
    layout->addWidget(table);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    dialog.resize(720, 360);
    dialog.exec();
}

// ---------------------------------------------------------------- print

std::optional<Record> ArchiveWindow::ReportRecord(std::int64_t recordId, std::u16string& footer) {
    // No source, a failed read and an unknown id all give an empty result and leave footer
    // untouched.
    if (!m_uiSource) return std::nullopt;
    std::optional<archive::ArchivedRecord> found;
    if (!m_uiSource->RecordById(recordId, found).Ok() || !found) return std::nullopt;
    Record record = archive::ToRecord(*found, LookupTestModeTexts());
    archive::ApplyDetails(record, found->details);
    footer = U(T(u"AW_FOOTER").arg(QString::fromStdString(archive::ToHex(found->frameSha)),
                                   QString::fromStdString(found->archivedAt)));
    return record;
}

void ArchiveWindow::OnPrint() {
    QtPrinterChooser chooser(this);
    PrintSelected(chooser);
}

// The chooser is a parameter, so printing does not depend on the Qt one that OnPrint supplies. A
// missing selection or unreadable record returns Cancelled without a message; only a failed print
// opens a box.
PrintOutcome ArchiveWindow::PrintSelected(PrinterChooser& chooser) {
    const auto id = SelectedId();
    if (!id) return PrintOutcome::Cancelled;
    std::u16string footer;
    const std::optional<Record> record = ReportRecord(*id, footer);
    if (!record) return PrintOutcome::Cancelled;
    std::string error;
    const PrintOutcome outcome = PrintRecordOn(chooser, *record, LanguageTextLookup(), &error, footer);
    if (outcome == PrintOutcome::Failed)
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(error));
    return outcome;
}

// ---------------------------------------------------------------- export

archive::ExportTexts ArchiveWindow::MakeExportTexts() const {
    // Looked up on the UI thread and copied into the worker, so one export keeps the same language
    // and date order throughout.
    archive::ExportTexts texts;
    for (int c = 0; c < kArchiveColumns; ++c) texts.titles[static_cast<std::size_t>(c)] = LookupText(kColumnKeys[c]);
    texts.modes = LookupTestModeTexts();
    texts.dateOrder = m_order;
    return texts;
}

void ArchiveWindow::OnExport() {
    if (ExportRunning()) return;
    const QString xlsx = T(u"AW_FILTER_XLSX"), xls = T(u"AW_FILTER_XLS"), csv = T(u"AW_FILTER_CSV");
    QString chosen = xlsx;
    QString path = QFileDialog::getSaveFileName(this, T(u"AW_EXPORT"), QString(),
                                                xlsx + QStringLiteral(" (*.xlsx);;") + xls + QStringLiteral(" (*.xls);;") +
                                                    csv + QStringLiteral(" (*.csv)"),
                                                &chosen);
    if (path.isEmpty()) return;
    archive::ExportFormat format = archive::ExportFormat::Xlsx;
    QString suffix = QStringLiteral(".xlsx");
    // The bracket forces the whole label to match. With labels "Excel" and "Excel workbook", the
    // choice "Excel workbook (*.xlsx)" starts with "Excel" but not with "Excel (", so the format
    // stays Xlsx.
    if (chosen.startsWith(xls + QStringLiteral(" ("))) {
        format = archive::ExportFormat::Xls;
        suffix = QStringLiteral(".xls");
    } else if (chosen.startsWith(csv)) {
        format = archive::ExportFormat::Csv;
        suffix = QStringLiteral(".csv");
    }
    // The filter decides the format, not the typed name: list.XLSX is kept, while list.csv under
    // the Xlsx filter becomes list.csv.xlsx.
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
    StartExport(std::filesystem::path(path.toStdU16String()), format);
}

// Returns at once; the end comes through FinishExport and the exportFinished signal. The counters
// and the cancel flag are shared with the worker, so they are reset before it starts.
void ArchiveWindow::StartExport(const std::filesystem::path& file, archive::ExportFormat format) {
    if (ExportRunning()) return;
    m_exportCancel = false;
    m_exportDone = 0;
    m_exportTotal = 0;
    m_exportFile = file;
    // A copy, so the export keeps the filter and sort of this moment whatever the user changes
    // later.
    archive::ListQuery query = m_model->Query();
    const archive::ExportTexts texts = MakeExportTexts();
    m_exportThread = std::thread([this, query, texts, file, format, factory = m_factory] {
        archive::ArchiveStatus opened;
        auto source = factory(opened);
        archive::ExportOutcome outcome;
        if (!source) {
            outcome.message = opened.message;
        } else {
            outcome = archive::ExportRecords(*source, query, format, file, texts,
                                             [this](std::int64_t done, std::int64_t total) {
                                                 m_exportDone = done;
                                                 m_exportTotal = total;
                                                 // Returning false asks ExportRecords to stop, so a
                                                 // cancel takes effect at the next progress call.
                                                 return !m_exportCancel.load();
                                             });
        }
        m_exportOutcome = std::move(outcome);
        // The UI thread is still busy in this method, so the dialog and timer made below exist by
        // the time the queued call runs.
        QMetaObject::invokeMethod(this, &ArchiveWindow::FinishExport, Qt::QueuedConnection);
    });
    m_exportProgress = new QProgressDialog(this);
    m_exportProgress->setObjectName(QStringLiteral("exportProgress"));
    m_exportProgress->setWindowModality(Qt::WindowModal);
    m_exportProgress->setLabelText(T(u"AW_EXPORTING").arg(QString::fromStdU16String(file.filename().u16string())));
    m_exportProgress->setCancelButtonText(T(u"AW_CANCEL"));
    m_exportProgress->setMinimumDuration(kProgressAfterMs);
    m_exportProgress->setRange(0, 1000);
    // Reaching the maximum must not close or reset the dialog; FinishExport takes it down once the
    // thread has ended.
    m_exportProgress->setAutoClose(false);
    m_exportProgress->setAutoReset(false);
    m_exportProgress->setValue(0);
    connect(m_exportProgress, &QProgressDialog::canceled, this, &ArchiveWindow::CancelExport);
    m_exportTimer = new QTimer(this);
    connect(m_exportTimer, &QTimer::timeout, this, [this] {
        if (!m_exportProgress) return;
        const std::int64_t total = m_exportTotal.load();
        // Counts in thousandths: 300 of 1200 gives 1000 * 300 / 1200 = 250. The bar stays at 0
        // until the total is known.
        m_exportProgress->setValue(total > 0 ? static_cast<int>(1000 * m_exportDone.load() / total) : 0);
    });
    m_exportTimer->start(50);
    UpdateButtons();
}

void ArchiveWindow::CancelExport() { m_exportCancel = true; }

// Handles success, cancel and failure alike. The join makes the outcome ready to read without a
// lock and frees the std::thread for the next export; assigning to one still joinable would end
// the program.
void ArchiveWindow::FinishExport() {
    if (m_exportThread.joinable()) m_exportThread.join();
    // Deleted later because this may run inside the timer's own slot: setValue on a modal
    // QProgressDialog handles waiting events.
    if (m_exportTimer) m_exportTimer->deleteLater();
    m_exportTimer = nullptr;
    if (m_exportProgress) {
        m_exportProgress->hide();
        m_exportProgress->deleteLater();
        m_exportProgress = nullptr;
    }
    m_lastExport = m_exportOutcome;
    const QString name = QString::fromStdU16String(m_exportFile.u16string());
    if (m_exportOutcome.ok) {
        m_message = T(u"AW_EXPORTED").arg(m_exportOutcome.rows).arg(name);
    } else if (m_exportOutcome.cancelled) {
        m_message = T(u"AW_EXPORT_CANCELLED");
    } else {
        m_message = QString::fromStdString(m_exportOutcome.message);
        // With the offscreen platform nobody could close a modal box and the call would not
        // return. The status line gets the message in any case.
        if (isVisible() && !QApplication::platformName().startsWith(QStringLiteral("offscreen")))
            QMessageBox::warning(this, windowTitle(), m_message);
    }
    UpdateStatus();
    UpdateButtons();
    // Sent last, when m_lastExport, the status and the buttons are up to date.
    emit exportFinished();
}

// ---------------------------------------------------------------- verify

void ArchiveWindow::OnVerify() {
    if (VerifyRunning()) return;
    m_verifyCancel = false;
    m_verifyDone = 0;
    m_verifyTotal = 0;
    m_verifyThread = std::thread([this, factory = m_factory] {
        archive::ArchiveStatus opened;
        auto source = factory(opened);
        archive::VerifyResult result;
        if (!source) {
            result.status = opened;
        } else {
            std::int64_t lastShown = -1;
            result = source->Verify([this, &lastShown](std::int64_t checked, std::int64_t total) {
                m_verifyDone = checked;
                m_verifyTotal = total;
                // Queues a status update only when the whole percentage changes. With a total of
                // 50000, 499 checked still gives 0 and 500 gives 1. Starting from -1 lets 0 be
                // shown as well.
                if (total > 0 && 100 * checked / total != lastShown) {
                    lastShown = 100 * checked / total;
                    QMetaObject::invokeMethod(this, &ArchiveWindow::UpdateStatus, Qt::QueuedConnection);
                }
                return !m_verifyCancel.load();
            });
        }
        m_verifyResult = result;
        QMetaObject::invokeMethod(this, &ArchiveWindow::FinishVerify, Qt::QueuedConnection);
    });
    UpdateButtons();
    UpdateStatus();
}

// An error shows its message, a stopped check gives no verdict, and a finished one becomes
// m_lastVerify. The first two also drop an earlier verdict, so the status line does not go on
// showing it.
void ArchiveWindow::FinishVerify() {
    if (m_verifyThread.joinable()) m_verifyThread.join();
    if (!m_verifyResult.status.Ok()) {
        m_message = QString::fromStdString(m_verifyResult.status.message);
        m_lastVerify.reset();
    } else if (m_verifyResult.reason == "stopped") {
        m_lastVerify.reset();
    } else {
        m_lastVerify = m_verifyResult;
    }
    UpdateButtons();
    UpdateStatus();
    emit verifyFinished();
}

}  // namespace quillet
