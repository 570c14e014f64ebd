// What the archive window's buttons do with the records (see
// archive_window.h): a record's details and their history, its report
// printed, the list exported, a disclosure package, the chain verified.
#include "app/archive_window/archive_window.h"

#include "app/archive_window/details_dialogs.h"
#include "app/common/export_file.h"
#include "app/common/job_progress.h"
#include "app/common/ui_text.h"
#include "app/printing/qt_printer_chooser.h"
#include "calendar/calendar.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>

namespace quillet {

// ---------------------------------------------------------------- the selection

std::optional<std::int64_t> ArchiveWindow::SelectedId() const {
    // Nothing comes back when no row is selected, and also when the selected row's page has not
    // been read yet, since IdAt then has no id to give.
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return m_model->IdAt(rows.front().row());
}

std::vector<std::int64_t> ArchiveWindow::SelectedIds() const {
    // Rows whose page has not been read are left out, so the result can be shorter than the
    // selection; OnDisclose compares the two sizes to notice this.
    std::vector<std::int64_t> ids;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
        if (const auto id = m_model->IdAt(row.row())) ids.push_back(*id);
    return ids;
}

QString ArchiveWindow::SelectedRecordLabel() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    // The instrument, number and date columns, as the table shows them.
    const int row = rows.front().row();
    auto cell = [&](int column) { return m_model->index(row, column).data(Qt::DisplayRole).toString(); };
    return RecordLabel(cell(0), cell(1), cell(2));
}

// ---------------------------------------------------------------- details

bool ArchiveWindow::SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details) {
    // Without a connection this returns false and says nothing; a refusal by the archive is put on
    // the status line instead.
    if (!m_uiSource) return false;
    bool changed = false;
    const archive::ArchiveStatus s = m_uiSource->SaveDetails(recordId, details, SystemUserName(), changed);
    if (!s.Ok()) {
        m_message = QString::fromStdString(s.message);
        UpdateStatus();
        return false;
    }
    // A save that changed nothing still returns true, but leaves the table and the selection as
    // they are.
    if (changed) {
        m_reselect = recordId;
        m_model->KeepListed(recordId);
    }
    return true;
}

void ArchiveWindow::OnDetails() {
    // The id is taken before the dialog opens and used for the save afterwards, so the details go
    // to the record they were read from, whatever row is selected by then.
    const auto id = SelectedId();
    if (!id || !m_uiSource) return;
    archive::SubjectDetails details;
    // The stored details fill the dialog. If they cannot be read no dialog opens, so blank fields
    // are never offered in their place.
    if (const auto s = m_uiSource->Details(*id, details); !s.Ok()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(s.message));
        return;
    }
    if (const std::optional<archive::SubjectDetails> entered = AskForDetails(this, SelectedRecordLabel(), details))
        SaveDetails(*id, *entered);
}

void ArchiveWindow::OnHistory() {
    const auto id = SelectedId();
    if (!id || !m_uiSource) return;
    std::vector<archive::DetailsChange> changes;
    if (const auto s = m_uiSource->DetailsHistory(*id, changes); !s.Ok()) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(s.message));
        return;
    }
    ShowDetailsHistory(this, SelectedRecordLabel(), changes);
}

// ---------------------------------------------------------------- print

std::optional<Record> ArchiveWindow::ReportRecord(std::int64_t recordId, std::u16string& footer,
                                                  std::u16string* calibration) {
    // No connection, a failed read and an unknown id all give the same empty result, and the
    // footer is left untouched.
    if (!m_uiSource) return std::nullopt;
    std::optional<archive::ArchivedRecord> found;
    if (!m_uiSource->RecordById(recordId, found).Ok() || !found) return std::nullopt;
    Record record = archive::ToRecord(*found, LookupTestModeTexts());
    archive::ApplyDetails(record, found->details);
    footer = UiText(u"AW_FOOTER")
                 .arg(QString::fromStdString(crypto::ToHex(found->frameSha)), QString::fromStdString(found->archivedAt))
                 .toStdU16String();
    if (calibration) {
        // The test's day read as the window reads dates.
        calibration->clear();
        ledger::CoverageIndex coverage;
        bool held = false;
        if (m_uiSource->Coverage(coverage, held).Ok() && held) {
            // The window's date order decides the day looked up: 03/04 is 3 April under DayMonth
            // and would be 4 March with the month first, which may fall under another certificate.
            const auto day = calendar::DateKey(found->date, m_order);
            // A date that cannot be read gives a default status instead of a lookup, and the
            // calibration line is still written from it.
            const ledger::CalibrationStatus status =
                day ? coverage.StatusOn(found->instrument, *day, 0) : ledger::CalibrationStatus{};
            ReportCalibration line;
            line.covered = status.Covered();
            line.certificate = status.certificate;
            line.from = archive::Utf16Text(calendar::IsoDayText(status.calibratedOn));
            line.until = archive::Utf16Text(calendar::IsoDayText(status.day));
            *calibration = CalibrationLine(line, LanguageTextLookup());
        }
        // Then the test's QA status, worked out as the table's column is.
        std::shared_ptr<const ledger::QualityIndex> quality;
        // When there is no quality index to use, the calibration line made above stands alone.
        if (m_uiSource->Quality(m_quality, quality, held).Ok() && held && quality) {
            const auto day = calendar::DateKey(found->date, m_order);
            const ledger::QaTexts texts = ledger::LookUpQaTexts([](std::u16string_view key) { return LookupText(key); });
            const std::u16string status =
                ledger::QaStatusText(quality->Of(found->instrument, found->officer, day), texts);
            *calibration = StatusLines(*calibration, QaLine(status, LanguageTextLookup()));
        }
    }
    return record;
}

void ArchiveWindow::OnPrint() {
    // PrintSelected takes whatever chooser it is handed; this one asks the person through the
    // print dialog.
    QtPrinterChooser chooser(this);
    PrintSelected(chooser);
}

PrintOutcome ArchiveWindow::PrintSelected(PrinterChooser& chooser) {
    const auto id = SelectedId();
    // With nothing selected there is nothing to report, so the outcome is Cancelled and no box
    // appears.
    if (!id) return PrintOutcome::Cancelled;
    std::u16string footer, calibration;
    const std::optional<Record> record = ReportRecord(*id, footer, &calibration);
    if (!record) return PrintOutcome::Cancelled;
    std::string error;
    const PrintOutcome outcome = PrintRecordOn(chooser, *record, LanguageTextLookup(), &error, footer, calibration);
    if (outcome == PrintOutcome::Failed)
        QMessageBox::critical(this, QStringLiteral("Quillet"), QString::fromStdString(error));
    return outcome;
}

// ---------------------------------------------------------------- export

void ArchiveWindow::OnExport() {
    // Tested before the dialog, so nobody picks a file for an export that StartExport would turn
    // away; StartExport tests again because it can be called directly.
    if (ExportRunning()) return;
    // The suggested name: the one instrument the list is narrowed to, else
    // the archive.
    const std::vector<std::u16string>& instruments = m_model->Query().filter.instruments;
    // With exactly one instrument in the filter its name is suggested; with none, or with two or
    // more, the general archive name is.
    const std::u16string source = instruments.size() == 1 ? instruments.front() : LookupText(u"AW_EXPORT_NAME");
    if (const std::optional<ExportChoice> choice = AskForExportChoice(this, source))
        StartExport(choice->file, choice->format);
}

void ArchiveWindow::StartExport(const std::filesystem::path& file, archive::ExportFormat format) {
    if (ExportRunning()) return;
    // The job gets the factory rather than m_uiSource, because it works on another thread and
    // needs a source of its own. The query is the one the table is showing.
    m_exportJob->Start(m_factory, m_model->Query(), format, file, ExportTextsNow(m_order));
    UpdateButtons();
}

void ArchiveWindow::CancelExport() { m_exportJob->Cancel(); }

void ArchiveWindow::FinishExport() {
    const archive::ExportOutcome& outcome = m_exportJob->Outcome();
    m_lastExport = outcome;
    const QString name = ToQString(m_exportJob->File().u16string());
    if (outcome.ok) {
        // The row count is used twice: to choose the singular or plural text, and as the number
        // put into it.
        m_message = UiPlural(u"AW_EXPORTED", static_cast<std::int64_t>(outcome.rows)).arg(outcome.rows).arg(name);
        // Only a successful export changes the remembered folder.
        RememberExportFolder(ToQString(m_exportJob->File().parent_path().u16string()));
    } else if (outcome.cancelled) {
        m_message = UiText(u"AW_EXPORT_CANCELLED");
    } else {
        m_message = QString::fromStdString(outcome.message);
    }
    UpdateStatus();
    UpdateButtons();
    // One message, and nothing waits for it; a cancel is said on the status line.
    if (!outcome.cancelled) ShowJobResult(this, TitleText(u"AW_EXPORT"), m_message, !outcome.ok);
    emit exportFinished();
}

// ---------------------------------------------------------------- disclose

void ArchiveWindow::OnDisclose() {
    // Disclosure works on this desk's archive alone, so nothing happens while the central one is
    // shown.
    if (m_showingCentral || !m_uiSource) return;
    // Rows selected past the pages read (a Shift-click far down) have no id
    // yet: asked for now, and the package waits for them rather than going
    // without them.
    const std::vector<std::int64_t> ids = SelectedIds();
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // With 300 rows selected and 200 of them read, 200 differs from 300 and the request stops
    // here, to be made again once the pages are in. With no selection both sizes are 0 and the
    // dialog is asked with an empty id list.
    if (ids.size() != static_cast<std::size_t>(rows.size())) {
        // The returned text is thrown away; the call is made so that the model fetches the row's
        // page.
        for (const QModelIndex& row : rows) m_model->data(m_model->index(row.row(), 0), Qt::DisplayRole);
        m_message = UiText(u"DC_UNREAD");
        UpdateStatus();
        return;
    }
    m_disclosure->Ask(ids, m_model->Query(), m_model->MatchCount(), m_order);
    UpdateButtons();
}

// ---------------------------------------------------------------- verify

void ArchiveWindow::OnVerify(bool asked) {
    // This comes before m_verifyAsked is set, so a second call cannot change how the running check
    // reports its end.
    if (VerifyRunning()) return;
    m_verifyAsked = asked;
    // The function runs on the job's thread and touches no member but m_verifyResult, which
    // FinishVerify reads afterwards. When the source could not be opened, the opening status
    // becomes the result.
    m_verifyJob->Start(m_factory, [this](archive::RecordPageSource* source, const archive::ArchiveStatus& opened,
                                         const SourceJob::Progress& progress) {
        archive::VerifyResult result;
        if (!source)
            result.status = opened;
        else
            result = source->Verify(progress);
        m_verifyResult = result;
    });
    if (asked) BeginSourceJobProgress(*m_verifyProgress, *m_verifyJob, UiText(u"AW_VERIFYING"));
    UpdateButtons();
    UpdateStatus();
}

void ArchiveWindow::FinishVerify() {
    m_verifyProgress->End();
    // Three endings: an error keeps its message and no verdict, a stopped check keeps neither, and
    // a completed check is kept whether or not the chain was intact.
    if (!m_verifyResult.status.Ok()) {
        m_message = QString::fromStdString(m_verifyResult.status.message);
        m_lastVerify.reset();
    } else if (m_verifyResult.reason == "stopped") {
        m_lastVerify.reset();
    } else {
        m_lastVerify = m_verifyResult;
    }
    UpdateButtons();
    UpdateStatus();
    if (m_verifyAsked && m_verifyResult.reason != "stopped") {
        // Failed covers both a check that could not be done and a broken chain. The first has no
        // m_lastVerify and shows the error in m_message; the second shows ChainText.
        const bool failed = !m_lastVerify || !m_lastVerify->intact;
        ShowJobResult(this, TitleText(u"AW_VERIFY"), failed && !m_lastVerify ? m_message : ChainText(), failed);
    }
    // Reset only after the result has been shown, since the test above depends on it.
    m_verifyAsked = false;
    emit verifyFinished();
}

}  // namespace quillet
