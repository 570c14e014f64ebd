// ledger_entry_form.h - the form one instrument ledger entry is entered in.
//
// One form for each kind of entry (ledger/ledger.h says what each keeps):
//   - a calibration: certificate number, issued by, calibrated on, valid
//     until (six months after calibrated on until changed by hand), the
//     certificate's scan (a PDF or an image chosen from the disk), notes;
//   - a check or service: what it was (accuracy check, service, repair, out
//     of service, back in service), the day, its result, the gas cylinder or
//     solution lot and its expiry, by whom, notes;
//   - custody: the unit, patrol or officer, from, to (none while it holds
//     the instrument), notes.
// A correction starts from the entry it corrects, filled in, and supersedes
// it once saved; a calibration's correction keeps the corrected entry's scan
// (the archive holds it once, by its SHA-256) unless another is attached.
// Texts come from the language in force; Relabel() sets them again after a
// language switch (the ledger view calls it for its open form).
//
// The form only asks. Save hands the entry and the scan's bytes to the store
// it was given (the ledger view's, which adds it to the archive); a store
// that refuses returns why, the form shows it in red and stays open, and
// nothing is stored. What the form itself refuses before asking: a date box
// that does not read as a day, and a scan that cannot be read or is larger
// than the ledger keeps.
#pragma once

#include "app/common/date_box.h"
#include "ledger/ledger.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quillet {

class LedgerEntryForm : public QDialog {
    Q_OBJECT
public:
    // Stores an entry; empty when stored, otherwise why not (shown as is).
    using Store = std::function<QString(const ledger::LedgerEntry& entry, const std::vector<std::uint8_t>& scan)>;

    // A new entry of `kind` for `instrument`, or, with `corrected`, the
    // correction of that entry (same instrument and kind).
    LedgerEntryForm(const QString& instrument, ledger::LedgerKind kind,
                    const std::optional<ledger::LedgerEntry>& corrected, Store store, QWidget* parent);

    // Reads the fields and the scan, then stores; accepts the dialog when
    // stored. False (the reason shown in the form) otherwise.
    bool Save();
    QString Problem() const;  // the reason last shown; empty when none
    void Relabel();

    // --- the fields, for the tests -----------------------------------------
    QLineEdit* CertificateBox() const { return m_certificate; }
    QLineEdit* PartyBox() const { return m_party; }
    DateBox* DateField() const { return m_date; }
    DateBox* UntilField() const { return m_until; }
    QCheckBox* UntilBox() const { return m_untilOn; }
    QComboBox* CheckBox() const { return m_check; }
    QLineEdit* ResultBox() const { return m_result; }
    QLineEdit* ReferenceBox() const { return m_reference; }
    QLineEdit* ScanBox() const { return m_scan; }
    // The scan a correction keeps when no other is attached; none otherwise.
    const std::optional<crypto::Sha256Digest>& KeptScan() const { return m_keptScan; }

private:
    // The steps of the constructor: a label whose text is named by its key
    // (see Relabel); the fields of each kind of entry; a correction's
    // fields filled from the entry it corrects; the problem line and the
    // buttons.
    QLabel* FieldLabel(std::u16string_view key);
    void AddCalibrationFields(QFormLayout& form, const QDate& today);
    void AddCheckFields(QFormLayout& form, const QDate& today);
    void AddCustodyFields(QFormLayout& form, const QDate& today);
    void FillFrom(const ledger::LedgerEntry& corrected);
    void AddProblemAndButtons(QVBoxLayout& layout);
    void ShowProblem(const QString& text);

    ledger::LedgerKind m_kind;
    std::u16string m_instrument;
    std::optional<std::int64_t> m_supersedes;
    Store m_store;
    QLineEdit* m_certificate = nullptr;
    QLineEdit* m_party = nullptr;
    DateBox* m_date = nullptr;
    QCheckBox* m_untilOn = nullptr;  // custody's "to" and the reference's expiry may be left out
    DateBox* m_until = nullptr;
    bool m_untilEdited = false;      // a calibration's valid until follows its day until edited
    QComboBox* m_check = nullptr;
    QLineEdit* m_result = nullptr;
    QLineEdit* m_reference = nullptr;
    QCheckBox* m_expiryOn = nullptr;
    DateBox* m_expiry = nullptr;
    QLineEdit* m_scan = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_corrects = nullptr;    // a correction's "corrects entry N"
    QPushButton* m_browse = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    std::vector<std::pair<QLabel*, std::u16string_view>> m_labels;  // each with its text's key
    std::optional<crypto::Sha256Digest> m_keptScan;
    std::u16string m_keptScanName;
};

// The language's name of a check kind and of an entry kind.
QString CheckKindText(ledger::CheckKind kind);
QString LedgerKindText(ledger::LedgerKind kind);

// yyyymmdd and QDate, both ways.
QDate DateOfDay(std::int32_t day);
std::int32_t DayOfDate(const QDate& date);

}  // namespace quillet
