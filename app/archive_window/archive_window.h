// archive_window.h - the archive window: find any archived record, add the
// subject's details, reprint it with its digest, export what is found.
//
// app/archive_window/ holds this window and its parts, each with one job:
//   archive_window     the window: lays the parts out and wires them to the
//                      page source (this file); what its buttons do with
//                      the records is archive_window_actions.cpp, the
//                      switch to the central archive archive_window_source.cpp
//   (app/common/filter_bar, shared with the Statistics window: which
//   records the table shows)
//   archive_table_model  the table, reading only the pages in view
//   source_threads     work over the archive off the user-interface thread
//   details_dialogs    entering a record's subject details; their history
//   export_job         Export: the file, and the export with its progress
//   disclose_action    Disclose...: a disclosure package of the selected
//                      records or of the filter's (disclose_dialog, disclose_job)
//   central_source     the central archive the settings name, if any
//   ledger_view        the instruments of this desk's archive and their
//                      ledgers (calibrations, checks, custody)
//   ledger_entry_form  entering one ledger entry
//
// A top-level window of its own beside the main window (which goes on
// downloading). The table is an ArchiveTableModel over a RecordPageSource; the
// filter bar narrows it, a click on a column title sorts by it. The status
// line says how many records match, how many there are, and whether the
// chain verified. Every second the window asks for the newest record id and
// shows new records as they are archived.
//
// Long work runs off the user-interface thread, each on a source of its own:
// the table's queries, exports (with a progress dialog that can be cancelled
// once they take longer than half a second) and the chain check.
//
// When the user's settings name a central archive ([central] connection=,
// the same setting the background push uses), a switch "This desk" /
// "Central" beside the filters shows the central archive instead, through
// the same page source interface: the same filters, sorting, details
// editing (saved centrally as this desk's changes), print and export. Its
// Verify checks the frames on the server (each desk checks its own chain
// before pushing). Without a central archive the switch is hidden. The
// status line also shows how the background push stands (see
// ShowCentralStatus).
//
// Texts come from the language in force; Relabel() (and RelabelArchiveWindows()
// after a language switch) sets them all again.
#pragma once

#include "app/archive_window/archive_table_model.h"
#include "app/archive_window/central_source.h"
#include "app/archive_window/disclose_action.h"
#include "app/archive_window/export_job.h"
#include "app/common/filter_bar.h"
#include "app/archive_window/ledger_view.h"
#include "app/archive_window/source_threads.h"
#include "app/common/middle_elided_label.h"
#include "app/printing/qt_printer_chooser.h"
#include "archive/archive_export.h"
#include "calendar/calendar.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;

namespace quillet {
class JobProgress;
}
class QTableView;
class QTimer;

namespace quillet {

struct ArchiveWindowOptions {
    std::filesystem::path archiveFile;   // empty: archive::DefaultArchivePath()
    std::filesystem::path settingsFile;  // empty: UserSettingsFile()
    bool verifyOnOpen = true;            // check the chain in the background at once
    int pollMs = 1000;                   // how often to look for new records; 0: never
};

class ArchiveWindow : public QWidget {
    Q_OBJECT
public:
    explicit ArchiveWindow(ArchiveWindowOptions options = {}, QWidget* parent = nullptr);
    ~ArchiveWindow() override;

    // --- commands (the controls call these; tests call them too) ---------
    void ApplyFilterNow();                       // the filter bar's state, at once
    void OnDetails();                            // edit the selected record's details
    void OnHistory();                            // show their history
    void OnPrint();                              // print the selected record (print dialog)
    // The selected record's report, with the digest line, on the printer
    // `chooser` gives; a failure is shown in a message box and returned.
    PrintOutcome PrintSelected(PrinterChooser& chooser);
    void OnExport();                             // ask for a file, then StartExport
    void StartExport(const std::filesystem::path& file, archive::ExportFormat format);
    void CancelExport();
    bool ExportRunning() const { return m_exportJob->Running(); }
    // A disclosure package of the selected records or of the filter's
    // (this desk's archive only), asked for in a dialog.
    void OnDisclose();
    DiscloseAction* Disclosure() const { return m_disclosure; }
    // Checks the chain in the background. `asked`: the person asked (Verify
    // archive): a progress box after kProgressAfterMs and the outcome in the
    // window's result message; otherwise (on opening) the status line alone.
    void OnVerify(bool asked = true);
    bool VerifyRunning() const { return m_verifyJob->Running(); }
    // The Statistics window over what the filter shows (this desk's or the
    // central archive, as shown).
    void OnStatistics();
    void SetDateOrder(calendar::DateOrder order); // and store it with the user's settings
    // The instruments and their ledgers, over this window; with
    // `instrument`, that one's ledger chosen. This desk's archive only (a
    // central archive keeps no ledgers here).
    LedgerView* OpenLedger(const QString& instrument = {});
    // Shows the central archive (true) or this desk's (false); the filters
    // and the sort stay. Nothing happens without a central archive.
    void ShowCentral(bool central);
    bool ShowingCentral() const { return m_showingCentral; }
    bool CentralConfigured() const { return m_central.has_value(); }
    void Relabel();
    void SetCentralStatus(const QString& text);

    // Saves details for a record (the details dialog's Save); false with a
    // message shown when the archive refuses. The record stays listed and
    // selected until the filter changes, even when the change took it out
    // of the search.
    bool SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details);
    // True once the connection for details, print and verify is there (the
    // central one is made in the background after a switch).
    bool SourceReady() const { return m_uiSource != nullptr; }
    // The record of `recordId` as the report prints it (details filled), and
    // the line added at the bottom of the page; none when it cannot be read.
    // `calibration`, when asked for, gets the report's calibration line (the
    // certificate covering the test, or that none did), empty when the
    // source keeps no ledger.
    std::optional<Record> ReportRecord(std::int64_t recordId, std::u16string& footer,
                                       std::u16string* calibration = nullptr);

    // --- state, for the tests -------------------------------------------
    ArchiveTableModel& Model() const { return *m_model; }
    QTableView* Table() const { return m_table; }
    std::optional<std::int64_t> SelectedId() const;  // the first selected
    std::vector<std::int64_t> SelectedIds() const;  // every selected record
    QString SelectedRecordLabel() const;
    MiddleElidedLabel* StatusLine() const { return m_status; }
    QComboBox* InstrumentBox() const { return m_filters->InstrumentBox(); }
    QCheckBox* FromBox() const { return m_filters->FromBox(); }
    QCheckBox* ToBox() const { return m_filters->ToBox(); }
    DateBox* FromDate() const { return m_filters->FromDate(); }
    DateBox* ToDate() const { return m_filters->ToDate(); }
    QComboBox* ModeBox() const { return m_filters->ModeBox(); }
    QComboBox* QaBox() const { return m_filters->QaBox(); }
    QComboBox* AboveBox() const { return m_filters->AboveBox(); }
    QCheckBox* NotCoveredBox() const { return m_filters->NotCoveredBox(); }
    QLineEdit* SearchBox() const { return m_filters->SearchBox(); }
    QComboBox* DateOrderBox() const { return m_filters->DateOrderBox(); }
    QComboBox* SourceBox() const { return m_filters->SourceBox(); }
    QPushButton* StatisticsButton() const { return m_statistics; }
    QPushButton* LedgerButton() const { return m_ledger; }
    QPushButton* DiscloseButton() const { return m_disclose; }
    archive::RecordFilter CurrentFilter() const;
    const std::optional<archive::ExportOutcome>& LastExport() const { return m_lastExport; }
    const std::optional<archive::VerifyResult>& LastVerify() const { return m_lastVerify; }
    const std::filesystem::path& ArchiveFile() const { return m_file; }

signals:
    void exportFinished();
    void verifyFinished();
    // An entry was added to an instrument's ledger (what is covered, and an
    // instrument's calibration today, may have changed).
    void ledgerChanged();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ConnectModel();
    void UpdateStatus();
    QString ChainText() const;  // how the chain stands, as the status line says it
    void UpdateButtons();
    void FillInstruments();
    void FitColumns(std::optional<int> onlyRow = std::nullopt);
    void FinishExport();
    void FinishVerify();
    archive::RecordPageSource* UiSource();
    void OpenCentralUiSource();

    ArchiveWindowOptions m_options;
    std::filesystem::path m_file;
    archive::PageSourceFactory m_factory;
    std::unique_ptr<archive::RecordPageSource> m_uiSource;  // point reads and details, on this thread
    ArchiveTableModel* m_model = nullptr;
    calendar::DateOrder m_order = calendar::DateOrder::DayMonth;
    ledger::QualitySettings m_quality;  // [Quality] of the settings, read when the window opens
    archive::OpenMode m_localMode = archive::OpenMode::ReadWrite;
    std::optional<CentralSourceChoice> m_central;  // none: no central archive configured
    bool m_showingCentral = false;
    QString m_centralStatus;  // how the background push stands; empty when none

    ArchiveFilterBar* m_filters = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_details = nullptr;
    QPushButton* m_history = nullptr;
    QPushButton* m_print = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_verify = nullptr;
    QPushButton* m_statistics = nullptr;
    QPushButton* m_ledger = nullptr;
    QPushButton* m_disclose = nullptr;
    DiscloseAction* m_disclosure = nullptr;  // owned by the window
    QPointer<LedgerView> m_ledgerView;
    MiddleElidedLabel* m_status = nullptr;
    QTimer* m_pollTimer = nullptr;
    QString m_message;  // the last command's outcome, shown after the counts
    // The record whose details were just saved: selected again once its
    // row has been read anew (a sort by a detail may have moved it).
    std::optional<std::int64_t> m_reselect;
    bool m_fitColumns = true;  // the columns are fitted to the next first page that arrives

    ExportJob* m_exportJob = nullptr;  // owned by the window
    std::optional<archive::ExportOutcome> m_lastExport;

    // The chain check running in the background. Its result is written by
    // its thread; the window stops the check before the result goes.
    archive::VerifyResult m_verifyResult;
    SourceJob* m_verifyJob = nullptr;  // owned by the window
    JobProgress* m_verifyProgress = nullptr;  // owned by the window
    bool m_verifyAsked = false;               // the running check was asked for: its outcome is said
    std::optional<archive::VerifyResult> m_lastVerify;

    std::vector<std::thread> m_openThreads;  // central connections being made (OpenCentralUiSource)
    unsigned m_openGeneration = 0;           // the latest switch; older connections are dropped
};

// Relabels every open archive window (after a language switch).
void RelabelArchiveWindows();

// The background push's state ("central: up to date", "central: N waiting",
// "central: unreachable (reason)"), shown on every archive window's status
// line, now and in windows opened later.
void ShowCentralStatus(const QString& text);

}  // namespace quillet
