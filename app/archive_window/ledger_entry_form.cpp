#include "app/archive_window/ledger_entry_form.h"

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
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillet {
namespace {

using ledger::CheckKind;
using ledger::LedgerKind;

// Reads a certificate's scan; empty `why` when read.
std::vector<std::uint8_t> ReadScan(const QString& path, QString& why) {
    std::string bytes;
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

QDate DateOfDay(std::int32_t day) { return QDate(day / 10000, day / 100 % 100, day % 100); }
std::int32_t DayOfDate(const QDate& date) { return date.year() * 10000 + date.month() * 100 + date.day(); }

QString CheckKindText(CheckKind kind) {
    switch (kind) {
        case CheckKind::AccuracyCheck: return UiText(u"LD_CHECK_ACCURACY");
        case CheckKind::Service: return UiText(u"LD_CHECK_SERVICE");
        case CheckKind::Repair: return UiText(u"LD_CHECK_REPAIR");
        case CheckKind::OutOfService: return UiText(u"LD_CHECK_OUT");
        case CheckKind::BackInService: return UiText(u"LD_CHECK_BACK");
    }
    return {};
}

QString LedgerKindText(LedgerKind kind) {
    switch (kind) {
        case LedgerKind::Calibration: return UiText(u"LD_KIND_CALIBRATION");
        case LedgerKind::Check: return UiText(u"LD_KIND_CHECK");
        case LedgerKind::Custody: return UiText(u"LD_KIND_CUSTODY");
    }
    return {};
}

LedgerEntryForm::LedgerEntryForm(const QString& instrument, LedgerKind kind,
                                 const std::optional<ledger::LedgerEntry>& corrected, Store store, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_instrument(instrument.toStdU16String()), m_store(std::move(store)) {
    auto* layout = new QVBoxLayout(this);
    if (corrected) {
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
    m_notes->setTabChangesFocus(true);
    m_notes->setMaximumHeight(m_notes->fontMetrics().height() * 4);
    switch (kind) {
        case LedgerKind::Calibration: AddCalibrationFields(*form, today); break;
        case LedgerKind::Check: AddCheckFields(*form, today); break;
        case LedgerKind::Custody: AddCustodyFields(*form, today); break;
    }
    form->addRow(FieldLabel(u"LD_NOTES"), m_notes);
    if (corrected) FillFrom(*corrected);
    AddProblemAndButtons(*layout);
    Relabel();
}

QLabel* LedgerEntryForm::FieldLabel(std::u16string_view key) {
    auto* text = new QLabel(this);
    m_labels.emplace_back(text, key);
    return text;
}

void LedgerEntryForm::AddCalibrationFields(QFormLayout& form, const QDate& today) {
    m_certificate = new QLineEdit(this);
    m_until = new DateBox(today.addMonths(6), this);
    m_scan = new QLineEdit(this);
    m_browse = new QPushButton(this);
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(m_scan, 1);
    scanRow->addWidget(m_browse);
    form.addRow(FieldLabel(u"LD_CERTIFICATE"), m_certificate);
    form.addRow(FieldLabel(u"LD_ISSUED_BY"), m_party);
    form.addRow(FieldLabel(u"LD_CALIBRATED_ON"), m_date);
    form.addRow(FieldLabel(u"LD_VALID_UNTIL"), m_until);
    form.addRow(FieldLabel(u"LD_SCAN"), scanRow);
    // Valid until follows the day calibrated (six months, the usual
    // validity) until a person types one of their own.
    connect(m_until, &QLineEdit::textEdited, this, [this] { m_untilEdited = true; });
    connect(m_date, &QLineEdit::textChanged, this, [this] {
        if (!m_untilEdited && m_date->HasDate())
            m_until->setDate(DateOfDay(ledger::SixMonthsAfter(DayOfDate(m_date->date()))));
    });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, UiText(u"LD_SCAN"), m_scan->text(), UiText(u"LD_SCAN_FILTER"));
        if (!file.isEmpty()) m_scan->setText(file);
    });
}

void LedgerEntryForm::AddCheckFields(QFormLayout& form, const QDate& today) {
    m_check = new QComboBox(this);
    for (int k = 0; k < ledger::kCheckKindCount; ++k) m_check->addItem(QString(), k);
    m_result = new QLineEdit(this);
    m_reference = new QLineEdit(this);
    m_expiryOn = new QCheckBox(this);
    m_expiry = new DateBox(today, this);
    m_expiry->setEnabled(false);
    connect(m_expiryOn, &QCheckBox::toggled, m_expiry, &QWidget::setEnabled);
    form.addRow(FieldLabel(u"LD_CHECK"), m_check);
    form.addRow(FieldLabel(u"LD_DATE"), m_date);
    form.addRow(FieldLabel(u"LD_RESULT"), m_result);
    form.addRow(FieldLabel(u"LD_REFERENCE"), m_reference);
    form.addRow(m_expiryOn, m_expiry);
    form.addRow(FieldLabel(u"LD_BY"), m_party);
}

void LedgerEntryForm::AddCustodyFields(QFormLayout& form, const QDate& today) {
    m_untilOn = new QCheckBox(this);
    m_until = new DateBox(today, this);
    m_until->setEnabled(false);
    connect(m_untilOn, &QCheckBox::toggled, m_until, &QWidget::setEnabled);
    form.addRow(FieldLabel(u"LD_HOLDER"), m_party);
    form.addRow(FieldLabel(u"LD_FROM"), m_date);
    form.addRow(m_untilOn, m_until);
}

void LedgerEntryForm::FillFrom(const ledger::LedgerEntry& e) {
    m_date->setDate(DateOfDay(e.date));
    m_party->setText(ToQString(e.party));
    m_notes->setPlainText(ToQString(e.notes));
    if (m_certificate) m_certificate->setText(ToQString(e.certificate));
    if (m_until && e.until) {
        m_until->setDate(DateOfDay(*e.until));
        m_untilEdited = true;
        if (m_untilOn) m_untilOn->setChecked(true);
    }
    if (m_check) m_check->setCurrentIndex(static_cast<int>(e.check));
    if (m_result) m_result->setText(ToQString(e.result));
    if (m_reference) m_reference->setText(ToQString(e.reference));
    if (m_expiry && e.referenceExpiry) {
        m_expiry->setDate(DateOfDay(*e.referenceExpiry));
        m_expiryOn->setChecked(true);
    }
    // The certificate's scan stays with its correction (kept once in the
    // archive, by its SHA-256) unless another is attached.
    if (m_scan && e.scanSha) {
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
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout.addWidget(buttons);
}

void LedgerEntryForm::Relabel() {
    setWindowTitle((m_supersedes ? UiText(u"LD_CORRECT_TITLE") : UiText(u"LD_ADD_TITLE"))
                       .arg(LedgerKindText(m_kind), ToQString(m_instrument)));
    if (m_corrects) m_corrects->setText(UiText(u"LD_CORRECTS").arg(*m_supersedes));
    for (const auto& [label, key] : m_labels) label->setText(UiText(key));
    if (m_browse) m_browse->setText(UiText(u"LD_BROWSE"));
    if (m_scan) {
        m_scan->setPlaceholderText(m_keptScan ? UiText(u"LD_SCAN_KEPT").arg(ToQString(m_keptScanName)) : QString());
    }
    if (m_check) {
        for (int k = 0; k < m_check->count(); ++k)
            m_check->setItemText(k, CheckKindText(static_cast<CheckKind>(m_check->itemData(k).toInt())));
    }
    if (m_expiryOn) m_expiryOn->setText(UiText(u"LD_REFERENCE_EXPIRY"));
    if (m_untilOn) m_untilOn->setText(UiText(u"LD_TO"));
    m_save->setText(UiText(u"AW_SAVE"));
    m_cancel->setText(UiText(u"AW_CANCEL"));
}

void LedgerEntryForm::ShowProblem(const QString& text) {
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

QString LedgerEntryForm::Problem() const { return m_problem->text(); }

bool LedgerEntryForm::Save() {
    // A date box that does not read is refused here: the archive would only
    // see the last day that did.
    for (const DateBox* box : {m_date, m_until, m_expiry}) {
        if (box && box->isEnabled() && !box->HasDate()) {
            ShowProblem(box->Fault());
            return false;
        }
    }
    ledger::LedgerEntry e;
    e.instrument = m_instrument;
    e.kind = m_kind;
    e.supersedes = m_supersedes;
    e.date = DayOfDate(m_date->date());
    e.party = Trimmed(m_party).toStdU16String();
    e.notes = m_notes->toPlainText().trimmed().toStdU16String();
    std::vector<std::uint8_t> scan;
    switch (m_kind) {
        case LedgerKind::Calibration: {
            e.certificate = Trimmed(m_certificate).toStdU16String();
            e.until = DayOfDate(m_until->date());
            const QString file = Trimmed(m_scan);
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
                e.scanName = std::filesystem::path(PathFromUtf8(file.toStdString())).filename().u16string();
            }
            break;
        }
        case LedgerKind::Check:
            e.check = static_cast<CheckKind>(m_check->currentData().toInt());
            e.result = Trimmed(m_result).toStdU16String();
            e.reference = Trimmed(m_reference).toStdU16String();
            if (m_expiryOn->isChecked()) e.referenceExpiry = DayOfDate(m_expiry->date());
            break;
        case LedgerKind::Custody:
            if (m_untilOn->isChecked()) e.until = DayOfDate(m_until->date());
            break;
    }
    const QString refused = m_store(e, scan);
    if (!refused.isEmpty()) {
        ShowProblem(refused);
        return false;
    }
    ShowProblem({});
    accept();
    return true;
}

}  // namespace quillet
