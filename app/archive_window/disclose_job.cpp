/*
 * Makes a disclosure package on a worker thread and reports back through DiscloseJob. Start copies
 * or moves what the work needs into the thread's function, which runs MakePackage and stores its
 * result in m_outcome; Finish then closes the progress box and signals the owner. MakePackage
 * settles the target file and the list of records before it opens the archive, and writes the file
 * as its very last step, so the stops before that leave the target alone.
 */
#include "app/archive_window/disclose_job.h"

#include "app/archive_window/export_job.h"
#include "app/common/ui_text.h"
#include "app/printing/pdf_report.h"
#include "calendar/calendar.h"
#include "cli/disclose_command.h"
#include "fileio/output_file.h"

#include <QWidget>


namespace quillet {
namespace {

// The work on the job's thread: the records, the package, the file.
DiscloseOutcome MakePackage(archive::RecordPageSource* source, const archive::ArchiveStatus& opened,
                            const std::filesystem::path& archiveFile, const DiscloseChoice& choice,
                            calendar::DateOrder order, const CentralCheckpointReader& checkpoints,
                            const SourceJob::Progress& progress) {
    // An early return leaves `ok` false and sets either `message` or `cancelled`, which is how the
    // caller tells a failure from a cancel.
    DiscloseOutcome outcome;
    outcome.file = choice.file;
    std::error_code same;
    // Compares the files themselves and not the spelling of their paths, so a link or a relative
    // path to the archive is caught too. For a package that does not exist yet the call yields
    // false, and the work goes on.
    if (std::filesystem::equivalent(choice.file, archiveFile, same) && !same) {
        outcome.message = "the package would be written over the archive file itself: " + choice.file.string();
        return outcome;
    }
    // Asked before the long work, so a target that cannot be saved to ends the job before any
    // report is drawn.
    if (const SaveStatus probe = ProbeSave(choice.file); !probe.Ok()) {
        outcome.message = probe.message;
        return outcome;
    }
    disclose::DiscloseRequest request;
    request.recordIds = choice.recordIds;
    // Selected ids are used as given. Only an empty list brings in the page source, so a source
    // that failed to open stops the job here and not when, say, 3 records were selected.
    if (request.recordIds.empty()) {
        if (!source) {
            outcome.message = opened.message;
            return outcome;
        }
        const archive::ArchiveStatus listed = source->ForEach(choice.query, [&](const archive::ArchivedRecord& r) {
            request.recordIds.push_back(r.id);
            return true;
        });
        if (!listed.Ok()) {
            outcome.message = listed.message;
            return outcome;
        }
        // A filter that matches nothing is a failure with its own message; an empty list does not
        // go on to the package.
        if (request.recordIds.empty()) {
            outcome.message = "the filter shows no record";
            return outcome;
        }
    }
    archive::ArchiveStatus status;
    // The archive is opened here by its path, read-only, apart from the page source that listed
    // the records.
    auto archive = archive::Archive::Open(archiveFile, archive::OpenMode::ReadOnly, status);
    if (!archive) {
        outcome.message = status.message;
        return outcome;
    }
    if (checkpoints) {
        std::string why;
        // Also fills `request`, so it has to come before the request is moved into the package
        // call.
        if (!cli::ReadCheckpoints(*archive, checkpoints, request, why)) {
            outcome.message = why;
            return outcome;
        }
    }
    request.dateOrder = order;
    // The QA statuses as the window shows them (its filter's check interval).
    request.quality = choice.query.filter.quality;
    request.redact = choice.redact;
    // The reports drawn here, in this process, as the window prints them.
    const cli::ArchiveReportWriter reports = [](const Record& record, std::u16string_view footer,
                                                std::u16string_view calibration, const std::filesystem::path& file,
                                                std::string* error) {
        return PrintReportToPdf(record, file, error, LanguageTextLookup(), footer, calibration);
    };
    cli::MadePackage made;
    // Empty key and certificate paths mean an unsigned package. The result arrives in `made`, in
    // memory, and nothing has gone to choice.file yet.
    const disclose::DiscloseStatus result = cli::MakeDisclosurePackage(
        *archive, std::move(request), {choice.key, choice.cert}, reports, progress, made);
    if (result.error == disclose::DiscloseError::Cancelled) {
        outcome.cancelled = true;
        return outcome;
    }
    if (!result.Ok()) {
        outcome.message = result.message;
        return outcome;
    }
    // The last moment to stop: nothing is written after a cancel.
    if (progress && !progress(made.package.records, made.package.records)) {
        outcome.cancelled = true;
        return outcome;
    }
    const SaveStatus saved =
        SaveFile(choice.file, {reinterpret_cast<const char*>(made.zip.data()), made.zip.size()});
    if (!saved.Ok()) {
        outcome.message = saved.message;
        return outcome;
    }
    outcome.ok = true;
    outcome.records = made.package.records;
    // True from kMaxReports + 1 records on; exactly kMaxReports still counts as none left out.
    outcome.reportsLeftOut = made.package.disclosed.size() > disclose::kMaxReports;
    outcome.checkpoints = made.package.checkpoints;
    return outcome;
}

}  // namespace

// The progress box is made over the window, then handed to this object so that the two are deleted
// together.
DiscloseJob::DiscloseJob(QWidget* window)
    : QObject(window), m_progress(new JobProgress(window, QStringLiteral("discloseProgress"))) {
    m_progress->setParent(this);
    connect(&m_job, &SourceJob::finished, this, &DiscloseJob::Finish);
}

// The thread's function writes through `this`, so the object must not go before that thread has
// ended. Cancel comes first to keep the wait short.
DiscloseJob::~DiscloseJob() {
    m_job.Cancel();
    m_job.Wait();
}

void DiscloseJob::Start(const archive::PageSourceFactory& factory, const std::filesystem::path& archiveFile,
                        DiscloseChoice choice, calendar::DateOrder order, CentralCheckpointReader checkpoints) {
    if (Running()) return;
    // Taken before `choice` is moved into the function below, after which its path could be empty.
    const QString name = ToQString(choice.file.filename().u16string());
    m_job.Start(factory, [this, archiveFile, choice = std::move(choice), order, checkpoints = std::move(checkpoints)](
                             archive::RecordPageSource* source, const archive::ArchiveStatus& opened,
                             const SourceJob::Progress& progress) {
        // Written on the job's thread without a lock, so Outcome() must not be read before
        // `finished`.
        m_outcome = MakePackage(source, opened, archiveFile, choice, order, checkpoints, progress);
    });
    BeginSourceJobProgress(*m_progress, m_job, UiText(u"DC_WRITING").arg(name));
}

void DiscloseJob::Finish() {
    // The box closes before the signal, so it is gone by the time a receiver shows the result.
    m_progress->End();
    emit finished();
}

}  // namespace quillet
