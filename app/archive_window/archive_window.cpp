#include "app/archive_window/archive_window.h"
#include "app/common/flow_layout.h"

#include "app/common/job_progress.h"
#include "app/common/middle_elided_label.h"
#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/scrolled_body.h"
#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "app/statistics_window/statistics_window.h"
#include "calendar/calendar.h"
#include "settings/user_settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quillet {
namespace {


// The push's latest state, for windows opened after it was told.
QString& LastCentralStatus() {
    // Made at the first call and kept until the program ends. It is empty until a status has been
    // told, and UpdateStatus leaves an empty one out.
    static QString text;
    return text;
}

}  // namespace

void ShowCentralStatus(const QString& text) {
    LastCentralStatus() = text;
    // The open windows are found among the top-level widgets, so no list of them has to be kept.
    // An ArchiveWindow is made with Qt::Window and so counts as top-level even when it has a
    // parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ArchiveWindow*>(w)) window->SetCentralStatus(text);
}

// Call it once the new language is in force: Relabel looks its texts up again and also has the
// model read its rows anew, because those hold finished texts.
void RelabelArchiveWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ArchiveWindow*>(w)) window->Relabel();
}

ArchiveWindow::ArchiveWindow(ArchiveWindowOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), m_options(std::move(options)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_file = m_options.archiveFile.empty() ? archive::DefaultArchivePath() : m_options.archiveFile;
    m_order = ReadDateOrder(m_options.settingsFile);
    m_quality = ReadQualitySettings(m_options.settingsFile);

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
    m_disclosure = new DiscloseAction(this, m_file, archive::LocalPageSourceFactory(m_file, archive::OpenMode::ReadOnly),
                                      m_central ? m_central->checkpoints : CentralCheckpointReader{});
    connect(m_disclosure, &DiscloseAction::finished, this, [this](const QString& said) {
        m_message = said;
        UpdateStatus();
        UpdateButtons();
    });
    m_exportJob = new ExportJob(this);
    connect(m_exportJob, &ExportJob::finished, this, &ArchiveWindow::FinishExport);
    m_verifyJob = new SourceJob(this);
    m_verifyProgress = new JobProgress(this, QStringLiteral("verifyProgress"));
    connect(m_verifyJob, &SourceJob::percentChanged, this, &ArchiveWindow::UpdateStatus);
    connect(m_verifyJob, &SourceJob::finished, this, &ArchiveWindow::FinishVerify);
    BuildControls();
    ConnectModel();
    UpdateButtons();
    Relabel();
    m_filters->ShowDateOrder(m_order);
    // "Above" offers the thresholds the statistics count with.
    m_filters->SetThresholds(ReadThresholds(m_options.settingsFile));
    ApplyFilterNow();
    if (m_options.pollMs > 0) m_pollTimer->start(m_options.pollMs);
    KeepWindowPlace(this, "Archive", QSize(1100, 640), m_options.settingsFile);
    if (m_options.verifyOnOpen && m_uiSource) OnVerify(/*asked=*/false);
}

ArchiveWindow::~ArchiveWindow() {
    // Both jobs stop at once. The check writes its result into this window,
    // so it has ended before the window goes; the export ends with its job,
    // one of the window's children.
    m_exportJob->Cancel();
    m_verifyJob->Cancel();
    m_verifyJob->Wait();
    // The threads post to this window, so they must end before it does. A join may last as long as
    // a connection attempt still under way; a result posted meanwhile is dropped with the window.
    for (std::thread& opening : m_openThreads) opening.join();
}

// The jobs are asked to stop but not waited for, so closing does not block. The window outlives
// its closing, so their finished signals can still be handled.
void ArchiveWindow::closeEvent(QCloseEvent* event) {
    CancelExport();
    m_disclosure->Cancel();
    m_verifyJob->Cancel();
    QWidget::closeEvent(event);
}

// Null when the file could not be opened and while the central connection is being made. The
// pointer is good only until the next ShowCentral, which frees the source.
archive::RecordPageSource* ArchiveWindow::UiSource() { return m_uiSource.get(); }

void ArchiveWindow::ConnectModel() {
    connect(m_model, &ArchiveTableModel::countsChanged, this, [this] {
        // "Chain verified: N records intact" speaks of the N records there
        // were; once the archive holds others it would seem to vouch for
        // them too, so it goes until the chain is checked again (a broken
        // chain stays broken and is still said). The central archive's
        // check counts its own records, not the listing's.
        if (!m_showingCentral && m_lastVerify && m_lastVerify->intact && m_model->MatchCount() &&
            m_model->TotalCount() != m_lastVerify->checked)
            m_lastVerify.reset();
        UpdateStatus();
    });
    connect(m_model, &ArchiveTableModel::instrumentsChanged, this, &ArchiveWindow::FillInstruments);
    connect(m_model, &ArchiveTableModel::pageArrived, this, [this] {
        if (m_fitColumns && m_model->IdAt(0)) {
            m_fitColumns = false;
            FitColumns();
        }
        if (!m_reselect) return;
        if (const std::optional<int> row = m_model->RowOf(*m_reselect)) {
            m_reselect.reset();
            if (SelectedId() != m_model->IdAt(*row)) m_table->selectRow(*row);
            // Its new details whole: a name or address longer than the
            // column was fitted to widens it (never narrows it).
            FitColumns(*row);
        }
    });
    connect(m_model, &ArchiveTableModel::failed, this, [this](const QString& message) {
        m_message = message;
        UpdateStatus();
    });
    connect(m_pollTimer, &QTimer::timeout, m_model, &ArchiveTableModel::PollForNewRecords);
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, m_model, &ArchiveTableModel::sort);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ArchiveWindow::UpdateButtons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ArchiveWindow::UpdateButtons);
}

void ArchiveWindow::SetCentralStatus(const QString& text) {
    m_centralStatus = text;
    UpdateStatus();
}

void ArchiveWindow::BuildControls() {
    auto* layout = new QVBoxLayout(ScrolledBody(this));  // scrolls where the screen is too small
    m_filters = new ArchiveFilterBar(m_central.has_value(), this);
    connect(m_filters, &ArchiveFilterBar::filterChanged, this, &ArchiveWindow::ApplyFilterNow);
    connect(m_filters, &ArchiveFilterBar::sourceChosen, this, &ArchiveWindow::ShowCentral);
    connect(m_filters, &ArchiveFilterBar::dateOrderChosen, this, &ArchiveWindow::SetDateOrder);
    connect(m_filters, &ArchiveFilterBar::dateFaultChanged, this, &ArchiveWindow::UpdateStatus);
    layout->addWidget(m_filters);

    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);  // several for Disclose
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    // Tab goes on to the next control, as everywhere else; the arrows move between cells.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->horizontalHeader()->setSortIndicatorShown(true);
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);  // newest first
    layout->addWidget(m_table, 1);

    auto* buttons = new FlowLayout;  // wraps where a large font makes the row wider than the window
    m_details = new QPushButton(this);
    m_history = new QPushButton(this);
    m_print = new QPushButton(this);
    m_export = new QPushButton(this);
    m_verify = new QPushButton(this);
    m_statistics = new QPushButton(this);
    m_ledger = new QPushButton(this);
    m_disclose = new QPushButton(this);
    m_disclose->setVisible(DiscloseAction::Available());
    const std::pair<QPushButton*, const char*> named[] = {
        {m_details, "detailsButton"}, {m_history, "historyButton"},    {m_print, "printButton"},
        {m_export, "exportButton"},   {m_disclose, "discloseButton"},  {m_verify, "verifyButton"},
        {m_statistics, "statisticsButton"}, {m_ledger, "instrumentsButton"},
    };
    for (const auto& [button, name] : named) {
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    // A row of its own, as wide as the window: the counts and the chain on
    // the first line, the last command's outcome on the second, so that
    // neither is cut to make room for buttons and two never run together.
    // A long message never widens the window.
    m_status = new MiddleElidedLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->SetLines(2);
    layout->addWidget(m_status);

    connect(m_details, &QPushButton::clicked, this, &ArchiveWindow::OnDetails);
    connect(m_history, &QPushButton::clicked, this, &ArchiveWindow::OnHistory);
    connect(m_print, &QPushButton::clicked, this, &ArchiveWindow::OnPrint);
    connect(m_export, &QPushButton::clicked, this, &ArchiveWindow::OnExport);
    connect(m_disclose, &QPushButton::clicked, this, &ArchiveWindow::OnDisclose);
    connect(m_verify, &QPushButton::clicked, this, [this] { OnVerify(); });
    connect(m_statistics, &QPushButton::clicked, this, &ArchiveWindow::OnStatistics);
    connect(m_ledger, &QPushButton::clicked, this, [this] { OpenLedger(); });
    connect(m_table, &QTableView::doubleClicked, this, &ArchiveWindow::OnDetails);
}

void ArchiveWindow::Relabel() {
    setWindowTitle(UiText(u"AW_Title"));
    m_filters->Relabel();
    m_filters->ShowSource(m_showingCentral);
    FillInstruments();
    m_details->setText(UiText(u"AW_DETAILS"));
    m_history->setText(UiText(u"AW_HISTORY"));
    m_print->setText(UiText(u"AW_PRINT"));
    m_export->setText(UiText(u"AW_EXPORT"));
    m_disclose->setText(UiText(u"AW_DISCLOSE"));
    m_verify->setText(UiText(u"AW_VERIFY"));
    m_statistics->setText(UiText(u"AW_STATISTICS"));
    m_ledger->setText(UiText(u"AW_LEDGER"));
    m_table->setAccessibleName(UiText(u"AX_RECORDS"));
    if (m_ledgerView) m_ledgerView->Relabel();

    std::array<QString, kArchiveColumns> titles;
    for (int c = 0; c < kArchiveColumns; ++c) titles[static_cast<std::size_t>(c)] = UiText(kArchiveColumnTitleKeys[c]);
    m_model->SetTitles(titles);
    m_model->SetModeTexts(LookupListingModeTexts());
    m_model->SetCoveredTexts({UiText(u"AW_COVERED_YES"), UiText(u"AW_COVERED_NO")});
    m_model->SetQaTexts(ledger::LookUpQaTexts([](std::u16string_view key) { return LookupText(key); }));
    m_fitColumns = true;  // the titles changed: fitted again to the first page read anew
    m_model->Refresh();
    UpdateStatus();
    AssignMnemonics(this);
    FrameKeyboardFocus(this);
}

// Each column as wide as its title (with the sort indicator) and the widest
// text of the first page, measured as the table draws them: once, when that
// page arrives, rather than over every row of the archive. With `onlyRow`,
// the columns too narrow for that row's texts are widened to them.
void ArchiveWindow::FitColumns(std::optional<int> onlyRow) {
    QHeaderView* header = m_table->horizontalHeader();
    QAbstractItemDelegate* delegate = m_table->itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(m_table);
    option.font = m_table->font();
    option.fontMetrics = m_table->fontMetrics();
    option.widget = m_table;  // the style's margins are the table's
    const int grid = m_table->showGrid() ? 1 : 0;  // a cell is its section less the grid line
    const int rows = std::min(m_model->rowCount(), ArchiveTableModel::kPageSize);
    for (int c = 0; c < kArchiveColumns; ++c) {
        if (onlyRow) {
            const int width = delegate->sizeHint(option, m_model->index(*onlyRow, c)).width() + grid;
            if (width > header->sectionSize(c)) header->resizeSection(c, width);
            continue;
        }
        int width = header->sectionSizeHint(c);
        for (int row = 0; row < rows; ++row)
            width = std::max(width, delegate->sizeHint(option, m_model->index(row, c)).width() + grid);
        header->resizeSection(c, width);
    }
}

void ArchiveWindow::FillInstruments() { m_filters->SetInstruments(m_model->Instruments()); }

archive::RecordFilter ArchiveWindow::CurrentFilter() const {
    archive::RecordFilter filter = m_filters->Filter(m_order);
    filter.quality = m_quality;
    return filter;
}

// Clears the message, so a caller with something to report must set it afterwards. The wish to
// reselect a record goes too, because a new filter also ends what KeepListed did and the record
// may no longer be listed.
void ArchiveWindow::ApplyFilterNow() {
    m_filters->DropPendingChange();
    m_message.clear();
    m_reselect.reset();
    m_model->SetFilter(CurrentFilter());
}

LedgerView* ArchiveWindow::OpenLedger(const QString& instrument) {
    if (m_showingCentral) ShowCentral(false);  // the ledgers are this desk's
    if (!m_ledgerView) {
        LedgerViewOptions options;
        options.archiveFile = m_file;
        options.settingsFile = m_options.settingsFile;
        options.readOnly = m_localMode == archive::OpenMode::ReadOnly;
        m_ledgerView = new LedgerView(options, this);
        m_ledgerView->setAttribute(Qt::WA_DeleteOnClose);
        // New entries change what is covered.
        connect(m_ledgerView, &LedgerView::entryAdded, this, [this] {
            m_model->Refresh();
            emit ledgerChanged();
        });
    }
    if (!instrument.isEmpty()) m_ledgerView->ShowInstrument(instrument);
    m_ledgerView->show();
    m_ledgerView->raise();
    m_ledgerView->activateWindow();
    return m_ledgerView;
}

void ArchiveWindow::OnStatistics() {
    StatisticsWindowOptions options;
    options.archiveFile = m_file;
    options.settingsFile = m_options.settingsFile;
    // The statistics start from the filter the list has now.
    options.filter = CurrentFilter();
    if (m_showingCentral && m_central) {
        options.central = true;
        options.factory = m_central->tallies;
        options.stations = {m_central->station};
    }
    OpenStatisticsWindow(std::move(options));
}

void ArchiveWindow::SetDateOrder(calendar::DateOrder order) {
    m_order = order;
    m_filters->ShowDateOrder(order);
    const std::string error = WriteDateOrder(order, m_options.settingsFile);
    ApplyFilterNow();
    if (!error.empty()) {
        m_message = QString::fromStdString(error);
        UpdateStatus();
    }
}

void ArchiveWindow::UpdateButtons() {
    // Details, history and print work on exactly one record; with two rows selected they are
    // disabled, while disclosure takes several.
    const bool selected = m_table->selectionModel()->selectedRows().size() == 1 && m_uiSource;
    m_details->setEnabled(selected);
    m_history->setEnabled(selected);
    m_print->setEnabled(selected);
    // The export opens a source of its own, but it is offered only once m_uiSource exists, which
    // shows that the archive can be opened.
    m_export->setEnabled(m_uiSource && !ExportRunning());
    m_disclose->setEnabled(m_uiSource && !m_showingCentral && !m_disclosure->Running());
    m_verify->setEnabled(m_uiSource && !VerifyRunning());
}

QString ArchiveWindow::ChainText() const {
    if (VerifyRunning()) {
        const std::int64_t total = std::max<std::int64_t>(1, m_verifyJob->Total());
        return UiText(u"AW_CHAIN_CHECKING").arg(static_cast<int>(100 * m_verifyJob->Done() / total));
    }
    if (!m_lastVerify) return UiText(u"AW_CHAIN_UNCHECKED");
    if (m_lastVerify->intact)
        return UiPlural(m_showingCentral ? u"AW_CENTRAL_OK" : u"AW_CHAIN_OK", m_lastVerify->checked)
            .arg(m_lastVerify->checked);
    if (m_lastVerify->firstDamagedId)
        return UiText(m_showingCentral ? u"AW_CENTRAL_BAD" : u"AW_CHAIN_BAD")
            .arg(m_lastVerify->firstDamagedPosition)
            .arg(*m_lastVerify->firstDamagedId)
            .arg(QString::fromStdString(m_lastVerify->reason));
    // A check that failed on what the file says about itself, not on a record.
    if (!m_lastVerify->reason.empty()) return QString::fromStdString(m_lastVerify->reason);
    return UiText(u"AW_CHAIN_UNCHECKED");
}

void ArchiveWindow::UpdateStatus() {
    // The window's state on the first line; what was asked or went wrong
    // last on the second.
    QStringList parts, said;
    // An archive this user may not write (a read-only medium, someone
    // else's copy) is shown as it is, and the line says it stays so.
    if (!m_showingCentral && m_uiSource && m_localMode == archive::OpenMode::ReadOnly)
        parts << UiText(u"AW_READ_ONLY");
    const auto match = m_model->MatchCount();
    if (match)
        parts << UiPlural(u"AW_STATUS", m_model->TotalCount()).arg(*match).arg(m_model->TotalCount());
    else
        parts << UiText(u"AW_COUNTING");
    // "0 of 340" alone would not say why.
    if (const archive::RecordFilter& shown = m_model->Query().filter;
        shown.fromDate && shown.toDate && *shown.fromDate > *shown.toDate)
        parts << UiText(u"AW_DATES_REVERSED");
    if (const QString fault = m_filters->Fault(); !fault.isEmpty()) said << fault;
    parts << ChainText();
    if (!m_centralStatus.isEmpty()) parts << m_centralStatus;
    if (!m_message.isEmpty()) said << m_message;
    // A message of several lines (a server's error) is one line here.
    auto line = [](const QStringList& texts) {
        return texts.join(QStringLiteral("   ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    m_status->SetWholeText(said.isEmpty() ? line(parts) : line(parts) + QLatin1Char('\n') + line(said));
}

}  // namespace quillet
