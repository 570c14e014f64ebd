#include "app/main_window/main_dialog.h"

#include "app/archive_window/archive_window.h"
#include "app/common/qt_translations.h"
#include "app/common/ui_text.h"
#include "app/main_window/anchor_layout.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "app/main_window/button_rule.h"
#include "app/main_window/connect_details.h"
#include "app/main_window/export_file_dialog.h"
#include "app/main_window/list_view_source.h"
#include "app/main_window/multiline_button.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "app/main_window/status_label.h"
#include "app/main_window/window_fonts.h"
#include "app/printing/qt_printer_chooser.h"
#include "device/record_cells.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QShortcut>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <tuple>

namespace quillet {

namespace {

constexpr int kButtonTimerMs = 1000;
const QColor kConnectedColour(0, 128, 0);
const QColor kFailedColour(128, 0, 0);

QRect PixelsOf(const DluRect& dlu) {
    const PixelRect px = MapDialogUnits(dlu);
    return QRect(px.x, px.y, px.width, px.height);
}

}  // namespace

std::uint32_t SystemTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

CQuilletDlg::CQuilletDlg(DialogOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)) {
    if (!m_options.tickCount) m_options.tickCount = SystemTickCount;
    setWindowTitle(ToQString(kMainDialogCaption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    m_model = new RecordListModel(m_port, this);
    m_archive = new ArchiveHookup(m_options.archiveFile, this, m_options.archiveClock, m_options.archiveBusyTimeout);
    m_port.SetFrameSink(m_archive);
    CreateControls();

    m_fontButton = MakeWindowFont(kButtonFont);
    m_fontList = MakeWindowFont(kListFont);
    m_fontStatus = MakeWindowFont(kStatusFont);
    m_fontConnect = MakeWindowFont(kConnectFont);
    m_dwLastArrival = m_options.tickCount();

    OnInitDialog();
}

CQuilletDlg::~CQuilletDlg() {
    // The reader must be gone before the window it announces to.
    m_port.ClosePort();
}

void CQuilletDlg::CreateControls() {
    // Created in template order: that is the stacking (the group frame lies
    // under the controls drawn over it) and the tab order.
    for (const ControlTemplate& control : kMainDialogControls) {
        QWidget* widget = nullptr;
        switch (control.kind) {
            case ControlKind::GroupBox:
                widget = m_groupBox = new QGroupBox(ToQString(control.text), this);
                break;
            case ControlKind::StatusLabel:
                widget = m_staticStatus = new CTovirStatic(this);
                break;
            case ControlKind::RecordList: {
                auto* list = new RecordListView(this);
                list->setModel(m_model);
                widget = m_listRecords = list;
                break;
            }
            case ControlKind::PushButton: {
                auto* button = new MultiLineButton(this);
                button->setText(ToQString(control.text));
                button->setAutoDefault(true);  // Enter on a focused button clicks it
                widget = button;
                break;
            }
        }
        widget->setProperty("controlId", control.id);
        widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        m_controls.emplace_back(control.id, widget);
    }
    m_buttonRead = qobject_cast<QPushButton*>(Control(IDC_READ));
    m_buttonExport = qobject_cast<QPushButton*>(Control(IDC_EXPORT));
    m_buttonConnect = qobject_cast<QPushButton*>(Control(IDC_CONNECT));
    m_buttonPrint = qobject_cast<QPushButton*>(Control(IDC_PRINT));
    m_buttonLanguage = qobject_cast<QPushButton*>(Control(IDC_LANGUAGE));
    m_buttonArchive = qobject_cast<QPushButton*>(Control(IDC_ARCHIVE));

    QWidget* previous = nullptr;
    for (const auto& [id, widget] : m_controls) {
        if (widget->focusPolicy() == Qt::NoFocus) continue;
        if (previous) setTabOrder(previous, widget);
        previous = widget;
    }

    connect(m_buttonRead, &QPushButton::clicked, this, &CQuilletDlg::OnRead);
    connect(m_buttonExport, &QPushButton::clicked, this, &CQuilletDlg::OnExport);
    connect(m_buttonConnect, &QPushButton::clicked, this, &CQuilletDlg::OnConnect);
    connect(m_buttonPrint, &QPushButton::clicked, this, &CQuilletDlg::OnPrint);
    connect(m_buttonLanguage, &QPushButton::clicked, this, &CQuilletDlg::OnLanguage);
    connect(m_buttonArchive, &QPushButton::clicked, this, &CQuilletDlg::OnArchive);
    auto* archiveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    connect(archiveKey, &QShortcut::activated, this, &CQuilletDlg::OnArchive);
    m_buttonArchive->setToolTip(archiveKey->key().toString(QKeySequence::NativeText));
    connect(&m_timer, &QTimer::timeout, this, &CQuilletDlg::OnTimer);
}

void CQuilletDlg::OnInitDialog() {
    // 1-2. Anchors, minimum size and size grip. The template size is the
    // client area; it is also the smallest the window may become.
    const PixelRect client = MapDialogUnits({0, 0, kMainDialogWidthDlu, kMainDialogHeightDlu});
    auto* layout = new AnchorLayout(QSize(client.width, client.height));
    for (const ControlTemplate& control : kMainDialogControls)
        layout->AddAnchored(Control(control.id), PixelsOf(control.rect), control.topLeft,
                            control.bottomRight);
    // Details: under the status label's right end, moving with it.
    m_detailsLink = new QLabel(this);
    m_detailsLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_detailsLink->setTextFormat(Qt::RichText);
    m_detailsLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_detailsLink->hide();
    connect(m_detailsLink, &QLabel::linkActivated, this, &CQuilletDlg::OnDetails);
    layout->AddAnchored(m_detailsLink, PixelsOf(kDetailsLinkRect), kTopRight, kTopRight);
    layout->AddAnchored(m_archive->Line(), PixelsOf(kArchiveLineRect), kTopLeft, kTopRight);
    m_calibration = new CalibrationStatusLine(this);
    connect(m_calibration, &CalibrationStatusLine::ledgerAsked, this, [this](const QString& instrument) {
        OnArchive();
        m_archiveWindow->OpenLedger(instrument);
    });
    layout->AddAnchored(m_calibration, PixelsOf(kCalibrationLineRect), kTopLeft, kTopRight);
    setLayout(layout);
    setSizeGripEnabled(true);
    resize(client.width, client.height);

    // 3. Icons.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/quillet-256.png"), QSize(256, 256));
    icon.addFile(QStringLiteral(":/icons/quillet-16.png"), QSize(16, 16));
    setWindowIcon(icon);

    // 4. The C run-time follows the user's locale.
    std::setlocale(LC_ALL, "");

    // 5. The list's columns.
    InitListColumns();

    // 6. Fonts; the group frame keeps the window's own.
    for (QPushButton* button : {m_buttonRead, m_buttonExport, m_buttonPrint, m_buttonLanguage, m_buttonArchive})
        button->setFont(m_fontButton);
    m_buttonConnect->setFont(m_fontConnect);
    m_staticStatus->setFont(m_fontStatus);
    m_listRecords->setFont(m_fontList);
    m_listRecords->horizontalHeader()->setFont(m_fontButton);
    m_listRecords->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_fontList).height() + 4);

    // 7-10.
    m_bConnected = false;
    RelabelDialog(*this);
    LoadTestModeTexts();
    OnConnect();

    // 11.
    m_timer.setInterval(kButtonTimerMs);
    if (m_options.startTimer) m_timer.start();

    // Plug in and go.
    m_arrivalConnect.setSingleShot(true);
    m_arrivalConnect.setInterval(m_options.arrivalSettleMs);
    connect(&m_arrivalConnect, &QTimer::timeout, this, [this] {
        if (!m_bConnected) OnConnect();
    });
    if (!m_options.deviceFolder.empty()) m_arrivals = WatchDeviceArrivals(m_options.deviceFolder);
    if (m_arrivals) connect(m_arrivals.get(), &DeviceArrivalNotifier::arrived, this, &CQuilletDlg::OnDeviceArrived);
}

// ---------------------------------------------------------------- controls

QWidget* CQuilletDlg::Control(int id) const {
    for (const auto& [controlId, widget] : m_controls)
        if (controlId == id) return widget;
    return nullptr;
}

std::vector<int> CQuilletDlg::ChildIds() const {
    std::vector<int> ids;
    for (const auto& entry : m_controls) ids.push_back(entry.first);
    return ids;
}

void CQuilletDlg::SetCaption(const std::u16string& text) { setWindowTitle(ToQString(text)); }

void CQuilletDlg::SetChildText(int id, const std::u16string& text) {
    QWidget* widget = Control(id);
    if (!widget) return;
    const QString value = ToQString(text);
    if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(value);
    else if (auto* label = qobject_cast<CTovirStatic*>(widget))
        label->setText(value);
    else
        widget->setWindowTitle(value);  // the list's text is kept, never shown
}

std::optional<std::size_t> CQuilletDlg::SelectedRow() const {
    const QItemSelectionModel* selection = m_listRecords->selectionModel();
    if (!selection) return std::nullopt;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return static_cast<std::size_t>(rows.front().row());
}

std::unique_ptr<QMenu> CQuilletDlg::BuildLanguageMenu(QWidget* parent) {
    // Fixed texts: a person must find their language whatever is in force.
    // The language in force is checked (the file name in force, whatever
    // its letters' case).
    auto menu = std::make_unique<QMenu>(parent);
    const QString inForce = QString::fromStdU16String(CurrentLanguagePaths().languageFile.filename().u16string());
    const std::tuple<const char*, const char*, int> items[] = {
        {"English", "English.lang", ID_LANGUAGE_ENGLISH},
        {"Polish", "Polish.lang", ID_LANGUAGE_POLISH},
        {"German", "German.lang", ID_LANGUAGE_GERMAN},
    };
    auto* group = new QActionGroup(menu.get());
    for (const auto& [text, file, command] : items) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setData(command);
        action->setCheckable(true);
        action->setChecked(inForce.compare(QLatin1String(file), Qt::CaseInsensitive) == 0);
        group->addAction(action);
    }
    return menu;
}

// ---------------------------------------------------------------- list

void CQuilletDlg::InitListColumns() {
    std::vector<QString> titles;
    titles.reserve(kListColumns.size());
    for (const ListColumn& column : kListColumns) titles.push_back(UiText(column.titleKey));
    m_model->SetColumns(std::move(titles));  // replaces the columns, shows no rows
    m_listRecords->setShowGrid(true);
    QHeaderView* header = m_listRecords->horizontalHeader();
    for (std::size_t i = 0; i < kListColumns.size(); ++i)
        header->resizeSection(static_cast<int>(i), kListColumns[i].width);
}

void CQuilletDlg::RecordsArrived(std::size_t count) {
    m_announced.store(count);
    if (!m_arrivalPending.exchange(true))
        QMetaObject::invokeMethod(this, &CQuilletDlg::HandleArrival, Qt::QueuedConnection);
}

void CQuilletDlg::HandleArrival() {
    // Clear the flag before reading the count: an announcement made after
    // this point queues a call of its own.
    m_arrivalPending.store(false);
    OnRecordsArrived(m_announced.load());
}

void CQuilletDlg::OnRecordsArrived(std::size_t count) {
    // A Read may have emptied the records since the count was announced.
    count = std::min(count, m_port.RecordCount());
    const std::size_t shown = m_model->ShownRows();
    if (!m_model->ShowRows(count)) return;  // already shown

    // Each record's announcement scrolls the view by its count in pixels,
    // in whole rows, so that a running download pulls the view towards the
    // newest rows. One call here may stand for many announcements; it
    // scrolls by what they would have together. The view stops at the end.
    const int rowHeight = std::max(1, m_listRecords->verticalHeader()->defaultSectionSize());
    long step = 0;
    for (std::size_t n = shown + 1; n <= count && step < static_cast<long>(count); ++n)
        step += std::lround(static_cast<double>(n) / rowHeight);
    if (step > 0) m_listRecords->ScrollRows(step);
    m_dwLastArrival = m_options.tickCount();
}

// ---------------------------------------------------------------- link

void CQuilletDlg::LinkLost() {
    const unsigned generation = m_linkGeneration.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_linkGeneration.load()) OnLinkLost();
        },
        Qt::QueuedConnection);
}

void CQuilletDlg::OnLinkLost() {
    m_archive->LinkLost();
    m_calibration->Clear();
    m_bConnected = false;  // the records stay
    m_bLinkLost = true;
    m_strDetails = m_linkPort ? LostLinkDetailsText(*m_linkPort) : QString();
    ShowConnectionStatus(0);
}

void CQuilletDlg::OnDeviceArrived() {
    if (!m_bConnected && !m_arrivalConnect.isActive()) m_arrivalConnect.start();
}

void CQuilletDlg::OnDetails() {
    QMessageBox::information(this, UiText(u"DETAILS_TITLE"), m_strDetails);
}

void CQuilletDlg::OnConnect() {
    m_strDeviceText.clear();
    // Stop the old reader first, so that a loss it reports while stopping
    // belongs to the old link and is ignored.
    m_port.ClosePort();
    ++m_linkGeneration;
    m_bConnected = false;
    const ConnectOutcome outcome =
        ConnectInstrument(m_port, CandidatePorts(m_options.portOverrides), this);
    m_bConnected = outcome.connected;
    m_strDeviceText = outcome.deviceId;
    m_bLinkLost = false;
    m_linkPort = outcome.port;
    m_archive->Connected(outcome);
    if (m_bConnected) m_calibration->ShowFor(m_archive->File(), m_strDeviceText);
    else m_calibration->Clear();

    // Why each port failed is worth a look when nothing answered.
    m_portReports = outcome.connected ? std::vector<PortReport>{} : ReportsFor(outcome.attempts);
    m_strDetails = outcome.connected ? QString() : ConnectDetailsText(m_portReports);
    ShowConnectionStatus(0);
}

void CQuilletDlg::OnRead() {
    if (!m_bConnected) return;
    m_announced.store(0);
    m_model->ShowRows(0);
    m_archive->ReadStarted();
    m_port.RequestRecords();
}

void CQuilletDlg::ShowConnectionStatus(std::uint32_t format) {
    if (m_bConnected)
        SetStatus(UiText(u"TIP_CON_OK") + ToQString(m_strDeviceText), kConnectedColour, format);
    else if (m_bLinkLost)
        SetStatus(UiText(u"LINK_LOST").arg(m_port.RecordCount()), kFailedColour, format);
    else
        SetStatus(UiText(u"TIP_CON_FAILED"), kFailedColour, format);
    // The Details follow the language in force: composed again from what
    // the last Connect or the lost link left.
    if (!m_bConnected)
        m_strDetails = m_bLinkLost ? (m_linkPort ? LostLinkDetailsText(*m_linkPort) : QString())
                                   : ConnectDetailsText(m_portReports);
    m_detailsLink->setText(QStringLiteral("<a href=\"details\">%1</a>").arg(UiText(u"DETAILS").toHtmlEscaped()));
    m_detailsLink->setVisible(!m_bConnected && !m_strDetails.isEmpty());
    m_staticStatus->setToolTip(m_bConnected ? QString() : m_strDetails);
}

void CQuilletDlg::SetStatus(const QString& text, QColor colour, std::uint32_t format) {
    m_staticStatus->setText(text);
    m_staticStatus->m_crText = colour;
    m_staticStatus->m_nFormat = format;
    m_staticStatus->repaint();  // shows before the handler returns
}

// ---------------------------------------------------------------- timer

void CQuilletDlg::OnTimer() {
    ButtonInputs in;
    in.rows = m_model->ShownRows();
    in.selected = SelectedRow() ? 1 : 0;
    in.connected = m_bConnected;
    in.now = m_options.tickCount();
    in.lastArrival = m_dwLastArrival;
    const ButtonStates states = ComputeButtonStates(in);
    m_buttonRead->setEnabled(states.read);
    m_buttonExport->setEnabled(states.exportList);
    m_buttonPrint->setEnabled(states.print);
}

// ---------------------------------------------------------------- language

void CQuilletDlg::OnLanguage() {
    std::unique_ptr<QMenu> menu = BuildLanguageMenu(this);
    const QPoint corner = m_buttonLanguage->mapToGlobal(m_buttonLanguage->rect().bottomLeft());
    if (QAction* chosen = menu->exec(corner)) OnLanguageCommand(chosen->data().toInt());
}

void CQuilletDlg::OnLanguageCommand(int command) {
    switch (command) {
        case ID_LANGUAGE_ENGLISH: ApplyLanguage(u"English.lang"); break;
        case ID_LANGUAGE_POLISH: ApplyLanguage(u"Polish.lang"); break;
        case ID_LANGUAGE_GERMAN: ApplyLanguage(u"German.lang"); break;
        default: break;
    }
}

void CQuilletDlg::ApplyLanguage(std::u16string_view fileName) {
    // The choice takes effect only through what Setting.lang holds afterwards:
    // when it cannot be written anywhere, the language it still names stays in
    // force, and the user is told once.
    const LanguageSaveResult saved = WriteLanguageName(fileName);
    InitLanguagePaths();
    InstallQtTranslations();  // Qt's own dialogs follow
    RelabelDialog(*this);

    // The column set-up empties the rows; the records held are shown again
    // under the new titles, where the list was, with the same selection.
    const std::size_t rows = m_model->ShownRows();
    const std::optional<std::size_t> selected = SelectedRow();
    const int vertical = m_listRecords->verticalScrollBar()->value();
    const int horizontal = m_listRecords->horizontalScrollBar()->value();
    InitListColumns();
    m_model->ShowRows(std::min(rows, m_port.RecordCount()));
    m_listRecords->ScrollRows(0);  // lays the rows out, so that the old position exists again
    m_listRecords->verticalScrollBar()->setValue(vertical);
    m_listRecords->horizontalScrollBar()->setValue(horizontal);
    if (selected && *selected < m_model->ShownRows()) m_listRecords->selectRow(static_cast<int>(*selected));

    LoadTestModeTexts();
    ShowConnectionStatus(kFormatVCenter);
    m_archive->Relabel();
    m_calibration->Relabel();
    OnTimer();  // Export and Print as the list now allows, not at the next tick

    if (!saved.saved && !m_bLanguageSaveReported) {
        m_bLanguageSaveReported = true;
        QMessageBox::warning(this, QStringLiteral("Quillet"),
                             UiText(u"MSG_LANG_NOT_SAVED").arg(QString::fromStdString(saved.message)));
    }
    RelabelArchiveWindows();
}

void CQuilletDlg::LoadTestModeTexts() {
    m_port.SetTestModeTexts(LookupTestModeTexts());
}

// ---------------------------------------------------------------- export, print

void CQuilletDlg::OnExport() {
    if (m_model->ShownRows() == 0) {
        // A fixed text, like the menu's: not looked up.
        QMessageBox::warning(this, QStringLiteral("Quillet"), QStringLiteral("No data"));
        return;
    }
    const std::optional<QString> path = AskForWorkbookFile(this, m_strDeviceText);
    if (path && ExportTo(*path).saved) RememberExportFolder(QFileInfo(*path).absolutePath());
}

ExportResult CQuilletDlg::ExportTo(const QString& path) {
    const ListViewSource source(*m_model);
    const ExportResult result =
        ExportListToWorkbook(source, std::filesystem::path(path.toStdU16String()));
    if (!result.saved) {
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(result.message));
    } else if (result.rowsLeftOut > 0) {
        // A sheet of this format ends at 65,536 rows; say what is missing.
        QMessageBox::warning(
            this, QStringLiteral("Quillet"),
            QStringLiteral("The workbook holds the first %1 rows. %2 further rows did not fit "
                           "on one sheet and were left out.")
                .arg(result.rowsWritten)
                .arg(result.rowsLeftOut));
    }
    return result;
}

void CQuilletDlg::OnPrint() {
    const std::optional<std::size_t> row = SelectedRow();
    if (!row) return;
    // A copy taken under the records' lock: the reader may append meanwhile.
    std::optional<Record> record = m_port.RecordAt(*row);
    if (!record) return;  // emptied by a Read since the row was selected
    m_archive->FillDetails(*record);
    std::string error;
    if (PrintRecordWithDialog(this, *record, &error) == PrintOutcome::Failed)
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(error));
}

ArchiveWindow* CQuilletDlg::ArchiveView() const { return m_archiveWindow.data(); }

ArchiveWindow* CQuilletDlg::OpenArchiveWindow() const { return m_archiveWindow.data(); }

void CQuilletDlg::OnArchive() {
    if (!m_archiveWindow) {
        ArchiveWindowOptions options;
        options.archiveFile = m_options.archiveFile;
        m_archiveWindow = new ArchiveWindow(std::move(options));
        m_archiveWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_archiveWindow->show();
    m_archiveWindow->raise();
    m_archiveWindow->activateWindow();
}

// ---------------------------------------------------------------- closing

void CQuilletDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // A focused push button takes Enter itself (it is auto-default); anywhere
    // else Enter ends the window, as Esc does.
    if (enter && modifiers == Qt::NoModifier && !qobject_cast<QPushButton*>(focusWidget())) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuilletDlg::done(int result) {
    m_timer.stop();
    m_arrivalConnect.stop();
    m_arrivals.reset();
    if (m_archiveWindow) m_archiveWindow->close();
    m_port.ClosePort();
    m_archive->Closing();
    QDialog::done(result);
}

}  // namespace quillet
