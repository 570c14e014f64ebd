// export_job.h - the archive window's Export: the file to write, and the
// export itself with its progress.
//
// An export writes the records the filter shows, in the table's order, as an
// Excel workbook (.xlsx), an Excel 97-2003 workbook (.xls) or CSV, with the
// column titles and test modes of the language in force
// (archive/archive_export.h). It runs on a thread of its own with a source
// of its own; once it has taken kProgressAfterMs, a progress dialog modal to
// the window shows how far it is and can cancel it. A cancelled or failed
// export leaves no file behind.
#pragma once

#include "app/archive_window/source_threads.h"
#include "archive/archive_export.h"
#include "calendar/calendar.h"

#include <QObject>

#include <filesystem>
#include <optional>

class QProgressDialog;
class QTimer;
class QWidget;

namespace quillet {

inline constexpr int kProgressAfterMs = 500;  // exports shorter than this show no dialog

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

// The progress dialog of a long job of the window: modal to `window`, shown
// once the job has taken kProgressAfterMs, labelled `label`; its Cancel
// cancels `job`. `timer` (a child of `owner`) moves it as the job counts.
// EndJobProgress takes both down when the job has finished.
QProgressDialog* StartJobProgress(QWidget* window, QObject* owner, SourceJob& job, const QString& label,
                                  const QString& objectName, QTimer*& timer);
void EndJobProgress(QProgressDialog*& progress, QTimer*& timer);

class ExportJob : public QObject {
    Q_OBJECT
public:
    // The progress dialog is modal to `window`, which also owns the job.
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

    QWidget* m_window;
    std::filesystem::path m_file;
    archive::ExportOutcome m_outcome;  // written by the job's thread, read after it ended
    QProgressDialog* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;
    SourceJob m_job;  // last: stops before the outcome it writes goes
};

}  // namespace quillet
