/*
 * Shows the ledger in two tabs, one with an overview of the instruments above the chosen one's
 * entries, the other with the operators' entries, and takes new entries and corrections through
 * one form at a time. The overview is read on a worker thread over its own read-only connection
 * and comes back to the window's thread as a queued call; the entry lists are read directly
 * through m_archive. The rows read are kept in vectors whose order is the tables' row order, so a
 * selected row leads back to its entry. A save passes from the form to Store(), which adds it to
 * the archive and then reloads both sides. A language switch refills the tables through Relabel().
 */
#include "app/archive_window/ledger_view.h"
#include "app/common/flow_layout.h"

#include "app/archive_window/details_dialogs.h"
#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/scrolled_body.h"
#include "app/common/text_colours.h"
#include "app/common/ui_text.h"
#include "app/common/window_place.h"
#include "calendar/calendar.h"
#include "ledger/accuracy.h"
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
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>

namespace quillet {
namespace {

using ledger::LedgerEntry;
using ledger::LedgerKind;

// The order here is the column order: the cells FillOverview() passes to SetRow() and the kOv...
// column numbers must agree with it. The array's size is stated, so a key too many does not
// compile, but a key too few leaves an empty one at the end without any error.
constexpr std::u16string_view kOverviewTitleKeys[kOverviewColumns] = {
    u"GD_DEVICEID", u"LD_COL_RECORDS", u"LD_COL_LOWEST", u"LD_COL_HIGHEST", u"LD_COL_MISSING", u"LD_COL_GAPS",
    u"LD_COL_FIRST_TEST", u"LD_COL_LAST_TEST", u"LD_COL_LAST_DOWNLOAD", u"LD_COL_CALIBRATION", u"LD_COL_CUSTODY",
    u"LD_COL_QA_TODAY", u"LD_COL_QA_NEXT", u"LD_MODEL", u"LD_SERIAL", u"LD_FIRMWARE", u"LD_LOCATION",
};
// Both entry tables use these titles, and the list of cells in FillEntries() has to keep the same
// order and number.
constexpr std::u16string_view kEntryTitleKeys[kEntryColumns] = {
    u"LD_COL_NUMBER", u"LD_COL_KIND", u"LD_COL_WHAT", u"LD_DATE", u"LD_COL_UNTIL", u"LD_COL_PARTY",
    u"LD_RESULT", u"LD_REFERENCE", u"LD_COL_DETAILS", u"LD_NOTES", u"LD_ENTRY_SCAN", u"LD_COL_ENTERED",
    u"LD_COL_BY", u"LD_COL_STATE",
};

QString DayText(std::optional<std::int32_t> day) {
    return day ? QString::fromStdString(calendar::IsoDayText(*day)) : QString();
}

QString NumberText(std::optional<std::int64_t> number) {
    return number ? ToQString(archive::RecordNumberText(*number)) : QString();
}

// A read-only table of whole-row, single selection: an entry is changed by a correction through
// the form, not in a cell. Sorting is left off, which ChosenEntry() needs, since it takes a table
// row as an index into the rows read.
QTableWidget* MakeTable(int columns, QWidget* parent) {
    auto* table = new QTableWidget(0, columns, parent);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Tab goes on to the next control, as everywhere else; the arrows move between cells.
    table->setTabKeyNavigation(false);
    return table;
}

// setItem() takes ownership of the new item and deletes the one it replaces. A refill therefore
// starts from plain cells, and a colour, strike-out or tooltip set for the row's earlier content
// does not linger.
void SetRow(QTableWidget* table, int row, const std::vector<QString>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c)
        table->setItem(row, static_cast<int>(c), new QTableWidgetItem(cells[c]));
}

// A scan's file name as given, without any folder it named: it only names
// the temporary copy.
QString ScanFileName(const LedgerEntry& e) {
    // For entry 12, "scans/cert.pdf" becomes "12-cert.pdf". A backslash is no separator for
    // std::filesystem outside Windows, so one can still be in the name at this point; the
    // replacement below turns it into an underscore.
    QString name = ToQString(std::filesystem::path(e.scanName).filename().u16string());
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // A name such as "scans/" has no file part and would leave nothing after the number; it
    // becomes "12-scan" for entry 12.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) name = QStringLiteral("scan");
    // The entry's number keeps two scans of the same name apart, as they share one temporary
    // folder.
    return QStringLiteral("%1-%2").arg(e.id).arg(name);
}

// "Label: value" of each field given, joined by "; ".
class DetailsText {
public:
    // An empty value adds nothing, so callers pass what an entry may lack without testing it
    // first. The key's text and the value go into one arg() call, which fills both places in a
    // single pass: a "%1" typed into a value stays as typed.
    DetailsText& Add(std::u16string_view key, const QString& value) {
        if (!value.isEmpty()) m_parts << UiText(u"LD_DETAIL").arg(UiText(key), value);
        return *this;
    }
    QString Text() const { return m_parts.join(QStringLiteral("; ")); }

private:
    QStringList m_parts;
};

// The fields of the newer kinds that the other columns do not show: a
// standard's, a standard check's (its verdict and its standard's use,
// worked out from `current`, the instrument's current entries), the
// register's, an operator entry's certificate.
QString DetailsOf(const LedgerEntry& e, std::span<const LedgerEntry> current) {
    DetailsText d;
    switch (e.kind) {
        case LedgerKind::Standard:
            // The lot is not repeated here, as WhatOf() shows it. The expiry is, because
            // FillEntries() leaves it out of the reference column for a standard.
            d.Add(u"LD_STANDARD_KIND", StandardKindText(e.standardKind))
                .Add(u"LD_COA", ToQString(e.certificate))
                .Add(u"LD_TARGET", QString::fromStdString(e.target) + QLatin1Char(' ') + ToQString(e.unit))
                .Add(u"LD_TOLERANCE", QString::fromStdString(e.tolerance))
                .Add(u"LD_EXPIRES", DayText(e.referenceExpiry))
                .Add(u"LD_USES", e.usesAllowed ? QString::number(*e.usesAllowed) : QString());
            break;
        case LedgerKind::Check:
            // A check that names no standard has no verdict or use to work out, so its details
            // stay empty; its free-text lot and expiry go in the reference column.
            if (ledger::IsStandardCheck(e)) {
                // The verdict and the use number are worked out at each fill rather than taken
                // from the entry, so correcting a standard or another check can change what this
                // row shows. A verdict that is neither passed nor failed gives an empty text,
                // which Add() drops.
                const ledger::CheckVerdict verdict = ledger::VerdictOf(current, e);
                d.Add(u"LD_FOUND", QString::fromStdString(e.found))
                    .Add(u"LD_VERDICT", verdict == ledger::CheckVerdict::Passed   ? UiText(u"LD_VERDICT_PASSED")
                                        : verdict == ledger::CheckVerdict::Failed ? UiText(u"LD_VERDICT_FAILED")
                                                                                  : QString())
                    .Add(u"LD_USE", QString::number(ledger::UseNumber(current, e)));
            }
            break;
        case LedgerKind::Register:
            d.Add(u"LD_SERIAL", ToQString(e.serial))
                .Add(u"LD_FIRMWARE", ToQString(e.firmware))
                .Add(u"LD_LOCATION", ToQString(e.location))
                .Add(u"LD_IN_SERVICE_SINCE", DayText(e.inServiceSince));
            break;
        case LedgerKind::Operator: d.Add(u"LD_OPERATOR_CERTIFICATE", ToQString(e.certificate)); break;
        default: break;
    }
    return d.Text();
}

// What an entry is, in a word or two: its certificate, check, holder,
// lot, model, or officer and what the operator entry records.
QString WhatOf(const LedgerEntry& e) {
    // There is no default case, so a compiler that warns of unhandled enum values points here when
    // a kind is added. The empty return after the switch covers a value outside the enum.
    switch (e.kind) {
        case LedgerKind::Calibration: return ToQString(e.certificate);
        case LedgerKind::Check: return CheckKindText(e.check);
        case LedgerKind::Custody: return ToQString(e.party);
        case LedgerKind::Standard: return ToQString(e.reference);
        case LedgerKind::Register: return ToQString(e.model);
        case LedgerKind::Operator:
            return UiText(u"LD_DETAIL").arg(ToQString(e.officer), OperatorEventText(e.operatorEvent));
    }
    return {};
}

}  // namespace

// The texts are looked up by key on each call, so the words follow a language switch as soon as
// the tables are refilled.
QString QaStatusWords(ledger::QaReasons reasons) {
    return ToQString(ledger::QaStatusText(reasons, ledger::LookUpQaTexts([](std::u16string_view key) {
        return UiText(key).toStdU16String();
    })));
}

QString CalibrationStatusText(const ledger::CalibrationStatus& s) {
    const QString day = QString::fromStdString(calendar::IsoDayText(s.day));
    const QString certificate = ToQString(s.certificate);
    switch (s.state) {
        case ledger::CalibrationState::Valid: return UiText(u"LD_STATUS_VALID").arg(day, certificate);
        case ledger::CalibrationState::Due: return UiText(u"LD_STATUS_DUE").arg(day, certificate);
        case ledger::CalibrationState::Expired: return UiText(u"LD_STATUS_EXPIRED").arg(day, certificate);
        case ledger::CalibrationState::OutOfService: return UiText(u"LD_STATUS_OUT").arg(day);
        // Leaves the switch for the text below, which takes neither a day nor a certificate.
        case ledger::CalibrationState::Unknown: break;
    }
    return UiText(u"LD_STATUS_UNKNOWN");
}

// Joins the ranges with commas, at most `shown` of them; 0 means no limit. With gaps 3 to 5, 9 and
// 12 to 13 and `shown` 2, the first two are listed and an ellipsis stands for the rest.
QString GapsText(const std::vector<ledger::NumberRange>& gaps, std::size_t shown) {
    QStringList ranges;
    for (const ledger::NumberRange& g : gaps) {
        // Tested before a range is added, so the ellipsis appears just when something is left out:
        // two gaps with `shown` 2 are both listed without one.
        if (shown != 0 && static_cast<std::size_t>(ranges.size()) == shown) {
            ranges << QString(QChar(0x2026));
            break;
        }
        // A range of a single number is written once, not as "9-9".
        ranges << NumberText(g.first) + (g.last != g.first ? QStringLiteral("-") + NumberText(g.last) : QString());
    }
    return ranges.join(QStringLiteral(", "));
}

// The local calendar day, as yyyymmdd.
std::int32_t TodayDay() { return DayOfDate(QDate::currentDate()); }

// Builds the widgets, connects them, and only then fills them: Relabel() and UpdateButtons() use
// the tables, tabs and buttons, so these must all exist by then. An archive that does not open
// leaves m_archive null and the window still comes up; the methods that use it test for that.
LedgerView::LedgerView(LedgerViewOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)) {
    // A caller may supply its own way to open a scan; without one the desktop's program for the
    // file is used.
    if (!m_options.openUrl) m_options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_order = ReadDateOrder(m_options.settingsFile);
    m_dueDays = ReadCalibrationDueDays(m_options.settingsFile);
    m_quality = ReadQualitySettings(m_options.settingsFile);
    archive::ArchiveStatus status;
    const archive::OpenMode mode = m_options.readOnly ? archive::OpenMode::ReadOnly : archive::OpenMode::ReadWrite;
    m_archive = archive::Archive::Open(m_options.archiveFile, mode, status);

    auto* layout = new QVBoxLayout(ScrolledBody(this));  // scrolls where the screen is too small
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);

    // The instruments' tab: the overview, the chosen one's entries, its buttons.
    auto* instruments = new QWidget(m_tabs);
    auto* instrumentsLayout = new QVBoxLayout(instruments);
    auto* split = new QSplitter(Qt::Vertical, instruments);
    m_overview = MakeTable(kOverviewColumns, split);
    m_entries = MakeTable(kEntryColumns, split);
    split->addWidget(m_overview);
    split->addWidget(m_entries);
    instrumentsLayout->addWidget(split, 1);
    auto* instrumentButtons = new FlowLayout;  // wraps where a large font makes the row wider than the window
    m_addCalibration = new QPushButton(instruments);
    m_addCheck = new QPushButton(instruments);
    m_addCustody = new QPushButton(instruments);
    m_addStandard = new QPushButton(instruments);
    m_setRegister = new QPushButton(instruments);
    for (QPushButton* b : {m_addCalibration, m_addCheck, m_addCustody, m_addStandard, m_setRegister})
        instrumentButtons->addWidget(b);
    instrumentsLayout->addLayout(instrumentButtons);
    // The order of the two addTab() calls matters: Relabel(), OperatorsShown() and OpenForm() know
    // the instruments' tab as 0 and the operators' as 1. The title is set by Relabel().
    m_tabs->addTab(instruments, QString());

    // The operators' tab: who runs out soon, every operator entry, its button.
    auto* operators = new QWidget(m_tabs);
    auto* operatorsLayout = new QVBoxLayout(operators);
    m_operatorsDue = new QLabel(operators);
    m_operatorsDue->setWordWrap(true);
    m_operators = MakeTable(kEntryColumns, operators);
    m_addOperator = new QPushButton(operators);
    auto* operatorButtons = new QHBoxLayout;
    operatorButtons->addWidget(m_addOperator);
    operatorButtons->addStretch(1);
    operatorsLayout->addWidget(m_operatorsDue);
    operatorsLayout->addWidget(m_operators, 1);
    operatorsLayout->addLayout(operatorButtons);
    m_tabs->addTab(operators, QString());

    auto* buttons = new QHBoxLayout;
    m_correct = new QPushButton(this);
    m_openScan = new QPushButton(this);
    m_close = new QPushButton(this);
    auto* close = m_close;
    for (QPushButton* b : {m_correct, m_openScan}) buttons->addWidget(b);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    buttons->addWidget(m_status, 1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    if (!m_archive) m_status->setText(QString::fromStdString(status.message));

    connect(m_addCalibration, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Calibration); });
    connect(m_addCheck, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Check); });
    connect(m_addCustody, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Custody); });
    connect(m_addStandard, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Standard); });
    connect(m_setRegister, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Register); });
    connect(m_addOperator, &QPushButton::clicked, this, [this] { OnAdd(LedgerKind::Operator); });
    connect(m_correct, &QPushButton::clicked, this, [this] { OnCorrect(); });
    connect(m_openScan, &QPushButton::clicked, this, [this] { OnOpenScan(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Choosing another instrument reads its entries. A selection change that ends on the same
    // instrument returns early, which spares a read of the archive. Code that selects a row itself
    // blocks this signal and calls ShowEntries() where it is needed.
    connect(m_overview, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_overview->currentRow();
        const QTableWidgetItem* item = row >= 0 ? m_overview->item(row, kOvInstrument) : nullptr;
        const QString chosen = item ? item->text() : QString();
        if (chosen == m_instrument) return;
        m_instrument = chosen;
        ShowEntries();
    });
    connect(m_entries, &QTableWidget::itemSelectionChanged, this, &LedgerView::UpdateButtons);
    connect(m_operators, &QTableWidget::itemSelectionChanged, this, &LedgerView::UpdateButtons);
    // The correct and scan buttons serve both tabs, so what they may act on changes with the tab
    // as well as with the selection.
    connect(m_tabs, &QTabWidget::currentChanged, this, &LedgerView::UpdateButtons);
    KeepWindowPlace(this, "Instruments", QSize(1100, 600), m_options.settingsFile);
    Relabel();
    UpdateButtons();
    Reload();
}

// Sets each text again and refills the tables, whose cells hold words of the language too. The
// overview comes from the rows kept in memory, while the entries and operators are read again from
// the archive. An open form is relabelled last.
void LedgerView::Relabel() {
    setWindowTitle(UiText(u"LD_TITLE"));
    m_tabs->setTabText(0, UiText(u"LD_TAB_INSTRUMENTS"));
    m_tabs->setTabText(1, UiText(u"LD_TAB_OPERATORS"));
    QStringList overviewTitles, entryTitles;
    for (std::u16string_view key : kOverviewTitleKeys) overviewTitles << UiText(key);
    for (std::u16string_view key : kEntryTitleKeys) entryTitles << UiText(key);
    m_overview->setHorizontalHeaderLabels(overviewTitles);
    m_entries->setHorizontalHeaderLabels(entryTitles);
    m_operators->setHorizontalHeaderLabels(entryTitles);
    m_overview->setAccessibleName(UiText(u"AX_INSTRUMENTS"));
    m_entries->setAccessibleName(UiText(u"AX_LEDGER_ENTRIES"));
    m_operators->setAccessibleName(UiText(u"LD_TAB_OPERATORS"));
    m_addCalibration->setText(UiText(u"LD_ADD_CALIBRATION"));
    m_addCheck->setText(UiText(u"LD_ADD_CHECK"));
    m_addCustody->setText(UiText(u"LD_ADD_CUSTODY"));
    m_addStandard->setText(UiText(u"LD_ADD_STANDARD"));
    m_setRegister->setText(UiText(u"LD_SET_REGISTER"));
    m_addOperator->setText(UiText(u"LD_ADD_OPERATOR"));
    m_correct->setText(UiText(u"LD_CORRECT"));
    m_openScan->setText(UiText(u"LD_OPEN_SCAN"));
    m_close->setText(UiText(u"AW_CLOSE"));
    // The rows' own words (statuses, kinds, what corrects what) follow too;
    // the overview read last is shown again rather than read again.
    if (m_reading) m_status->setText(UiText(u"LD_READING"));
    FillOverview();
    ShowEntries();
    ShowOperators();
    // Comes after the buttons have their new texts, since a mnemonic is a letter of the text.
    AssignMnemonics(this);
    FrameKeyboardFocus(this);
    if (m_form) m_form->Relabel();
}

// Waits for a read still under way, so closing can take as long as that read. The worker posts its
// result to this object, which must therefore outlive it, and destroying a std::thread that is
// still joinable ends the program. A result posted but not yet delivered is discarded by Qt
// together with the object.
LedgerView::~LedgerView() {
    if (m_reader.joinable()) m_reader.join();
}

// The overview arrives later through ShowOverview(), while the two entry lists are up to date when
// this returns. Store() relies on that to find the new entry's row.
void LedgerView::Reload() {
    ReadOverview();
    ShowEntries();
    ShowOperators();
}

// Starts a read unless one is running. Requests made meanwhile are folded into one: three calls
// during a read lead to a single further read once it ends. m_reading and m_readAgain are touched
// on the window's thread alone, so they need no lock.
void LedgerView::ReadOverview() {
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    // The previous thread has already posted its result, so this hardly waits. It is still needed:
    // assigning to a std::thread that is joinable ends the program.
    if (m_reader.joinable()) m_reader.join();
    m_reading = true;
    m_readAgain = false;
    m_status->setText(UiText(u"LD_READING"));
    // Its own connection: the overview reads every record's index entry.
    m_reader = std::thread([this, file = m_options.archiveFile, order = m_order, today = TodayDay(),
                            due = m_dueDays, quality = m_quality] {
        std::vector<ledger::InstrumentOverviewRow> rows;
        std::vector<ledger::OperatorRunningOut> runningOut;
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
        if (archive) status = archive->Overview(order, today, due, rows, quality);
        // Asked only when the overview succeeded, so the first failure's message is the one shown.
        if (archive && status.Ok()) status = archive->OperatorsRunningOut(today, due, runningOut);
        const QString error = status.Ok() ? QString() : QString::fromStdString(status.message);
        // Queued, so the body runs on the window's thread. m_reading is cleared before the
        // overview is shown, because otherwise a read asked for from here on would merely be noted
        // instead of started.
        QMetaObject::invokeMethod(this, [this, rows = std::move(rows), runningOut = std::move(runningOut), error] {
            m_reading = false;
            ShowOverview(rows, runningOut, error);
            if (m_readAgain) ReadOverview();
        }, Qt::QueuedConnection);
    });
}

void LedgerView::ShowOverview(std::vector<ledger::InstrumentOverviewRow> rows,
                              std::vector<ledger::OperatorRunningOut> due, const QString& error) {
    // An empty error clears the "reading" text.
    m_status->setText(error);
    // Kept so that Relabel() can show the rows again without another read.
    m_overviewRows = std::move(rows);
    m_operatorsDueRows = std::move(due);
    FillOverview();
    // Sent after a failed read as well, so a listener learns that the read has ended, not that it
    // succeeded.
    emit overviewRead();
}

// Rebuilds the overview table and the line of operators from the rows kept, without reading the
// archive.
void LedgerView::FillOverview() {
    const std::vector<ledger::InstrumentOverviewRow>& rows = m_overviewRows;
    const QString chosen = m_instrument;
    // Replacing the rows and selecting one would otherwise run the selection handler, which could
    // change m_instrument halfway through and read entries again.
    const QSignalBlocker quiet(m_overview);
    m_overview->setRowCount(static_cast<int>(rows.size()));
    int chosenRow = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ledger::InstrumentOverviewRow& r = rows[i];
        const int row = static_cast<int>(i);
        const QString next = r.qa.changesOn ? UiText(u"LD_QA_NEXT").arg(DayText(r.qa.changesOn), QaStatusWords(r.qa.then))
                                            : QString();
        SetRow(m_overview, row,
               {ToQString(r.instrument), QString::number(r.records), NumberText(r.lowest), NumberText(r.highest),
                QString::number(r.missingCount), GapsText(r.missing, kGapsShown), DayText(r.firstDay), DayText(r.lastDay),
                QString::fromStdString(r.lastDownload), CalibrationStatusText(r.calibration), ToQString(r.custody),
                QaStatusWords(r.qa.today), next, ToQString(r.model), ToQString(r.serial), ToQString(r.firmware),
                ToQString(r.location)});
        // The cell stops after kGapsShown ranges; the tooltip then lists them all, as 0 means no
        // limit.
        if (r.missing.size() > kGapsShown) m_overview->item(row, kOvGaps)->setToolTip(GapsText(r.missing, 0));
        // A calibration that is merely due keeps the normal colour; the fault colour marks the
        // states in which no valid calibration is on hand.
        if (r.calibration.state == ledger::CalibrationState::Expired ||
            r.calibration.state == ledger::CalibrationState::OutOfService ||
            r.calibration.state == ledger::CalibrationState::Unknown)
            m_overview->item(row, kOvCalibration)->setForeground(kFaultTextColour);
        if (r.qa.today != ledger::kQaOk) m_overview->item(row, kOvQaToday)->setForeground(kFaultTextColour);
        if (ToQString(r.instrument) == chosen) chosenRow = row;
    }
    m_overview->resizeColumnsToContents();
    // Puts the selection back by the instrument's name, since its row may have moved. An
    // instrument not among the rows stays in m_instrument, so a later read that has it selects it.
    if (chosenRow >= 0) m_overview->selectRow(chosenRow);
    // The officers whose certificates run out soon, soonest first.
    QStringList due;
    for (const ledger::OperatorRunningOut& o : m_operatorsDueRows) {
        const QString who = o.name.empty() ? ToQString(o.officer)
                                           : QStringLiteral("%1 (%2)").arg(ToQString(o.officer), ToQString(o.name));
        due << UiText(u"LD_OPERATOR_DUE_ONE").arg(who, DayText(o.validUntil));
    }
    m_operatorsDue->setText(due.isEmpty() ? UiText(u"LD_OPERATORS_NONE_DUE").arg(m_dueDays)
                                          : UiText(u"LD_OPERATORS_DUE").arg(m_dueDays).arg(due.join(QStringLiteral("; "))));
}

// Works before the overview has been read, too: m_instrument is set whether or not a row matches,
// its entries are shown at once, and FillOverview() selects the row when it arrives.
void LedgerView::ShowInstrument(const QString& instrument) {
    m_instrument = instrument;
    for (int row = 0; row < m_overview->rowCount(); ++row) {
        if (m_overview->item(row, kOvInstrument)->text() == instrument) {
            // The handler is kept quiet because ShowEntries() below does its work.
            const QSignalBlocker quiet(m_overview);
            m_overview->selectRow(row);
        }
    }
    ShowEntries();
}

void LedgerView::ShowEntries() {
    m_entryRows.clear();
    // An empty instrument would make this the same query ShowOperators() uses to find the
    // operators' entries, so with none chosen the list is left empty.
    if (m_archive && !m_instrument.isEmpty()) {
        const archive::ArchiveStatus s = m_archive->LedgerEntries(m_instrument.toStdU16String(), m_entryRows);
        if (!s.Ok()) m_status->setText(QString::fromStdString(s.message));
    }
    FillEntries(m_entries, m_entryRows);
}

void LedgerView::ShowOperators() {
    m_operatorRows.clear();
    if (m_archive) {
        std::vector<LedgerEntry> all;
        // Asked without an instrument, as an operator's entry belongs to an officer; the loop
        // below keeps the operators' entries and drops the others.
        const archive::ArchiveStatus s = m_archive->LedgerEntries({}, all);
        if (!s.Ok()) m_status->setText(QString::fromStdString(s.message));
        for (LedgerEntry& e : all)
            if (ledger::IsOperatorEntry(e)) m_operatorRows.push_back(std::move(e));
    }
    FillEntries(m_operators, m_operatorRows);
}

// Fills either entry table. m_superseded is rebuilt from both lists, not just from `rows`, because
// UpdateButtons() and OnCorrect() look up the chosen entry of whichever tab is in front. Both
// vectors must hold their new rows before this is called for them.
void LedgerView::FillEntries(QTableWidget* table, const std::vector<LedgerEntry>& rows) {
    m_superseded.clear();
    for (const std::vector<LedgerEntry>* list : {&m_entryRows, &m_operatorRows})
        for (const LedgerEntry& e : *list)
            if (e.supersedes) m_superseded.push_back(*e.supersedes);
    // The lookups use binary_search, which needs the numbers sorted.
    std::sort(m_superseded.begin(), m_superseded.end());
    // The entries that still count, against which DetailsOf() works out verdicts and uses;
    // superseded ones are shown but do not take part.
    const std::vector<LedgerEntry> current = ledger::CurrentEntries(rows);
    table->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LedgerEntry& e = rows[i];
        QString state;
        // An entry in the middle of a chain gets both parts: if 7 corrects 4 and 9 corrects 7, the
        // row of 7 says it is superseded by 9 and that it corrects 4. An entry that corrects
        // nothing has no value in `supersedes` and so matches no number.
        for (const LedgerEntry& other : rows)
            if (other.supersedes == e.id) state = UiText(u"LD_SUPERSEDED_BY").arg(other.id);
        if (e.supersedes) {
            const QString corrects = UiText(u"LD_CORRECTS").arg(*e.supersedes);
            state = state.isEmpty() ? corrects : state + QStringLiteral("; ") + corrects;
        }
        QString reference = ToQString(e.reference);
        if (e.referenceExpiry && e.kind != LedgerKind::Standard)
            reference += QStringLiteral(" (%1)").arg(DayText(e.referenceExpiry));
        const int row = static_cast<int>(i);
        // A standard without a starting day is stored with date 0, which is no calendar day and
        // must not reach DayText().
        const bool dayless = e.kind == LedgerKind::Standard && e.date == 0;  // on from its first check
        // The cells follow kEntryTitleKeys. A custody entry's holder is already in the third
        // column, so its party column stays empty.
        SetRow(table, row,
               {QString::number(e.id), LedgerKindText(e.kind), WhatOf(e), dayless ? QString() : DayText(e.date),
                DayText(e.until), e.kind == LedgerKind::Custody ? QString() : ToQString(e.party), ToQString(e.result),
                reference, DetailsOf(e, current), ToQString(e.notes), ToQString(e.scanName),
                QString::fromStdString(e.enteredAt), ToQString(e.enteredBy), state});
        if (std::binary_search(m_superseded.begin(), m_superseded.end(), e.id)) {
            // A superseded entry no longer counts: greyed and struck through.
            for (int c = 0; c < kEntryColumns; ++c) {
                QTableWidgetItem* item = table->item(row, c);
                QFont font = item->font();
                font.setStrikeOut(true);
                item->setFont(font);
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            }
        }
    }
    table->resizeColumnsToContents();
    UpdateButtons();
}

bool LedgerView::OperatorsShown() const { return m_tabs->currentIndex() == 1; }

// Adding and correcting need an archive open for writing, and an instrument's entry also needs an
// instrument chosen, which an operator's does not. Opening a scan stays possible in a read-only
// window.
void LedgerView::UpdateButtons() {
    const bool writable = m_archive && !m_options.readOnly;
    const bool canAdd = writable && !m_instrument.isEmpty();
    for (QPushButton* b : {m_addCalibration, m_addCheck, m_addCustody, m_addStandard, m_setRegister})
        b->setEnabled(canAdd);
    m_addOperator->setEnabled(writable);
    const LedgerEntry* chosen = ChosenEntry();
    // A superseded entry cannot be corrected again. If 7 corrected 4, the next correction starts
    // from 7, which keeps the corrections in one line.
    m_correct->setEnabled(writable && chosen &&
                          !std::binary_search(m_superseded.begin(), m_superseded.end(), chosen->id));
    m_openScan->setEnabled(chosen && chosen->scanSha.has_value());
}

// The selected entry of the tab in front, or null. The pointer goes into m_entryRows or
// m_operatorRows and is valid until that list is next read, so a caller that goes on to something
// that may reload has to copy the entry first.
const LedgerEntry* LedgerView::ChosenEntry() const {
    const QTableWidget* table = OperatorsShown() ? m_operators : m_entries;
    const std::vector<LedgerEntry>& rows = OperatorsShown() ? m_operatorRows : m_entryRows;
    const int row = table->currentRow();
    // A table can have a current row with nothing selected, hence the last test. The size test
    // matters during a refill: with row 8 current and a new list of three entries, the vector is
    // already short when the table still has its old rows.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || !table->selectionModel()->hasSelection())
        return nullptr;
    return &rows[static_cast<std::size_t>(row)];
}

// Called by the form's Save. An empty text means stored and lets the form close; any other is the
// reason the form shows.
QString LedgerView::Store(const LedgerEntry& entry, const std::vector<std::uint8_t>& scan,
                          std::optional<bool> statedPassed) {
    if (!m_archive) return m_status->text();
    archive::LedgerAddition addition{entry, scan, statedPassed};
    // Who entered it is set here on the addition's own copy, overriding whatever the form's entry
    // holds.
    addition.entry.enteredBy = SystemUserName();
    std::vector<archive::LedgerAdditionResult> results;
    const archive::ArchiveStatus s =
        m_archive->AddLedgerEntries({&addition, 1}, archive::LedgerBatch::AllOrNothing, results);
    // Two things can fail: the call as a whole, reported here, and the single entry, whose refusal
    // comes back in its result below.
    if (!s.Ok()) return QString::fromStdString(s.message);
    if (results.size() != 1 || !results.front().refused.Ok())
        return results.empty() ? QString() : QString::fromStdString(results.front().refused.message);
    const std::int64_t id = results.front().id;
    Reload();
    emit entryAdded();
    const bool operatorEntry = ledger::IsOperatorEntry(entry);
    const std::vector<LedgerEntry>& rows = operatorEntry ? m_operatorRows : m_entryRows;
    QTableWidget* table = operatorEntry ? m_operators : m_entries;
    // Reload() has just read the lists again, so the new entry is found by the number the archive
    // gave it, and its row is selected.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == id) table->selectRow(static_cast<int>(i));
    return {};
}

// Opens the form for a new entry or a correction and returns it at once, as open() does not wait
// for the user. Null when nothing can be stored: no archive, a read-only window, or an
// instrument's entry with no instrument chosen.
LedgerEntryForm* LedgerView::OpenForm(LedgerKind kind, const std::optional<LedgerEntry>& corrected) {
    const bool operatorEntry = kind == LedgerKind::Operator;
    if (!m_archive || m_options.readOnly || (m_instrument.isEmpty() && !operatorEntry)) return nullptr;
    // One form at a time: an earlier one is closed and what was typed in it is dropped.
    if (m_form) m_form->close();
    m_tabs->setCurrentIndex(operatorEntry ? 1 : 0);
    // The lots an accuracy check may name: the instrument's current standards.
    std::vector<std::u16string> lots;
    // CurrentEntries() leaves out superseded standards, so a lot corrected from one number to
    // another is offered under the new one alone.
    for (const LedgerEntry& e : ledger::CurrentEntries(m_entryRows))
        if (e.kind == LedgerKind::Standard) lots.push_back(e.reference);
    m_form = new LedgerEntryForm(
        m_instrument, kind, corrected,
        [this](const LedgerEntry& e, const std::vector<std::uint8_t>& scan, std::optional<bool> statedPassed) {
            return Store(e, scan, statedPassed);
        },
        this, lots);
    // The form deletes itself once closed, whether saved or cancelled.
    m_form->setAttribute(Qt::WA_DeleteOnClose);
    m_form->open();
    return m_form;
}

LedgerEntryForm* LedgerView::OnAdd(LedgerKind kind) { return OpenForm(kind, std::nullopt); }

// Tests for a superseded entry itself as well as through the button's state, so a direct call is
// held to the same rule.
LedgerEntryForm* LedgerView::OnCorrect() {
    const LedgerEntry* chosen = ChosenEntry();
    if (!chosen || std::binary_search(m_superseded.begin(), m_superseded.end(), chosen->id)) return nullptr;
    const LedgerEntry corrected = *chosen;  // the tab changes under it as the form opens
    return OpenForm(corrected.kind, corrected);
}

// Writes the chosen entry's scan to a temporary file and hands it to the desktop. Each failure
// after the first test leaves its reason in the status line and returns false.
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
    // Set before the file is handed over, so it names the written copy even when no program opens
    // it.
    m_lastScan = file;
    if (!m_options.openUrl(QUrl::fromLocalFile(QString::fromStdString(PathToUtf8(file))))) {
        // The message gives the file's path, so the scan can still be opened by hand while the
        // program runs.
        m_status->setText(UiText(u"LD_SCAN_NOT_OPENED").arg(QString::fromStdString(PathToUtf8(file))));
        return false;
    }
    m_status->clear();
    return true;
}

}  // namespace quillet
