// job_progress.h - a long job's progress box and its one result message, for
// every window that runs work in the background: the archive window's
// Export, Disclose... and Verify archive, the Statistics window's printing.
//
// The work runs on a thread of its own (or, drawn on this thread, in short
// turns); the windows take input throughout. Once a job has run for
// kProgressAfterMs, JobProgress shows a box over its window with the job's
// label, how far it is and Cancel. The box is not modal: the window and
// every other window stay usable, and the button that started the job is
// the window's to disable. Cancel (or closing the box) asks the job to stop;
// the box closes the moment the owner calls End(), when the job has ended,
// whatever the job did meanwhile, and it never comes back by itself (no
// timer of Qt's own shows it later).
//
// Then the window says the outcome once with ShowJobResult: a message box
// that closes with OK or Escape, modal to its window but opened without an
// event loop of its own, so nothing waits for it and no box stays behind
// it. A later result of the same window replaces one still open.
//
// Usage (a job that counts `done` of `total` on its thread):
//     m_progress = new JobProgress(window, QStringLiteral("exportProgress"));
//     m_progress->Begin(UiText(u"AW_EXPORTING").arg(name),
//                       [this] { return Fraction(m_job.Done(), m_job.Total()); },
//                       [this] { m_job.Cancel(); });
//     ... when the job's `finished` comes: m_progress->End();
//     ShowJobResult(window, title, said, failed);
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QMessageBox;
class QTimer;
class QWidget;

namespace quillet {

inline constexpr int kProgressAfterMs = 500;  // jobs shorter than this show no box

// `done` of `total` as 0..1; below 0 (a busy bar) while the total is not known.
double JobFraction(std::int64_t done, std::int64_t total);

class JobProgress : public QObject {
    Q_OBJECT
public:
    // The box goes over `window` (which owns this) and is named `objectName`.
    JobProgress(QWidget* window, QString objectName);
    ~JobProgress() override;  // End()

    // A job has started. `fraction` says how far it is (JobFraction), asked
    // twenty times a second while the box is shown; `cancel` asks the job
    // to stop (called on this thread). A job still shown is ended first.
    void Begin(const QString& label, std::function<double()> fraction, std::function<void()> cancel);
    // The job has ended: the box closes at once (none is shown for a job
    // that ended within kProgressAfterMs).
    void End();
    bool Running() const { return m_running; }
    // The box while it is shown; null otherwise.
    QProgressDialog* Box() const { return m_box.data(); }

private:
    void Show();
    void Update();

    QWidget* m_window;
    QString m_objectName;
    QString m_label;
    std::function<double()> m_fraction;
    std::function<void()> m_cancel;
    bool m_running = false;
    QTimer* m_delay = nullptr;   // shows the box once the job has run kProgressAfterMs
    QTimer* m_update = nullptr;  // moves it while shown
    QPointer<QProgressDialog> m_box;
};

// The outcome of a job over `window`: a message titled `title` saying
// `text`, with a warning icon when `failure`; closes with OK or Escape.
// Shown only over a visible window (null otherwise); replaces the result
// still open of an earlier job of the same window. Deleted when closed.
QMessageBox* ShowJobResult(QWidget* window, const QString& title, const QString& text, bool failure);

}  // namespace quillet
