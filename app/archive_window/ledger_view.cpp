#include "app/archive_window/ledger_view.h"

#include "app/archive_window/details_dialogs.h"
#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "calendar/calendar.h"
#include "fileio/output_file.h"
#include "fileio/utf8_path.h"
#include "settings/user_settings.h"

#include <QDate>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>

namespace quillet {
namespace {

using ledger::LedgerEntry;
using ledger::LedgerKind;

constexpr std::u16string_view kOverviewTitleKeys[kOverviewColumns] = {
    u"GD_DEVICEID", u"LD_COL_RECORDS", u"LD_COL_LOWEST", u"LD_COL_HIGHEST", u"LD_COL_MISSING", u"LD_COL_GAPS",
    u"LD_COL_FIRST_TEST", u"LD_COL_LAST_TEST", u"LD_COL_LAST_DOWNLOAD", u"LD_COL_CALIBRATION", u"LD_COL_CUSTODY",
};
constexpr std::u16string_view kEntryTitleKeys[kEntryColumns] = {
    u"LD_COL_NUMBER", u"LD_COL_KIND", u"LD_COL_WHAT", u"LD_DATE", u"LD_COL_UNTIL", u"LD_COL_PARTY",
    u"LD_RESULT", u"LD_REFERENCE", u"LD_NOTES", u"LD_SCAN", u"LD_COL_ENTERED", u"LD_COL_BY", u"LD_COL_STATE",
};

QString DayText(std::optional<std::int32_t> day) {
    return day ? QString::fromStdString(calendar::IsoDayText(*day)) : QString();
}

QString NumberText(std::optional<std::int64_t> number) {
    return number ? ToQString(archive::RecordNumberText(*number)) : QString();
}

QTableWidget* MakeTable(int columns, QWidget* parent) {
    auto* table = new QTableWidget(0, columns, parent);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    return table;
}

void SetRow(QTableWidget* table, int row, const std::vector<QString>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c)
        table->setItem(row, static_cast<int>(c), new QTableWidgetItem(cells[c]));
}

// A scan's file name as given, without any folder it named: it only names
// the temporary copy.
QString ScanFileName(const LedgerEntry& e) {
    QString name = ToQString(std::filesystem::path(e.scanName).filename().u16string());
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) name = QStringLiteral("scan");
    return QStringLiteral("%1-%2").arg(e.id).arg(name);
}

}  // namespace

QString CalibrationStatusText(const ledger::CalibrationStatus& s) {
    const QString day = QString::fromStdString(calendar::IsoDayText(s.day));
    const QString certificate = ToQString(s.certificate);
    switch (s.state) {
        case ledger::CalibrationState::Valid: return UiText(u"LD_STATUS_VALID").arg(day, certificate);
        case ledger::CalibrationState::Due: return UiText(u"LD_STATUS_DUE").arg(day, certificate);
        case ledger::CalibrationState::Expired: return UiText(u"LD_STATUS_EXPIRED").arg(day, certificate);
        case ledger::CalibrationState::OutOfService: return UiText(u"LD_STATUS_OUT").arg(day);
        case ledger::CalibrationState::Unknown: break;
    }
    return UiText(u"LD_STATUS_UNKNOWN");
}

QString GapsText(const std::vector<ledger::NumberRange>& gaps, std::size_t shown) {
    QStringList ranges;
    for (const ledger::NumberRange& g : gaps) {
        if (shown != 0 && static_cast<std::size_t>(ranges.size()) == shown) {
            ranges << QString(QChar(0x2026));
            break;
        }
        ranges << NumberText(g.first) + (g.last != g.first ? QStringLiteral("-") + NumberText(g.last) : QString());
    }
    return ranges.join(QStringLiteral(", "));
}

std::int32_t TodayDay() { return DayOfDate(QDate::currentDate()); }

LedgerView::LedgerView(LedgerViewOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)) {
    if (!m_options.openUrl) m_options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_order = ReadDateOrder(m_options.settingsFile);
    m_dueDays = ReadCalibrationDueDays(m_options.settingsFile);
    archive::ArchiveStatus status;
    const archive::OpenMode mode = m_options.readOnly ? archive::OpenMode::ReadOnly : archive::OpenMode::ReadWrite;
    m_archive = archive::Archive::Open(m_options.archiveFile, mode, status);

    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    m_overview = MakeTable(kOverviewColumns, split);
    m_entries = MakeTable(kEntryColumns, split);
    split->addWidget(m_overview);
    split->addWidget(m_entries);
    layout->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    m_addCalibration = new QPushButton(this);
    m_addCheck = new QPushButton(this);
    m_addCustody = new QPushButton(this);
    m_correct = new QPushButton(this);
    m_openScan = new QPushButton(this);
    m_close = new QPushButton(this);
    auto* close = m_close;
    for (QPushButton* b : {m_addCalibration, m_addCheck, m_addCustody, m_correct, m_openScan}) buttons->addWidget(b);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    if (!m_archive) m_status->setText(QString::fromStdString(status.message));

    connect(m_addCalibration, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Calibration); });
    connect(m_addCheck, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Check); });
    connect(m_addCustody, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Custody); });
    connect(m_correct, &QPushButton::clicked, this, [this] { OnCorrect(); });
    connect(m_openScan, &QPushButton::clicked, this, [this] { OnOpenScan(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(m_overview, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_overview->currentRow();
        const QTableWidgetItem* item = row >= 0 ? m_overview->item(row, kOvInstrument) : nullptr;
        const QString chosen = item ? item->text() : QString();
        if (chosen == m_instrument) return;
        m_instrument = chosen;
        ShowEntries();
    });
    connect(m_entries, &QTableWidget::itemSelectionChanged, this, &LedgerView::UpdateButtons);
    KeepWindowPlace(this, "Instruments", QSize(1100, 600), m_options.settingsFile);
    Relabel();
    UpdateButtons();
    Reload();
}

void LedgerView::Relabel() {
    setWindowTitle(UiText(u"LD_TITLE"));
    QStringList overviewTitles, entryTitles;
    for (std::u16string_view key : kOverviewTitleKeys) overviewTitles << UiText(key);
    for (std::u16string_view key : kEntryTitleKeys) entryTitles << UiText(key);
    m_overview->setHorizontalHeaderLabels(overviewTitles);
    m_entries->setHorizontalHeaderLabels(entryTitles);
    m_addCalibration->setText(UiText(u"LD_ADD_CALIBRATION"));
    m_addCheck->setText(UiText(u"LD_ADD_CHECK"));
    m_addCustody->setText(UiText(u"LD_ADD_CUSTODY"));
    m_correct->setText(UiText(u"LD_CORRECT"));
    m_openScan->setText(UiText(u"LD_OPEN_SCAN"));
    m_close->setText(UiText(u"AW_CLOSE"));
    // The rows' own words (statuses, kinds, what corrects what) follow too;
    // the overview read last is shown again rather than read again.
    if (m_reading) m_status->setText(UiText(u"LD_READING"));
    FillOverview();
    ShowEntries();
    if (m_form) m_form->Relabel();
}

LedgerView::~LedgerView() {
    if (m_reader.joinable()) m_reader.join();
}

void LedgerView::Reload() {
    ReadOverview();
    ShowEntries();
}

void LedgerView::ReadOverview() {
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    if (m_reader.joinable()) m_reader.join();
    m_reading = true;
    m_readAgain = false;
    m_status->setText(UiText(u"LD_READING"));
    // Its own connection: the overview reads every record's index entry.
    m_reader = std::thread([this, file = m_options.archiveFile, order = m_order, today = TodayDay(),
                            due = m_dueDays] {
        std::vector<ledger::InstrumentOverviewRow> rows;
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
        if (archive) status = archive->Overview(order, today, due, rows);
        const QString error = status.Ok() ? QString() : QString::fromStdString(status.message);
        QMetaObject::invokeMethod(this, [this, rows = std::move(rows), error] {
            m_reading = false;
            ShowOverview(rows, error);
            if (m_readAgain) ReadOverview();
        }, Qt::QueuedConnection);
    });
}

void LedgerView::ShowOverview(std::vector<ledger::InstrumentOverviewRow> rows, const QString& error) {
    m_status->setText(error);
    m_overviewRows = std::move(rows);
    FillOverview();
    emit overviewRead();
}

void LedgerView::FillOverview() {
    const std::vector<ledger::InstrumentOverviewRow>& rows = m_overviewRows;
    const QString chosen = m_instrument;
    const QSignalBlocker quiet(m_overview);
    m_overview->setRowCount(static_cast<int>(rows.size()));
    int chosenRow = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ledger::InstrumentOverviewRow& r = rows[i];
        const int row = static_cast<int>(i);
        SetRow(m_overview, row,
               {ToQString(r.instrument), QString::number(r.records), NumberText(r.lowest), NumberText(r.highest),
                QString::number(r.missingCount), GapsText(r.missing, kGapsShown), DayText(r.firstDay), DayText(r.lastDay),
                QString::fromStdString(r.lastDownload), CalibrationStatusText(r.calibration), ToQString(r.custody)});
        if (r.missing.size() > kGapsShown) m_overview->item(row, kOvGaps)->setToolTip(GapsText(r.missing, 0));
        if (r.calibration.state == ledger::CalibrationState::Expired ||
            r.calibration.state == ledger::CalibrationState::OutOfService ||
            r.calibration.state == ledger::CalibrationState::Unknown)
            m_overview->item(row, kOvCalibration)->setForeground(QColor(0xc0, 0, 0));
        if (ToQString(r.instrument) == chosen) chosenRow = row;
    }
    m_overview->resizeColumnsToContents();
    if (chosenRow >= 0) m_overview->selectRow(chosenRow);
}

void LedgerView::ShowInstrument(const QString& instrument) {
    m_instrument = instrument;
    for (int row = 0; row < m_overview->rowCount(); ++row) {
        if (m_overview->item(row, kOvInstrument)->text() == instrument) {
            const QSignalBlocker quiet(m_overview);
            m_overview->selectRow(row);
        }
    }
    ShowEntries();
}

void LedgerView::ShowEntries() {
    m_entryRows.clear();
    m_superseded.clear();
    if (m_archive && !m_instrument.isEmpty()) {
        const archive::ArchiveStatus s = m_archive->LedgerEntries(m_instrument.toStdU16String(), m_entryRows);
        if (!s.Ok()) m_status->setText(QString::fromStdString(s.message));
    }
    for (const LedgerEntry& e : m_entryRows)
        if (e.supersedes) m_superseded.push_back(*e.supersedes);
    std::sort(m_superseded.begin(), m_superseded.end());
    m_entries->setRowCount(static_cast<int>(m_entryRows.size()));
    for (std::size_t i = 0; i < m_entryRows.size(); ++i) {
        const LedgerEntry& e = m_entryRows[i];
        QString what, state;
        switch (e.kind) {
            case LedgerKind::Calibration: what = ToQString(e.certificate); break;
            case LedgerKind::Check: what = CheckKindText(e.check); break;
            case LedgerKind::Custody: what = ToQString(e.party); break;
        }
        for (const LedgerEntry& other : m_entryRows)
            if (other.supersedes == e.id) state = UiText(u"LD_SUPERSEDED_BY").arg(other.id);
        if (e.supersedes) {
            const QString corrects = UiText(u"LD_CORRECTS").arg(*e.supersedes);
            state = state.isEmpty() ? corrects : state + QStringLiteral("; ") + corrects;
        }
        QString reference = ToQString(e.reference);
        if (e.referenceExpiry) reference += QStringLiteral(" (%1)").arg(DayText(e.referenceExpiry));
        const int row = static_cast<int>(i);
        SetRow(m_entries, row,
               {QString::number(e.id), LedgerKindText(e.kind), what, DayText(e.date), DayText(e.until),
                e.kind == LedgerKind::Custody ? QString() : ToQString(e.party), ToQString(e.result), reference,
                ToQString(e.notes), ToQString(e.scanName), QString::fromStdString(e.enteredAt),
                ToQString(e.enteredBy), state});
        if (std::binary_search(m_superseded.begin(), m_superseded.end(), e.id)) {
            // A superseded entry no longer counts: greyed and struck through.
            for (int c = 0; c < kEntryColumns; ++c) {
                QTableWidgetItem* item = m_entries->item(row, c);
                QFont font = item->font();
                font.setStrikeOut(true);
                item->setFont(font);
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            }
        }
    }
    m_entries->resizeColumnsToContents();
    UpdateButtons();
}

void LedgerView::UpdateButtons() {
    const bool canAdd = m_archive && !m_options.readOnly && !m_instrument.isEmpty();
    for (QPushButton* b : {m_addCalibration, m_addCheck, m_addCustody}) b->setEnabled(canAdd);
    const LedgerEntry* chosen = ChosenEntry();
    m_correct->setEnabled(canAdd && chosen &&
                          !std::binary_search(m_superseded.begin(), m_superseded.end(), chosen->id));
    m_openScan->setEnabled(chosen && chosen->scanSha.has_value());
}

const LedgerEntry* LedgerView::ChosenEntry() const {
    const int row = m_entries->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= m_entryRows.size() || !m_entries->selectionModel()->hasSelection())
        return nullptr;
    return &m_entryRows[static_cast<std::size_t>(row)];
}

QString LedgerView::Store(const LedgerEntry& entry, const std::vector<std::uint8_t>& scan) {
    if (!m_archive) return m_status->text();
    LedgerEntry e = entry;
    e.enteredBy = SystemUserName();
    std::int64_t id = 0;
    const archive::ArchiveStatus s = m_archive->AddLedgerEntry(std::move(e), scan, id);
    if (!s.Ok()) return QString::fromStdString(s.message);
    Reload();
    emit entryAdded();
    for (std::size_t i = 0; i < m_entryRows.size(); ++i)
        if (m_entryRows[i].id == id) m_entries->selectRow(static_cast<int>(i));
    return {};
}

LedgerEntryForm* LedgerView::OpenForm(LedgerKind kind, const std::optional<LedgerEntry>& corrected) {
    if (!m_archive || m_options.readOnly || m_instrument.isEmpty()) return nullptr;
    if (m_form) m_form->close();
    m_form = new LedgerEntryForm(m_instrument, kind, corrected,
                                 [this](const LedgerEntry& e, const std::vector<std::uint8_t>& scan) {
                                     return Store(e, scan);
                                 },
                                 this);
    m_form->setAttribute(Qt::WA_DeleteOnClose);
    m_form->open();
    return m_form;
}

LedgerEntryForm* LedgerView::OnAdd(LedgerKind kind) { return OpenForm(kind, std::nullopt); }

LedgerEntryForm* LedgerView::OnCorrect() {
    const LedgerEntry* chosen = ChosenEntry();
    if (!chosen || std::binary_search(m_superseded.begin(), m_superseded.end(), chosen->id)) return nullptr;
    return OpenForm(chosen->kind, *chosen);
}

bool LedgerView::OnOpenScan() {
    const LedgerEntry* chosen = ChosenEntry();
    if (!chosen || !chosen->scanSha || !m_archive) return false;
    std::vector<std::uint8_t> bytes;
    archive::ArchiveStatus s = m_archive->LedgerScan(*chosen->scanSha, bytes);
    if (!s.Ok()) {
        m_status->setText(QString::fromStdString(s.message));
        return false;
    }
    // A folder of this process's own (0700), gone when the program ends:
    // a certificate is not left lying in the shared temporary folder.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillet-scan-XXXXXX"));
    if (!folder.isValid()) {
        m_status->setText(UiText(u"LD_SCAN_NOT_WRITTEN").arg(folder.errorString()));
        return false;
    }
    const std::filesystem::path file = PathFromUtf8(folder.filePath(ScanFileName(*chosen)).toStdString());
    const SaveStatus saved =
        SaveFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!saved.Ok()) {
        m_status->setText(UiText(u"LD_SCAN_NOT_WRITTEN").arg(QString::fromStdString(saved.message)));
        return false;
    }
    m_lastScan = file;
    if (!m_options.openUrl(QUrl::fromLocalFile(QString::fromStdString(PathToUtf8(file))))) {
        m_status->setText(UiText(u"LD_SCAN_NOT_OPENED").arg(QString::fromStdString(PathToUtf8(file))));
        return false;
    }
    m_status->clear();
    return true;
}

}  // namespace quillet
