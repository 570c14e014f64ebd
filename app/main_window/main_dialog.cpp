#include "app/main_window/main_dialog.h"

#include "app/archive_window/archive_window.h"
#include "app/common/focus_frame.h"
#include "app/common/link_label.h"
#include "app/common/mnemonics.h"
#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "app/main_window/anchor_layout.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "app/main_window/button_rule.h"
#include "app/main_window/multiline_button.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "app/main_window/status_label.h"
#include "app/main_window/window_fonts.h"
#include "device/record_cells.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>

namespace quillet {

namespace {

constexpr int kButtonTimerMs = 1000;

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
    m_detailsLink = new LinkLabel(this);
    m_detailsLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_detailsLink->setTextFormat(Qt::RichText);
    m_detailsLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_detailsLink->hide();
    connect(m_detailsLink, &QLabel::linkActivated, this, &CQuilletDlg::OnDetails);
    layout->AddAnchored(m_detailsLink, PixelsOf(kDetailsLinkRect), kTopRight, kTopRight);
    layout->AddAnchored(m_archive->Line(), PixelsOf(kArchiveLineRect), kBottomLeft, kBottomRight);
    // Made before the controls, the line lies under them in the stacking
    // order: raised, so that none drawn over it (the group frame, in the
    // line's place of old) takes its clicks.
    m_archive->Line()->raise();
    connect(m_archive, &ArchiveHookup::ReceiptArrived, this, &CQuilletDlg::ShowCalibration);
    m_calibration = new CalibrationStatusLine(this);
    connect(m_calibration, &CalibrationStatusLine::ledgerAsked, this, [this](const QString& instrument) {
        OnArchive();
        m_archiveWindow->OpenLedger(instrument);
    });
    connect(m_calibration, &CalibrationStatusLine::textShown, this, &CQuilletDlg::WidenForCalibration);
    layout->AddAnchored(m_calibration, PixelsOf(kCalibrationLineRect), kTopLeft, kTopRight);
    setLayout(layout);
    setSizeGripEnabled(true);
    setMinimumSize(client.width, client.height);
    KeepWindowPlace(this, "Main", QSize(client.width, client.height));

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
    MarkButtonLetters();
    FrameKeyboardFocus(this);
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

// ---------------------------------------------------------------- calibration

void CQuilletDlg::ShowCalibration() {
    if (m_bConnected) m_calibration->ShowFor(m_archive->File(), m_strDeviceText);
    else m_calibration->Clear();
}

void CQuilletDlg::WidenForCalibration() {
    // The line stretches with the window's width (its right edge is
    // anchored at 100 %): the window grows by what the text lacks, as far
    // as its screen allows; what is still lacking is in the line's tooltip.
    const QSize reference = static_cast<AnchorLayout*>(layout())->Reference();
    const int given = PixelsOf(kCalibrationLineRect).width() + (width() - reference.width());
    const int lacking = m_calibration->sizeHint().width() - given;
    if (lacking <= 0) return;
    int room = lacking;
    if (const QScreen* s = screen()) room = std::min(room, s->availableGeometry().right() - frameGeometry().right());
    if (room > 0) resize(width() + room, height());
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

void CQuilletDlg::MarkButtonLetters() {
    std::vector<MultiLineButton*> buttons;
    QStringList texts;
    for (const auto& [id, widget] : m_controls)
        if (auto* button = qobject_cast<MultiLineButton*>(widget)) {
            buttons.push_back(button);
            texts << button->text();
        }
    const std::vector<qsizetype> letters = ChooseLetters(texts);
    for (std::size_t k = 0; k < buttons.size(); ++k)
        if (!texts[static_cast<qsizetype>(k)].contains(QLatin1Char('&'))) buttons[k]->SetMnemonic(letters[k]);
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

// ---------------------------------------------------------------- list

void CQuilletDlg::InitListColumns() {
    std::vector<QString> titles;
    titles.reserve(kListColumns.size());
    for (const ListColumn& column : kListColumns) titles.push_back(UiText(column.titleKey));
    m_model->SetColumns(std::move(titles));  // replaces the columns, shows no rows
    m_listRecords->setAccessibleName(UiText(u"AX_RECORDS"));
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
