// ledger_entry_form.h - the form one ledger entry is entered in.
//
// One form for each kind of entry (ledger/ledger.h says what each keeps):
//   - a calibration: certificate number, issued by, calibrated on, valid
//     until (six months after calibrated on until changed by hand);
//   - a check or service: what it was (accuracy check, service, repair, out
//     of service, back in service), the day, its result, by whom; an
//     accuracy check names a reference standard of the instrument (by its
//     lot) and gives the value found, and may state the verdict read off
//     the instrument (the archive works the verdict out from the standard's
//     target and tolerance and refuses one stated otherwise), or, with no
//     standard chosen, keeps a free-text lot and its expiry as older checks
//     did;
//   - custody: the unit, patrol or officer, from, to (none while it holds
//     the instrument);
//   - a reference standard: wet bath or dry gas, lot, certificate of
//     analysis, target and unit, tolerance (a value or a percentage),
//     expires on, on the instrument from and taken off (each may be left
//     out), uses allowed (empty: no limit), maker or supplier;
//   - the instrument register: the day it holds from, model, serial
//     number, firmware, location, in service since (may be left out);
//   - an operator (an officer's, not an instrument's): officer number as
//     the instrument stores it, name, what the entry records (a
//     certificate, a suspension, a reinstatement), the certificate's number,
//     valid from (or the day suspended or reinstated) and until;
// and for every kind a scan (a PDF or an image chosen from the disk: the
// certificate, the check's printout, the repair report) and notes.
// A correction starts from the entry it corrects, filled in, and supersedes
// it once saved; it keeps the corrected entry's scan (the archive holds it
// once, by its SHA-256) unless another is attached.
// Texts come from the language in force; Relabel() sets them again after a
// language switch (the ledger view calls it for its open form).
//
// The form only asks. Save hands the entry, the scan's bytes and a stated
// verdict to the store it was given (the ledger view's, which adds it to
// the archive); a store that refuses returns why, the form shows it in red
// and stays open, and nothing is stored. What the form itself refuses
// before asking: a date box that does not read as a day, a number of uses
// that is not a whole number, and a scan that cannot be read or is larger
// than the ledger keeps.
#pragma once

#include "app/common/date_box.h"
#include "ledger/ledger.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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
    // Stores an entry with its scan and, for an accuracy check, the verdict
    // a person stated (none: not stated); empty when stored, otherwise why
    // not (shown as is).
    using Store = std::function<QString(const ledger::LedgerEntry& entry, const std::vector<std::uint8_t>& scan,
                                        std::optional<bool> statedPassed)>;

    // A new entry of `kind` for `instrument` (ignored for an operator's),
    // or, with `corrected`, the correction of that entry (same instrument,
    // or officer, and kind). `lots`: the lots of the instrument's current
    // standards, which an accuracy check may name.
    LedgerEntryForm(const QString& instrument, ledger::LedgerKind kind,
                    const std::optional<ledger::LedgerEntry>& corrected, Store store, QWidget* parent,
                    const std::vector<std::u16string>& lots = {});

    // Reads the fields and the scan, then stores; accepts the dialog when
    // stored. False (the reason shown in the form) otherwise.
    bool Save();
    QString Problem() const;  // the reason last shown; empty when none
    void Relabel();

    // --- the fields, for the tests (null where the kind has none) --------
    QLineEdit* CertificateBox() const { return m_certificate; }
    QLineEdit* PartyBox() const { return m_party; }
    DateBox* DateField() const { return m_date; }
    DateBox* UntilField() const { return m_until; }
    QCheckBox* UntilBox() const { return m_untilOn; }
    QComboBox* CheckBox() const { return m_check; }
    QLineEdit* ResultBox() const { return m_result; }
    QLineEdit* ReferenceBox() const { return m_reference; }
    QCheckBox* ExpiryBox() const { return m_expiryOn; }
    DateBox* ExpiryField() const { return m_expiry; }
    QComboBox* StandardBox() const { return m_standard; }  // the lot; item 0: none
    QLineEdit* FoundBox() const { return m_found; }
    QComboBox* VerdictBox() const { return m_verdict; }    // not stated, passed, failed
    QComboBox* StandardKindBox() const { return m_standardKind; }
    QLineEdit* TargetBox() const { return m_target; }
    QLineEdit* UnitBox() const { return m_unit; }
    QLineEdit* ToleranceBox() const { return m_tolerance; }
    QCheckBox* OnBox() const { return m_onOn; }            // a standard's "on the instrument from"
    QLineEdit* UsesBox() const { return m_uses; }
    QLineEdit* OfficerBox() const { return m_officer; }
    QComboBox* EventBox() const { return m_event; }
    QLineEdit* ModelBox() const { return m_model; }
    QLineEdit* SerialBox() const { return m_serial; }
    QLineEdit* FirmwareBox() const { return m_firmware; }
    QLineEdit* LocationBox() const { return m_location; }
    QCheckBox* InServiceBox() const { return m_inServiceOn; }
    DateBox* InServiceField() const { return m_inService; }
    QLineEdit* ScanBox() const { return m_scan; }
    // The scan a correction keeps when no other is attached; none otherwise.
    const std::optional<crypto::Sha256Digest>& KeptScan() const { return m_keptScan; }

private:
    // The steps of the constructor: a label whose text is named by its key
    // (see Relabel); a day that may be left out (a box that enables it); the
    // fields of each kind of entry; the scan's row; a correction's fields
    // filled from the entry it corrects; the problem line and the buttons.
    QLabel* FieldLabel(std::u16string_view key);
    DateBox* OptionalDay(QCheckBox*& on, std::u16string_view key, const QDate& day);
    void AddCalibrationFields(QFormLayout& form, const QDate& today);
    void AddCheckFields(QFormLayout& form, const QDate& today, const std::vector<std::u16string>& lots);
    void AddCustodyFields(QFormLayout& form, const QDate& today);
    void AddStandardFields(QFormLayout& form, const QDate& today);
    void AddRegisterFields(QFormLayout& form, const QDate& today);
    void AddOperatorFields(QFormLayout& form, const QDate& today);
    void AddScanRow(QFormLayout& form);
    void FillFrom(const ledger::LedgerEntry& corrected);
    void AddProblemAndButtons(QVBoxLayout& layout);
    void BuddyLabels(QFormLayout& form);  // each row's label names its field
    void ShowProblem(const QString& text);
    void FollowStandard();  // the check's fields for a named standard or a free-text lot
    bool ReadKindFields(ledger::LedgerEntry& e, std::optional<bool>& statedPassed);

    ledger::LedgerKind m_kind;
    std::u16string m_instrument;
    std::optional<std::int64_t> m_supersedes;
    Store m_store;
    QLineEdit* m_certificate = nullptr;
    QLineEdit* m_party = nullptr;
    DateBox* m_date = nullptr;
    QCheckBox* m_untilOn = nullptr;  // custody's "to", a standard's "taken off"
    DateBox* m_until = nullptr;
    bool m_untilEdited = false;      // a calibration's valid until follows its day until edited
    QComboBox* m_check = nullptr;
    QLineEdit* m_result = nullptr;
    QLineEdit* m_reference = nullptr;  // a check's free-text lot, a standard's lot
    QCheckBox* m_expiryOn = nullptr;
    DateBox* m_expiry = nullptr;       // a free-text lot's expiry, a standard's
    QComboBox* m_standard = nullptr;
    QLineEdit* m_found = nullptr;
    QComboBox* m_verdict = nullptr;
    QComboBox* m_standardKind = nullptr;
    QLineEdit* m_target = nullptr;
    QLineEdit* m_unit = nullptr;
    QLineEdit* m_tolerance = nullptr;
    QCheckBox* m_onOn = nullptr;
    QLineEdit* m_uses = nullptr;
    QLineEdit* m_officer = nullptr;
    QComboBox* m_event = nullptr;
    QLineEdit* m_model = nullptr;
    QLineEdit* m_serial = nullptr;
    QLineEdit* m_firmware = nullptr;
    QLineEdit* m_location = nullptr;
    QCheckBox* m_inServiceOn = nullptr;
    DateBox* m_inService = nullptr;
    QLineEdit* m_scan = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_corrects = nullptr;    // a correction's "corrects entry N"
    QPushButton* m_browse = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    std::vector<std::pair<QLabel*, std::u16string_view>> m_labels;  // each with its text's key
    std::vector<std::pair<QCheckBox*, std::u16string_view>> m_boxes;  // likewise
    std::optional<crypto::Sha256Digest> m_keptScan;
    std::u16string m_keptScanName;
};

// The language's name of a check kind, an entry kind, a standard's kind and
// what an operator entry records.
QString CheckKindText(ledger::CheckKind kind);
QString LedgerKindText(ledger::LedgerKind kind);
QString StandardKindText(ledger::StandardKind kind);
QString OperatorEventText(ledger::OperatorEvent event);

// yyyymmdd and QDate, both ways.
QDate DateOfDay(std::int32_t day);
std::int32_t DayOfDate(const QDate& date);

}  // namespace quillet
