// export_job.h - the archive window's Export: the file to write, and the
// export itself with its progress.
//
// An export writes the records the filter shows, in the table's order, as an
// Excel workbook (.xlsx), an Excel 97-2003 workbook (.xls) or CSV, with the
// column titles and test modes of the language in force
// (archive/archive_export.h). It runs on a thread of its own with a source
// of its own; once it has taken kProgressAfterMs, the window's progress box
// (app/common/job_progress.h) shows how far it is and can cancel it; the box
// closes when the export ends. A cancelled or failed export leaves no file
// behind.
#pragma once

#include "app/archive_window/source_threads.h"
#include "app/common/job_progress.h"
#include "archive/archive_export.h"
#include "calendar/calendar.h"

#include <QObject>

#include <filesystem>
#include <optional>

class QWidget;

namespace quillet {

struct ExportChoice {
    std::filesystem::path file;
    archive::ExportFormat format = archive::ExportFormat::Xlsx;
};

// Asks over `parent` for a file and its format (xlsx, xls or CSV) as every
// window's Export asks (app/common/export_file.h): a typed extension of one
// of them chooses it, else the type selected does, whose extension is added.
// The suggested name starts with `instrument` ("archive" when the list shows
// several). None when the person cancels.
std::optional<ExportChoice> AskForExportChoice(QWidget* parent, std::u16string_view instrument);

// The titles and test modes of the language in force, and the date order.
archive::ExportTexts ExportTextsNow(calendar::DateOrder order);

// `progress` begun for `job`, a job of the window: labelled `label`, as far
// as the job has counted, its Cancel cancelling the job. The owner ends it
// when the job's `finished` comes.
void BeginSourceJobProgress(JobProgress& progress, SourceJob& job, const QString& label);

class ExportJob : public QObject {
    Q_OBJECT
public:
    // The progress box goes over `window`, which also owns the job.
    explicit ExportJob(QWidget* window);
    ~ExportJob() override;  // cancels a running export and waits for it

    // Writes the records `query` finds in a source made by `factory` to
    // `file`; nothing while an export runs.
    void Start(const archive::PageSourceFactory& factory, const archive::ListQuery& query,
               archive::ExportFormat format, const std::filesystem::path& file, const archive::ExportTexts& texts);
    void Cancel() { m_job.Cancel(); }
    bool Running() const { return m_job.Running(); }
    // The last export's file and outcome, once `finished` came.
    const std::filesystem::path& File() const { return m_file; }
    const archive::ExportOutcome& Outcome() const { return m_outcome; }

signals:
    void finished();

private:
    void Finish();

    std::filesystem::path m_file;
    archive::ExportOutcome m_outcome;  // written by the job's thread, read after it ended
    JobProgress* m_progress = nullptr;  // a child of this
    SourceJob m_job;  // last: stops before the outcome it writes goes
};

}  // namespace quillet
