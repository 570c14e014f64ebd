// disclose_job.h - the archive window's Disclose: the package of
// quillet-cli archive disclose (cli/disclose_command.h), made from the window.
//
// The job makes the same package as the command, for the records the person
// chose: the selected ones, or every record the filter shows (read on the
// job's thread; the package lists them by id, as the command does, whatever
// the table's order). With a central archive in the settings, the heads it
// holds of this archive come in too (checkpoints.csv), read in this process;
// when they cannot be read, no package is made, as with --central.
//
// It runs on a thread of its own; after kProgressAfterMs the window's
// progress box (app/common/job_progress.h) shows the reports being drawn and
// can cancel, and it closes when the job ends. The package is written whole
// or not at all (fileio/'s SaveFile): a
// cancelled or failed job leaves no file, and an existing file stays as it
// was (a pipe or device is written into once the package is whole).
#pragma once

#include "app/archive_window/central_source.h"
#include "app/archive_window/source_threads.h"
#include "calendar/calendar.h"
#include "disclose/package.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillet {

class JobProgress;

struct DiscloseChoice {
    std::vector<std::int64_t> recordIds;  // the records; empty: every record `query` finds
    archive::ListQuery query;
    bool redact = false;
    std::filesystem::path key, cert;  // both empty: not signed
    std::filesystem::path file;       // the package to write
};

struct DiscloseOutcome {
    bool ok = false;
    bool cancelled = false;
    std::filesystem::path file;
    std::int64_t records = 0;
    bool reportsLeftOut = false;              // more than disclose::kMaxReports records
    std::optional<std::int64_t> checkpoints;  // the central heads it carries
    std::string message;                      // why it failed (UTF-8)
};

class DiscloseJob : public QObject {
    Q_OBJECT
public:
    explicit DiscloseJob(QWidget* window);
    ~DiscloseJob() override;  // cancels a running job and waits for it

    // Makes the package of `choice` from `archiveFile` (read through
    // `factory`, this desk's archive, for the filter's records). `checkpoints`
    // empty: no central archive. Nothing while a job runs.
    void Start(const archive::PageSourceFactory& factory, const std::filesystem::path& archiveFile,
               DiscloseChoice choice, calendar::DateOrder order, CentralCheckpointReader checkpoints);
    void Cancel() { m_job.Cancel(); }
    bool Running() const { return m_job.Running(); }
    const DiscloseOutcome& Outcome() const { return m_outcome; }  // once `finished` came

signals:
    void finished();

private:
    void Finish();

    DiscloseOutcome m_outcome;  // written by the job's thread, read after it ended
    JobProgress* m_progress = nullptr;  // a child of this
    SourceJob m_job;  // last: stops before the outcome it writes goes
};

}  // namespace quillet
