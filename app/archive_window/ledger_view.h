// ledger_view.h - the instruments of this desk's archive, their ledgers,
// and the operators.
//
// Opened from the archive window (its "Instruments..." button, or the main
// window's link for the instrument just connected). Two tabs.
//
// Instruments. Above: the overview, one row per instrument the archive
// holds records of: identifier, records, lowest and highest record number,
// how many numbers are missing and which (the first ranges, every one in
// the cell's tooltip), first and last test day, last download, calibration
// status today, custody today, its QA reasons today (ledger/quality.h; ok
// when none), the next day they change (the day it falls out: calibration,
// check interval, standard expiry or uses; or comes back) and what they are
// then, and the instrument register in force (model, serial number,
// firmware, location). Below: the ledger of the instrument chosen there,
// every entry in the order made (calibrations, checks and service, custody,
// reference standards, register entries), a superseded one marked as such
// and the correction naming what it corrects; a Details column gives the
// fields of the newer kinds (a standard's target and tolerance, a check's
// value found, its verdict and its standard's use). Its buttons add an
// entry of each kind for the chosen instrument.
//
// Operators. Every operator entry (certificates, suspensions,
// reinstatements) of every officer, in the order made, below a line naming
// the officers certified today whose certificates run out within the due
// days; a button adds an operator entry.
//
// Below both: correct the chosen entry (a new entry that supersedes it:
// entries are never changed, ledger/ledger.h), and open its scan (written to
// a temporary file and handed to the desktop's viewer).
//
// Reading: the overview walks every record of the archive (seconds for a
// million), so it is read on a thread of its own with its own connection;
// the view says it is reading meanwhile and stays usable. An instrument's
// entries and the operators' are a few rows by index, read on this thread.
// Adding goes through this view's own read-write connection; the archive
// refuses what does not hold (ArchiveStatus::message is shown in the
// entry's form) and stores nothing then.
//
// Days are read in the date order of the user's settings; "today" is the
// local day; due means valid for fewer than the settings' due days; the QA
// reasons follow [Quality] of the settings.
#pragma once

#include "app/archive_window/ledger_entry_form.h"
#include "archive/archive.h"
#include "calendar/calendar.h"
#include "ledger/calibration_status.h"
#include "ledger/completeness.h"
#include "ledger/ledger.h"
#include "ledger/operators.h"
#include "ledger/quality.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace quillet {

struct LedgerViewOptions {
    std::filesystem::path archiveFile;
    std::filesystem::path settingsFile;  // empty: UserSettingsFile()
    bool readOnly = false;               // the archive may only be read: nothing can be added
    // Opens a scan written to a temporary file; QDesktopServices::openUrl
    // unless a test puts its own.
    std::function<bool(const QUrl&)> openUrl;
};

// The overview's columns.
enum LedgerOverviewColumn : int {
    kOvInstrument, kOvRecords, kOvLowest, kOvHighest, kOvMissing, kOvGaps, kOvFirstTest, kOvLastTest, kOvLastDownload,
    kOvCalibration, kOvCustody, kOvQaToday, kOvQaNext, kOvModel, kOvSerial, kOvFirmware, kOvLocation,
    kOverviewColumns
};
// The entries' columns.
enum LedgerEntryColumn : int {
    kEnNumber, kEnKind, kEnWhat, kEnDate, kEnUntil, kEnParty, kEnResult, kEnReference, kEnDetails, kEnNotes,
    kEnScan, kEnEntered, kEnBy, kEnState, kEntryColumns
};

class LedgerView : public QDialog {
    Q_OBJECT
public:
    explicit LedgerView(LedgerViewOptions options, QWidget* parent = nullptr);
    ~LedgerView() override;  // waits for an overview still being read

    // Re-reads the overview (in the background) and the chosen instrument's entries.
    void Reload();
    // Chooses `instrument` in the overview (at once, or once it is read).
    void ShowInstrument(const QString& instrument);
    // Sets every text again from the language in force, the open entry
    // form's too (the archive window calls it after a language switch).
    void Relabel();
    QString CurrentInstrument() const { return m_instrument; }

    // --- commands (the buttons call these; tests call them too) ---------
    // Opens the form for a new entry of `kind` for the chosen instrument
    // (an operator entry needs none, and shows the Operators tab).
    LedgerEntryForm* OnAdd(ledger::LedgerKind kind);
    // Opens the form correcting the chosen entry of the tab shown; null when
    // none is chosen or it is already superseded.
    LedgerEntryForm* OnCorrect();
    // Writes the chosen entry's scan to a temporary file and opens it;
    // false with the reason shown when there is none or it cannot be.
    bool OnOpenScan();

    // --- state, for the tests -------------------------------------------
    bool OverviewRead() const { return !m_reading; }
    QTableWidget* Overview() const { return m_overview; }
    QTableWidget* Entries() const { return m_entries; }
    const std::vector<ledger::LedgerEntry>& EntriesShown() const { return m_entryRows; }
    QTabWidget* Tabs() const { return m_tabs; }
    QTableWidget* Operators() const { return m_operators; }  // the operator entries, as Entries()
    const std::vector<ledger::LedgerEntry>& OperatorEntriesShown() const { return m_operatorRows; }
    QLabel* OperatorsDueLine() const { return m_operatorsDue; }
    QLabel* StatusLine() const { return m_status; }
    std::filesystem::path LastScanFile() const { return m_lastScan; }

signals:
    void overviewRead();
    void entryAdded();  // what is covered may have changed

private:
    void ReadOverview();
    void ShowOverview(std::vector<ledger::InstrumentOverviewRow> rows, std::vector<ledger::OperatorRunningOut> due,
                      const QString& error);
    void FillOverview();
    void ShowEntries();
    void ShowOperators();
    void FillEntries(QTableWidget* table, const std::vector<ledger::LedgerEntry>& rows);
    void UpdateButtons();
    bool OperatorsShown() const;
    QString Store(const ledger::LedgerEntry& entry, const std::vector<std::uint8_t>& scan,
                  std::optional<bool> statedPassed);
    const ledger::LedgerEntry* ChosenEntry() const;
    LedgerEntryForm* OpenForm(ledger::LedgerKind kind, const std::optional<ledger::LedgerEntry>& corrected);

    LedgerViewOptions m_options;
    calendar::DateOrder m_order = calendar::DateOrder::DayMonth;
    int m_dueDays = ledger::kDefaultDueDays;
    std::unique_ptr<archive::Archive> m_archive;  // this thread's: entries, adding, scans
    QString m_instrument;                         // chosen; empty when none
    std::vector<ledger::InstrumentOverviewRow> m_overviewRows;  // as read last
    std::vector<ledger::LedgerEntry> m_entryRows;
    std::vector<ledger::LedgerEntry> m_operatorRows;
    std::vector<ledger::OperatorRunningOut> m_operatorsDueRows;  // as read last
    std::vector<std::int64_t> m_superseded;       // ids some entry corrects (either tab's), sorted
    ledger::QualitySettings m_quality;
    bool m_reading = false;
    bool m_readAgain = false;                     // asked again while a read ran
    std::thread m_reader;
    std::filesystem::path m_lastScan;
    QPointer<LedgerEntryForm> m_form;

    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_overview = nullptr;
    QTableWidget* m_entries = nullptr;
    QTableWidget* m_operators = nullptr;
    QLabel* m_operatorsDue = nullptr;
    QPushButton* m_addCalibration = nullptr;
    QPushButton* m_addCheck = nullptr;
    QPushButton* m_addCustody = nullptr;
    QPushButton* m_addStandard = nullptr;
    QPushButton* m_setRegister = nullptr;
    QPushButton* m_addOperator = nullptr;
    QPushButton* m_correct = nullptr;
    QPushButton* m_openScan = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_status = nullptr;
};

// The language's words for a calibration status (the overview's, the
// archive window's): "Valid until 2027-03-01 (CAL-12)", "Expired on ...",
// "Out of service since ...", "No calibration on record".
QString CalibrationStatusText(const ledger::CalibrationStatus& status);

// The language's words for a QA status: "ok", or its reasons.
QString QaStatusWords(ledger::QaReasons reasons);
// The ranges of numbers missing as the overview shows them: "000010-000012,
// 000020", the first `shown` of them and then "…" (all of them with 0).
QString GapsText(const std::vector<ledger::NumberRange>& gaps, std::size_t shown);
inline constexpr std::size_t kGapsShown = 5;

// Today as yyyymmdd, the local day.
std::int32_t TodayDay();

}  // namespace quillet
