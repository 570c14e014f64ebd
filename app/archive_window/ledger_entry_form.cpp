/*
 * Builds and runs one dialog that enters or corrects a ledger entry of a single kind. The
 * constructor makes the boxes common to the kinds, lets one Add...Fields method lay out the rows
 * for its kind, fills them from the entry being corrected, if there is one, and has Relabel write
 * the texts. The kinds share members such as m_date, m_until and m_reference, and a member the
 * kind does not use is null, so later code tests pointers rather than the kind. Save reads the
 * boxes back into an entry and hands it to m_store, whose empty answer is what closes the dialog.
 */
#include "app/archive_window/ledger_entry_form.h"

#include "app/common/accessible_names.h"
#include "app/common/focus_frame.h"
#include "app/common/mnemonics.h"
#include "app/common/ui_text.h"
#include "fileio/input_file.h"
#include "fileio/utf8_path.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillet {
namespace {

using ledger::CheckKind;
using ledger::LedgerKind;
using ledger::OperatorEvent;
using ledger::StandardKind;

// Reads a certificate's scan; empty `why` when read.
std::vector<std::uint8_t> ReadScan(const QString& path, QString& why) {
    std::string bytes;
    // The size limit goes into the read itself, so a file that is too large is reported apart from
    // one that cannot be read. `why` is written on failure only and not cleared here, so the
    // caller passes it in empty and judges by it, not by the size of the result.
    const InputStatus read = ReadInputFile(PathFromUtf8(path.toStdString()), ledger::kMaxScanBytes, bytes);
    if (read.error == InputError::TooLarge) {
        why = UiText(u"LD_SCAN_TOO_LARGE").arg(path);
        return {};
    }
    if (!read.Ok()) {
        why = UiText(u"LD_SCAN_UNREADABLE").arg(path);
        return {};
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

QString Trimmed(const QLineEdit* box) { return box->text().trimmed(); }

}  // namespace

// Days are stored as the decimal number yyyymmdd: 20240315 gives 20240315 / 10000 = 2024, 202403 %
// 100 = 3 and 20240315 % 100 = 15. A day of 0 gives an invalid QDate, so callers test for 0 first.
QDate DateOfDay(std::int32_t day) { return QDate(day / 10000, day / 100 % 100, day % 100); }
// The inverse of DateOfDay: 2024 * 10000 + 3 * 100 + 15 = 20240315. An invalid QDate has year,
// month and day 0 and so becomes 0, the value that stands for no day.
std::int32_t DayOfDate(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

QString CheckKindText(CheckKind kind) {
    switch (kind) {
        case CheckKind::AccuracyCheck: return UiText(u"LD_CHECK_ACCURACY");
        case CheckKind::Service: return UiText(u"LD_CHECK_SERVICE");
        case CheckKind::Repair: return UiText(u"LD_CHECK_REPAIR");
        case CheckKind::OutOfService: return UiText(u"LD_CHECK_OUT");
        case CheckKind::BackInService: return UiText(u"LD_CHECK_BACK");
    }
    // Reached only by a value that names no enumerator. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point at a kind added without a text.
    return {};
}

QString LedgerKindText(LedgerKind kind) {
    switch (kind) {
        case LedgerKind::Calibration: return UiText(u"LD_KIND_CALIBRATION");
        case LedgerKind::Check: return UiText(u"LD_KIND_CHECK");
        case LedgerKind::Custody: return UiText(u"LD_KIND_CUSTODY");
        case LedgerKind::Standard: return UiText(u"LD_KIND_STANDARD");
        case LedgerKind::Operator: return UiText(u"LD_KIND_OPERATOR");
        case LedgerKind::Register: return UiText(u"LD_KIND_REGISTER");
    }
    return {};
}

QString StandardKindText(StandardKind kind) {
    // Everything that is not DryGas reads as wet, so a third kind would need a branch of its own
    // here.
    return kind == StandardKind::DryGas ? UiText(u"LD_STANDARD_DRY") : UiText(u"LD_STANDARD_WET");
}

QString OperatorEventText(OperatorEvent event) {
    switch (event) {
        case OperatorEvent::Certificate: return UiText(u"LD_EVENT_CERTIFICATE");
        case OperatorEvent::Suspended: return UiText(u"LD_EVENT_SUSPENDED");
        case OperatorEvent::Reinstated: return UiText(u"LD_EVENT_REINSTATED");
    }
    return {};
}

// The order of the steps matters. The shared boxes exist before the Add...Fields methods place
// them in rows, the rows exist before BuddyLabels walks them and FillFrom writes to them, and
// Relabel comes last because it sets the texts of the buttons and shows the name of a scan that
// FillFrom kept. An operator entry belongs to no instrument, so its m_instrument stays empty
// whatever was passed in.
LedgerEntryForm::LedgerEntryForm(const QString& instrument, LedgerKind kind,
                                 const std::optional<ledger::LedgerEntry>& corrected, Store store, QWidget* parent,
                                 const std::vector<std::u16string>& lots)
    : QDialog(parent),
      m_kind(kind),
      m_instrument(kind == LedgerKind::Operator ? std::u16string() : instrument.toStdU16String()),
      m_store(std::move(store)) {
    auto* layout = new QVBoxLayout(this);
    if (corrected) {
        // This id makes the form a correction: Relabel picks the title by it and Save writes it
        // into the new entry.
        m_supersedes = corrected->id;
        m_corrects = new QLabel(this);
        layout->addWidget(m_corrects);
    }
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const QDate today = QDate::currentDate();
    m_date = new DateBox(today, this);
    m_party = new QLineEdit(this);
    m_notes = new QPlainTextEdit(this);
    // Without this, Tab would type a tab character into the notes and the keyboard could not move
    // on to the next control.
    m_notes->setTabChangesFocus(true);
    m_notes->setMaximumHeight(m_notes->fontMetrics().height() * 4);
    switch (kind) {
        case LedgerKind::Calibration: AddCalibrationFields(*form, today); break;
        case LedgerKind::Check: AddCheckFields(*form, today, lots); break;
        case LedgerKind::Custody: AddCustodyFields(*form, today); break;
        case LedgerKind::Standard: AddStandardFields(*form, today); break;
        case LedgerKind::Register: AddRegisterFields(*form, today); break;
        case LedgerKind::Operator: AddOperatorFields(*form, today); break;
    }
    AddScanRow(*form);
    form->addRow(FieldLabel(u"LD_NOTES"), m_notes);
    BuddyLabels(*form);
    if (corrected) FillFrom(*corrected);
    AddProblemAndButtons(*layout);
    Relabel();
}

// A screen reader says the label with its field, and a mnemonic in it
// moves there; addRow(QWidget*, QWidget*) leaves the pairing to us. A row of
// several controls is named by its first.
void LedgerEntryForm::BuddyLabels(QFormLayout& form) {
    for (int row = 0; row < form.rowCount(); ++row) {
        QLayoutItem* labelItem = form.itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = form.itemAt(row, QFormLayout::FieldRole);
        auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        // Rows that have a check box in the label's place fail the cast and are skipped; Relabel
        // gives their day boxes a spoken name instead.
        if (!label || !fieldItem) continue;
        QWidget* field = fieldItem->widget();
        // A field that is a layout has no widget of its own. In the scan row this finds the path
        // box, which stands before the browse button.
        if (!field && fieldItem->layout() && fieldItem->layout()->count() > 0)
            field = fieldItem->layout()->itemAt(0)->widget();
        if (field) label->setBuddy(field);
    }
}

// The label starts out empty. Registering it with its key lets Relabel write its text now and
// again after a change of language.
QLabel* LedgerEntryForm::FieldLabel(std::u16string_view key) {
    auto* text = new QLabel(this);
    m_labels.emplace_back(text, key);
    return text;
}

// Makes a day that counts only while its box is ticked. The check box comes back through `on` and
// the caller places both in a row. The day box starts disabled and follows the tick, and Save does
// not check the date of a disabled box.
DateBox* LedgerEntryForm::OptionalDay(QCheckBox*& on, std::u16string_view key, const QDate& day) {
    on = new QCheckBox(this);
    m_boxes.emplace_back(on, key);
    auto* box = new DateBox(day, this);
    box->setEnabled(false);
    connect(on, &QCheckBox::toggled, box, &QWidget::setEnabled);
    return box;
}

void LedgerEntryForm::AddCalibrationFields(QFormLayout& form, const QDate& today) {
    m_certificate = new QLineEdit(this);
    // The day calibrated already shows today when the handler below is connected, so this first
    // value has to be worked out here.
    m_until = new DateBox(today.addMonths(6), this);
    form.addRow(FieldLabel(u"LD_CERTIFICATE"), m_certificate);
    form.addRow(FieldLabel(u"LD_ISSUED_BY"), m_party);
    form.addRow(FieldLabel(u"LD_CALIBRATED_ON"), m_date);
    form.addRow(FieldLabel(u"LD_VALID_UNTIL"), m_until);
    // Valid until follows the day calibrated (six months, the usual
    // validity) until a person types one of their own.
    connect(m_until, &QLineEdit::textEdited, this, [this] { m_untilEdited = true; });
    // The signal also comes for a date set by code and for each letter typed, so HasDate skips a
    // day that is only half typed. With the day calibrated at 20240115, valid until becomes
    // 20240715.
    connect(m_date, &QLineEdit::textChanged, this, [this] {
        if (!m_untilEdited && m_date->HasDate())
            m_until->setDate(DateOfDay(ledger::SixMonthsAfter(DayOfDate(m_date->date()))));
    });
}

void LedgerEntryForm::AddCheckFields(QFormLayout& form, const QDate& today, const std::vector<std::u16string>& lots) {
    m_check = new QComboBox(this);
    // Each item carries its enumerator as data and gets its text in Relabel. Adding them in
    // enumerator order also makes the index equal to the value, which FillFrom relies on when it
    // selects by index.
    for (int k = 0; k < ledger::kCheckKindCount; ++k) m_check->addItem(QString(), k);
    m_result = new QLineEdit(this);
    m_standard = new QComboBox(this);
    // Index 0 must stay the empty choice, because an index above 0 is the test for a named lot
    // here and in ReadKindFields.
    m_standard->addItem(QString());  // none: a free-text lot
    for (const std::u16string& lot : lots) m_standard->addItem(ToQString(lot), ToQString(lot));
    m_found = new QLineEdit(this);
    m_verdict = new QComboBox(this);
    // The position carries the meaning: 0 is not stated, 1 passed, 2 failed. Relabel and
    // ReadKindFields both count on this order.
    for (int v = 0; v < 3; ++v) m_verdict->addItem(QString());
    m_reference = new QLineEdit(this);
    m_expiry = OptionalDay(m_expiryOn, u"LD_REFERENCE_EXPIRY", today);
    form.addRow(FieldLabel(u"LD_CHECK"), m_check);
    form.addRow(FieldLabel(u"LD_DATE"), m_date);
    form.addRow(FieldLabel(u"LD_STANDARD"), m_standard);
    form.addRow(FieldLabel(u"LD_FOUND"), m_found);
    form.addRow(FieldLabel(u"LD_VERDICT"), m_verdict);
    form.addRow(FieldLabel(u"LD_RESULT"), m_result);
    form.addRow(FieldLabel(u"LD_REFERENCE"), m_reference);
    form.addRow(m_expiryOn, m_expiry);
    form.addRow(FieldLabel(u"LD_BY"), m_party);
    // A standard is named by an accuracy check alone; while one is, the
    // free-text lot is not asked, and the other way round.
    connect(m_check, &QComboBox::currentIndexChanged, this, [this] { FollowStandard(); });
    connect(m_standard, &QComboBox::currentIndexChanged, this, [this] { FollowStandard(); });
    if (!lots.empty()) m_standard->setCurrentIndex(1);
    // With no lots the selection has not changed since the signals were connected, so the enabled
    // states must be set once by hand.
    FollowStandard();
}

// Enables one of two groups of fields: the value found and the verdict for a named standard, or
// the free-text lot and its expiry. A lot stays selected in m_standard while another kind of check
// disables the box, so both the kind and the index are tested.
void LedgerEntryForm::FollowStandard() {
    const bool accuracy = static_cast<CheckKind>(m_check->currentData().toInt()) == CheckKind::AccuracyCheck;
    m_standard->setEnabled(accuracy);
    const bool named = accuracy && m_standard->currentIndex() > 0;
    m_found->setEnabled(named);
    m_verdict->setEnabled(named);
    m_reference->setEnabled(!named);
    m_expiryOn->setEnabled(!named);
    // The expiry day depends on two things, its own tick and the absence of a named standard. The
    // tick's connection in OptionalDay knows only the first, so both are combined here.
    m_expiry->setEnabled(!named && m_expiryOn->isChecked());
}

void LedgerEntryForm::AddCustodyFields(QFormLayout& form, const QDate& today) {
    m_until = OptionalDay(m_untilOn, u"LD_TO", today);
    form.addRow(FieldLabel(u"LD_HOLDER"), m_party);
    form.addRow(FieldLabel(u"LD_FROM"), m_date);
    form.addRow(m_untilOn, m_until);
}

void LedgerEntryForm::AddStandardFields(QFormLayout& form, const QDate& today) {
    m_standardKind = new QComboBox(this);
    for (int k = 0; k < ledger::kStandardKindCount; ++k) m_standardKind->addItem(QString(), k);
    m_reference = new QLineEdit(this);
    m_certificate = new QLineEdit(this);
    m_target = new QLineEdit(this);
    m_unit = new QLineEdit(QStringLiteral("mg/L"), this);
    m_tolerance = new QLineEdit(this);
    m_expiry = new DateBox(today.addYears(1), this);
    auto* onDay = OptionalDay(m_onOn, u"LD_ON_INSTRUMENT", today);
    m_until = OptionalDay(m_untilOn, u"LD_OFF_INSTRUMENT", today);
    m_uses = new QLineEdit(this);
    // Typing is held to at most nine digits, up to 999999999, and the box may stay empty. A
    // validator does not stop setText, so a number filled in by FillFrom does not pass through it.
    m_uses->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), m_uses));
    form.addRow(FieldLabel(u"LD_STANDARD_KIND"), m_standardKind);
    form.addRow(FieldLabel(u"LD_LOT"), m_reference);
    form.addRow(FieldLabel(u"LD_COA"), m_certificate);
    form.addRow(FieldLabel(u"LD_TARGET"), m_target);
    form.addRow(FieldLabel(u"LD_UNIT"), m_unit);
    form.addRow(FieldLabel(u"LD_TOLERANCE"), m_tolerance);
    form.addRow(FieldLabel(u"LD_EXPIRES"), m_expiry);
    form.addRow(m_onOn, onDay);
    form.addRow(m_untilOn, m_until);
    form.addRow(FieldLabel(u"LD_USES"), m_uses);
    form.addRow(FieldLabel(u"LD_SUPPLIER"), m_party);
    // The day put on the instrument is the form's own day box, enabled by
    // its tick (none: from the standard's first check).
    delete m_date;
    // From here on m_date is the optional day, so FillFrom, Relabel and Save need no special case
    // to reach it. The box it replaces was never put in a row, and deleting a child widget also
    // takes it off its parent's list.
    m_date = onDay;
}

void LedgerEntryForm::AddRegisterFields(QFormLayout& form, const QDate& today) {
    m_model = new QLineEdit(this);
    m_serial = new QLineEdit(this);
    m_firmware = new QLineEdit(this);
    m_location = new QLineEdit(this);
    m_inService = OptionalDay(m_inServiceOn, u"LD_IN_SERVICE_SINCE", today);
    form.addRow(FieldLabel(u"LD_HOLDS_FROM"), m_date);
    form.addRow(FieldLabel(u"LD_MODEL"), m_model);
    form.addRow(FieldLabel(u"LD_SERIAL"), m_serial);
    form.addRow(FieldLabel(u"LD_FIRMWARE"), m_firmware);
    form.addRow(FieldLabel(u"LD_LOCATION"), m_location);
    form.addRow(m_inServiceOn, m_inService);
    delete m_party;  // the register names no one
    // FillFrom and Save test m_party before using it; without the null they would follow a pointer
    // to a deleted box.
    m_party = nullptr;
}

void LedgerEntryForm::AddOperatorFields(QFormLayout& form, const QDate& today) {
    m_officer = new QLineEdit(this);
    m_event = new QComboBox(this);
    for (int k = 0; k < ledger::kOperatorEventCount; ++k) m_event->addItem(QString(), k);
    m_certificate = new QLineEdit(this);
    m_until = new DateBox(today.addYears(1), this);
    form.addRow(FieldLabel(u"LD_OFFICER"), m_officer);
    form.addRow(FieldLabel(u"LD_NAME"), m_party);
    form.addRow(FieldLabel(u"LD_EVENT"), m_event);
    form.addRow(FieldLabel(u"LD_OPERATOR_CERTIFICATE"), m_certificate);
    form.addRow(FieldLabel(u"LD_OPERATOR_DAY"), m_date);
    form.addRow(FieldLabel(u"LD_VALID_UNTIL"), m_until);
    // A suspension or a reinstatement is a day alone.
    connect(m_event, &QComboBox::currentIndexChanged, this, [this] {
        const bool certificate = static_cast<OperatorEvent>(m_event->currentData().toInt()) == OperatorEvent::Certificate;
        // The typed values stay in the disabled boxes, and ReadKindFields leaves them out of the
        // entry. Disabling m_until also keeps an unfinished day in it from blocking the save of a
        // suspension.
        m_certificate->setEnabled(certificate);
        m_until->setEnabled(certificate);
    });
}

void LedgerEntryForm::AddScanRow(QFormLayout& form) {
    m_scan = new QLineEdit(this);
    m_browse = new QPushButton(this);
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(m_scan, 1);
    scanRow->addWidget(m_browse);
    form.addRow(FieldLabel(m_kind == LedgerKind::Calibration ? u"LD_SCAN" : u"LD_ENTRY_SCAN"), scanRow);
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, UiText(u"LD_ENTRY_SCAN"), m_scan->text(), UiText(u"LD_SCAN_FILTER"));
        // The file dialog returns an empty name when it is cancelled, and the path already in the
        // box then stays.
        if (!file.isEmpty()) m_scan->setText(file);
    });
}

void LedgerEntryForm::FillFrom(const ledger::LedgerEntry& e) {
    // A date of 0 means that the entry states no day; the box then keeps the day it was built
    // with.
    if (e.date != 0) m_date->setDate(DateOfDay(e.date));
    if (m_party) m_party->setText(ToQString(e.party));
    m_notes->setPlainText(ToQString(e.notes));
    if (m_certificate) m_certificate->setText(ToQString(e.certificate));
    // This comes after m_date is set, since that change may have moved a calibration's valid until
    // by the six-month rule. The stored day overwrites the result, and m_untilEdited keeps later
    // changes of the calibrated day from moving it again.
    if (m_until && e.until) {
        m_until->setDate(DateOfDay(*e.until));
        m_untilEdited = true;
        if (m_untilOn) m_untilOn->setChecked(true);
    }
    if (m_check) m_check->setCurrentIndex(static_cast<int>(e.check));
    if (m_result) m_result->setText(ToQString(e.result));
    if (m_standard) {
        // A standard check names its lot; an older one keeps it as text.
        int lot = 0;
        if (ledger::IsStandardCheck(e)) {
            // The lot may not be among those offered to the form. findData then returns -1 and the
            // lot is appended, so that the correction can still name it.
            lot = m_standard->findData(ToQString(e.reference));
            if (lot < 0) {
                m_standard->addItem(ToQString(e.reference), ToQString(e.reference));
                lot = m_standard->count() - 1;
            }
            m_found->setText(QString::fromStdString(e.found));
        } else {
            m_reference->setText(ToQString(e.reference));
        }
        // An entry without a named standard goes to index 0 here, which also undoes the first lot
        // that AddCheckFields selected.
        m_standard->setCurrentIndex(lot);
    } else if (m_reference) {
        m_reference->setText(ToQString(e.reference));
    }
    if (m_expiry && e.referenceExpiry) {
        m_expiry->setDate(DateOfDay(*e.referenceExpiry));
        // The expiry of a standard has no check box, so the tick is set only where there is one.
        if (m_expiryOn) m_expiryOn->setChecked(true);
    }
    if (m_standardKind) m_standardKind->setCurrentIndex(static_cast<int>(e.standardKind));
    if (m_target) m_target->setText(QString::fromStdString(e.target));
    if (m_unit) m_unit->setText(ToQString(e.unit));
    if (m_tolerance) m_tolerance->setText(QString::fromStdString(e.tolerance));
    // Unticked for a date of 0, the same value ReadKindFields writes for an unticked box, so a
    // standard with no such day keeps that state through a correction.
    if (m_onOn) m_onOn->setChecked(e.date != 0);
    if (m_uses && e.usesAllowed) m_uses->setText(QString::number(*e.usesAllowed));
    if (m_officer) m_officer->setText(ToQString(e.officer));
    if (m_event) m_event->setCurrentIndex(static_cast<int>(e.operatorEvent));
    // The four register boxes are created together, so one test covers them all.
    if (m_model) {
        m_model->setText(ToQString(e.model));
        m_serial->setText(ToQString(e.serial));
        m_firmware->setText(ToQString(e.firmware));
        m_location->setText(ToQString(e.location));
    }
    if (m_inService && e.inServiceSince) {
        m_inService->setDate(DateOfDay(*e.inServiceSince));
        m_inServiceOn->setChecked(true);
    }
    // Ticking the expiry above enables its day box even when a standard is named, and setting an
    // index that is already current sends no signal. This call brings the enabled states back in
    // line with the final values.
    if (m_check) FollowStandard();
    // The scan stays with its correction (kept once in the archive, by its
    // SHA-256) unless another is attached.
    if (e.scanSha) {
        // The path box itself stays empty. Relabel shows the kept name as its placeholder, and
        // Save uses the kept scan when no path is typed.
        m_keptScan = e.scanSha;
        m_keptScanName = e.scanName;
    }
}

void LedgerEntryForm::AddProblemAndButtons(QVBoxLayout& layout) {
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c00000"));
    m_problem->hide();
    layout.addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    // The accept button leads to Save and not to accept(), so a refused entry leaves the dialog
    // open with everything typed still in it.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout.addWidget(buttons);
}

// Writes every text of the form from its key in the language in force and leaves the choices and
// typed values alone, so it can run again at any time after construction.
void LedgerEntryForm::Relabel() {
    // Operator titles take the kind alone, while the others also name the instrument.
    if (m_kind == LedgerKind::Operator)
        setWindowTitle((m_supersedes ? UiText(u"LD_CORRECT_OPERATOR_TITLE") : UiText(u"LD_ADD_OPERATOR_TITLE"))
                           .arg(LedgerKindText(m_kind)));
    else
        setWindowTitle((m_supersedes ? UiText(u"LD_CORRECT_TITLE") : UiText(u"LD_ADD_TITLE"))
                           .arg(LedgerKindText(m_kind), ToQString(m_instrument)));
    // m_corrects exists only when the constructor has set m_supersedes, so the id is there to be
    // read.
    if (m_corrects) m_corrects->setText(UiText(u"LD_CORRECTS").arg(*m_supersedes));
    for (const auto& [label, key] : m_labels) label->setText(UiText(key));
    for (const auto& [box, key] : m_boxes) box->setText(UiText(key));
    m_browse->setText(UiText(u"LD_BROWSE"));
    m_scan->setPlaceholderText(m_keptScan ? UiText(u"LD_SCAN_KEPT").arg(ToQString(m_keptScanName)) : QString());
    if (m_check) {
        for (int k = 0; k < m_check->count(); ++k)
            m_check->setItemText(k, CheckKindText(static_cast<CheckKind>(m_check->itemData(k).toInt())));
        // Only the empty choice is reworded; the items after it are lot names and are the same in
        // every language.
        m_standard->setItemText(0, UiText(u"LD_STANDARD_NONE"));
        m_verdict->setItemText(0, UiText(u"LD_VERDICT_NOT_STATED"));
        m_verdict->setItemText(1, UiText(u"LD_VERDICT_PASSED"));
        m_verdict->setItemText(2, UiText(u"LD_VERDICT_FAILED"));
    }
    if (m_standardKind) {
        // Here the index itself is taken as the enumerator, which holds because the items were
        // added from 0 upwards.
        for (int k = 0; k < m_standardKind->count(); ++k)
            m_standardKind->setItemText(k, StandardKindText(static_cast<StandardKind>(k)));
        m_tolerance->setPlaceholderText(UiText(u"LD_TOLERANCE_HINT"));
        m_uses->setPlaceholderText(UiText(u"LD_USES_HINT"));
    }
    if (m_event) {
        for (int k = 0; k < m_event->count(); ++k)
            m_event->setItemText(k, OperatorEventText(static_cast<OperatorEvent>(k)));
    }
    // The day boxes beside a check box rather than a label are named by it.
    if (m_expiry && m_expiryOn) m_expiry->setAccessibleName(SpokenText(m_expiryOn->text()));
    if (m_until && m_untilOn) m_until->setAccessibleName(SpokenText(m_untilOn->text()));
    // Which of these boxes exist depends on the kind, so null ones are passed over.
    for (DateBox* box : {m_date, m_until, m_expiry, m_inService})
        if (box) box->Relabel();
    m_save->setText(UiText(u"AW_SAVE"));
    m_cancel->setText(UiText(u"AW_CANCEL"));
    AssignMnemonics(this);
    FrameKeyboardFocus(this);
}

void LedgerEntryForm::ShowProblem(const QString& text) {
    // An empty text hides the line, so the same call both shows a problem and clears it.
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

QString LedgerEntryForm::Problem() const { return m_problem->text(); }

// Fills in what only this kind of entry has; Save has already set the common parts. False means
// that a problem has been shown and nothing may be stored. The verdict travels in `statedPassed`
// beside the entry and stays empty when the person states none.
bool LedgerEntryForm::ReadKindFields(ledger::LedgerEntry& e, std::optional<bool>& statedPassed) {
    switch (m_kind) {
        case LedgerKind::Calibration:
            e.certificate = Trimmed(m_certificate).toStdU16String();
            e.until = DayOfDate(m_until->date());
            break;
        case LedgerKind::Check:
            e.check = static_cast<CheckKind>(m_check->currentData().toInt());
            e.result = Trimmed(m_result).toStdU16String();
            // The enabled test is needed because a disabled box keeps its selection. With the
            // first lot selected and the kind changed to a repair, the index is still 1, yet the
            // entry must take the free-text lot.
            if (m_standard->isEnabled() && m_standard->currentIndex() > 0) {
                e.reference = m_standard->currentData().toString().toStdU16String();
                e.found = Trimmed(m_found).toStdString();
                // Index 0 leaves the verdict unstated, 1 gives true and 2 gives false.
                if (m_verdict->currentIndex() > 0) statedPassed = m_verdict->currentIndex() == 1;
            } else {
                e.reference = Trimmed(m_reference).toStdU16String();
                if (m_expiryOn->isChecked()) e.referenceExpiry = DayOfDate(m_expiry->date());
            }
            break;
        case LedgerKind::Custody:
            if (m_untilOn->isChecked()) e.until = DayOfDate(m_until->date());
            break;
        case LedgerKind::Standard: {
            e.standardKind = static_cast<StandardKind>(m_standardKind->currentData().toInt());
            e.reference = Trimmed(m_reference).toStdU16String();
            e.certificate = Trimmed(m_certificate).toStdU16String();
            e.target = Trimmed(m_target).toStdString();
            e.unit = Trimmed(m_unit).toStdU16String();
            e.tolerance = Trimmed(m_tolerance).toStdString();
            e.referenceExpiry = DayOfDate(m_expiry->date());
            // Save has copied the day from m_date even though the box is disabled, so it is taken
            // out again here.
            if (!m_onOn->isChecked()) e.date = 0;  // from its first check
            if (m_untilOn->isChecked()) e.until = DayOfDate(m_until->date());
            // An empty box leaves usesAllowed unset, which differs from a typed 0. The conversion
            // reports text that is not a number or does not fit 64 bits.
            if (!Trimmed(m_uses).isEmpty()) {
                bool number = false;
                const qlonglong uses = Trimmed(m_uses).toLongLong(&number);
                if (!number) {
                    ShowProblem(UiText(u"LD_USES_NOT_A_NUMBER").arg(Trimmed(m_uses)));
                    return false;
                }
                e.usesAllowed = uses;
            }
            break;
        }
        case LedgerKind::Register:
            e.model = Trimmed(m_model).toStdU16String();
            e.serial = Trimmed(m_serial).toStdU16String();
            e.firmware = Trimmed(m_firmware).toStdU16String();
            e.location = Trimmed(m_location).toStdU16String();
            if (m_inServiceOn->isChecked()) e.inServiceSince = DayOfDate(m_inService->date());
            break;
        case LedgerKind::Operator:
            e.officer = Trimmed(m_officer).toStdU16String();
            e.operatorEvent = static_cast<OperatorEvent>(m_event->currentData().toInt());
            // Text left in the disabled certificate boxes is not stored with a suspension or a
            // reinstatement.
            if (e.operatorEvent == OperatorEvent::Certificate) {
                e.certificate = Trimmed(m_certificate).toStdU16String();
                e.until = DayOfDate(m_until->date());
            }
            break;
    }
    return true;
}

// Returns true only after m_store has taken the entry and the dialog is accepted. Each earlier
// return shows its reason first and leaves the form open for another try.
bool LedgerEntryForm::Save() {
    // A date box that does not read is refused here: the archive would only
    // see the last day that did.
    for (const DateBox* box : {m_date, m_until, m_expiry, m_inService}) {
        // A disabled box holds a day that does not count, so its content must not block the save.
        if (box && box->isEnabled() && !box->HasDate()) {
            ShowProblem(box->Fault());
            return false;
        }
    }
    ledger::LedgerEntry e;
    e.instrument = m_instrument;
    e.kind = m_kind;
    e.supersedes = m_supersedes;
    // This has to come before ReadKindFields, which may set the date of a standard back to 0.
    e.date = DayOfDate(m_date->date());
    if (m_party) e.party = Trimmed(m_party).toStdU16String();
    e.notes = m_notes->toPlainText().trimmed().toStdU16String();
    std::optional<bool> statedPassed;
    if (!ReadKindFields(e, statedPassed)) return false;
    std::vector<std::uint8_t> scan;
    const QString file = Trimmed(m_scan);
    // A typed path wins over the kept scan. With neither, the entry goes to the store without scan
    // bytes, digest or name.
    if (file.isEmpty() && m_keptScan) {
        // The corrected entry's scan, named by its digest: nothing read.
        e.scanSha = m_keptScan;
        e.scanName = m_keptScanName;
    } else if (!file.isEmpty()) {
        QString why;
        scan = ReadScan(file, why);
        if (!why.isEmpty()) {
            ShowProblem(why);
            return false;
        }
        // Only the last part of the path is kept: scans/2024/lot7.pdf is stored as lot7.pdf.
        e.scanName = std::filesystem::path(PathFromUtf8(file.toStdString())).filename().u16string();
    }
    // The store answers with the reason for a refusal, or with an empty text when it took the
    // entry.
    const QString refused = m_store(e, scan, statedPassed);
    if (!refused.isEmpty()) {
        ShowProblem(refused);
        return false;
    }
    // Clears the message of an earlier refused try, so that Problem() is empty once the entry is
    // stored.
    ShowProblem({});
    accept();
    return true;
}

}  // namespace quillet
