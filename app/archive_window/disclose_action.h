// disclose_action.h - the archive window's Disclose...: asks (disclose_dialog),
// runs the job (disclose_job) and says how it went.
//
// The window owns one and gives it the selected records, its query and how
// many records that query shows. The outcome is said on the window's status
// line (the `finished` text) and, on a visible window, in the window's one
// result message (app/common/job_progress.h, closed with OK or Escape): the
// file and how many records, reports left out past disclose::kMaxReports,
// the central checkpoints it carries, or why nothing was written. A
// cancelled package is said on the status line alone.
//
// A build without libzip (disclose_action_none.cpp) cannot make packages:
// Available() is false and the window shows no Disclose button.
#pragma once

#include "app/archive_window/central_source.h"
#include "app/archive_window/disclose_job.h"
#include "calendar/calendar.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace quillet {

class DiscloseJob;

class DiscloseAction : public QObject {
    Q_OBJECT
public:
    // `factory`: this desk's archive `archiveFile`; `checkpoints` empty: no
    // central archive.
    DiscloseAction(QWidget* window, std::filesystem::path archiveFile, archive::PageSourceFactory factory,
                   CentralCheckpointReader checkpoints);

    static bool Available();
    // Asks over the window, then starts the package; nothing while one is made.
    void Ask(std::vector<std::int64_t> selected, const archive::ListQuery& query, std::optional<std::int64_t> shown,
             calendar::DateOrder order);
    // Starts the package of `choice` (its recordIds, else every record of its query).
    void Start(DiscloseChoice choice, calendar::DateOrder order);
    void Cancel();
    bool Running() const;
    const std::optional<DiscloseOutcome>& Last() const { return m_last; }

signals:
    void finished(const QString& said);

private:
    void Finish();

    QWidget* m_window;
    std::filesystem::path m_archiveFile;
    archive::PageSourceFactory m_factory;
    CentralCheckpointReader m_checkpoints;
    DiscloseJob* m_job = nullptr;  // a child of this
    std::optional<DiscloseOutcome> m_last;
};

}  // namespace quillet
