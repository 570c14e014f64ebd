// archive_hookup.h - the main window's side of the archive: every frame the
// reader receives goes to the archive writer, and a failure is shown once; a
// record about to be printed gets the subject's details kept there.
//
// The window calls Connected, ReadStarted, LinkLost and Closing at those
// moments; the hookup turns them into downloads in the archive. How a
// download ended is judged when the next one starts or the window closes: a
// download that had been quiet for a second (or had not begun to send) is
// complete, otherwise it was cut off by the Connect or Read, or by closing.
//
// When the archive cannot be written, the download goes on in memory as
// before; the first failure is shown once, in a message that names the file
// and the reason, and nothing else in the window changes.
//
// Threads: FrameReceived runs on the port's reader thread and only queues the
// frame (archive_writer.h); everything else runs on the user-interface
// thread. The writer's failure callback posts a queued call.
#pragma once

#include "archive/archive_writer.h"
#include "device/frame_sink.h"
#include "device/serial_port.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;
class QMessageBox;

namespace quillet {

class ArchiveHookup final : public QObject, public FrameSink {
    Q_OBJECT
public:
    // `file` empty: the default archive. `window` parents the message.
    // `now` is the clock a download's quiet is judged by (tests pass their
    // own); the port's reader thread reads it too.
    using QuietClock = std::function<std::chrono::steady_clock::time_point()>;
    ArchiveHookup(std::filesystem::path file, QWidget* window, QuietClock now = std::chrono::steady_clock::now);
    ~ArchiveHookup() override;  // Closing(), then commits what waits

    void Connected(const ConnectOutcome& outcome);
    void ReadStarted();
    void LinkLost();
    void Closing();

    void FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) override;

    // Adds the subject's details entered in the archive window to `record`,
    // when the archive holds it; the record stays as it is otherwise (and
    // its report prints them empty). Reads the archive file directly.
    void FillDetails(Record& record) const;

    archive::ArchiveWriter& Writer() { return *m_writer; }
    // The message shown for a failure, once; null before any (or once closed).
    QMessageBox* FailureMessage() const;
    int FailuresShown() const { return m_failuresShown; }

signals:
    // New records were committed to the archive (on the user-interface thread).
    void Committed();

private:
    void EndRunning(archive::DownloadEnd ifBusy);
    void ShowFailure(const archive::ArchiveStatus& status);

    QWidget* m_window;
    std::filesystem::path m_file;
    QuietClock m_now;
    std::u16string m_port, m_instrument;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<std::chrono::steady_clock::rep> m_lastFrame{0};  // 0: none since the start
    QPointer<QMessageBox> m_message;
    int m_failuresShown = 0;
    std::unique_ptr<archive::ArchiveWriter> m_writer;  // last: stops before the rest goes
};

}  // namespace quillet
