/*
 * Carries a disclosure from the question to the spoken result. Ask turns the dialog's answers, the
 * selection and the query into one DiscloseChoice, Start hands it to the job, and the job's
 * finished signal leads to Finish, which words the outcome and passes it on. One job runs at a
 * time, and requests made meanwhile are dropped, not queued.
 */
#include "app/archive_window/disclose_action.h"

#include "app/archive_window/disclose_dialog.h"
#include "app/common/export_file.h"
#include "app/common/job_progress.h"
#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QDir>
#include <QWidget>

namespace quillet {

DiscloseAction::DiscloseAction(QWidget* window, std::filesystem::path archiveFile, archive::PageSourceFactory factory,
                               CentralCheckpointReader checkpoints)
    : QObject(window),
      m_window(window),
      m_archiveFile(std::move(archiveFile)),
      m_factory(std::move(factory)),
      m_checkpoints(std::move(checkpoints)),
      m_job(new DiscloseJob(window)) {
    // The job is built with the window, which its progress box needs, then becomes this object's
    // child so that it is deleted with it.
    m_job->setParent(this);
    connect(m_job, &DiscloseJob::finished, this, &DiscloseAction::Finish);
}

bool DiscloseAction::Available() { return true; }

bool DiscloseAction::Running() const { return m_job->Running(); }

void DiscloseAction::Cancel() { m_job->Cancel(); }

void DiscloseAction::Ask(std::vector<std::int64_t> selected, const archive::ListQuery& query,
                         std::optional<std::int64_t> shown, calendar::DateOrder order) {
    if (Running()) return;
    // Where exports go, named as they are ("disclosure_YYYYMMDD_HHMM.zip", the
    // first word in the language in force).
    const QString suggested =
        QDir(ExportStartFolder()).filePath(SuggestedExportName(LookupText(u"DC_FILE_NAME"), QStringLiteral("zip")));
    // An empty checkpoint reader converts to false, and the dialog then leaves out its note on the
    // central archive.
    DiscloseDialog dialog(m_window, selected.size(), shown, static_cast<bool>(m_checkpoints), suggested);
    if (dialog.exec() != QDialog::Accepted) return;
    DiscloseChoice choice = dialog.Choice();
    // Left empty otherwise, which tells the job to list the query's records itself.
    if (dialog.SelectedOnly()) choice.recordIds = std::move(selected);
    // Set for selected records too, since the job takes the QA settings from the query's filter in
    // both cases.
    choice.query = query;
    Start(std::move(choice), order);
}

void DiscloseAction::Start(DiscloseChoice choice, calendar::DateOrder order) {
    // Tested again because the dialog's exec() runs an event loop, in which another Start may have
    // come.
    if (Running()) return;
    m_job->Start(m_factory, m_archiveFile, std::move(choice), order, m_checkpoints);
}

void DiscloseAction::Finish() {
    const DiscloseOutcome& outcome = m_job->Outcome();
    // Copied, so that Last() keeps this result while a later job writes its own.
    m_last = outcome;
    const QString name = ToQString(outcome.file.u16string());
    QString said;
    if (outcome.ok) {
        RememberExportFolder(ToQString(outcome.file.parent_path().u16string()));
        // The count goes in first and the name last, so a "%2" in a file name is not taken for a
        // place to fill.
        said = UiPlural(u"DC_DONE", outcome.records).arg(outcome.records).arg(name);
        if (outcome.reportsLeftOut) said += QLatin1Char(' ') + UiText(u"DC_NO_REPORTS").arg(disclose::kMaxReports);
        if (outcome.checkpoints) said += QLatin1Char(' ') + UiPlural(u"DC_CHECKPOINTS", *outcome.checkpoints).arg(*outcome.checkpoints);
    } else if (outcome.cancelled) {
        said = UiText(u"DC_CANCELLED");
    } else {
        said = UiText(u"DC_FAILED").arg(QString::fromStdString(outcome.message));
    }
    // One message, and nothing waits for it: the window goes on taking input.
    if (!outcome.cancelled) ShowJobResult(m_window, UiText(u"DC_TITLE"), said, !outcome.ok);
    emit finished(said);
}

}  // namespace quillet
