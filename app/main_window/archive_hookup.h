// archive_hookup.h - the main window's side of the archive: every frame the
// reader receives goes to the archive writer; the archive's state is shown
// on the window's archive line; a record about to be printed gets the
// subject's details kept there.
//
// The window calls Connected, ReadStarted, LinkLost and Closing at those
// moments; the hookup turns them into downloads in the archive. A download
// that has been quiet for a second (checked four times a second) is
// complete, and its receipt follows; one still sending when the next starts
// or the window closes was cut off by the Connect or Read, or by closing.
//
// When the archive cannot be written, the download goes on in memory as
// before and its frames wait in the writer, which tries again (nothing is
// dropped: archive_writer.h). Each download that suffers a failure shows it
// in a message that names the file and the reason; while one message is
// open, a later failure replaces its text instead of stacking another.
//
// The archive line (Line(), placed by the window under the list, as wide as
// the window) says, in the language in force:
//   - "Archive busy: N records waiting" (or that they wait on a failure)
//     while frames wait for the archive;
//   - otherwise, after a download ended in the archive, a link to its
//     receipt ("Receipt #N:" and the head's first 16 digits) and what the
//     receipt says, in words: "40 records received, 37 new; 3 record
//     numbers missing: 000010-000012" (the first ranges of the new gaps, the
//     whole list in the receipt and the tooltip). The link opens the
//     receipt's window: the records received and new, the record numbers,
//     every new gap, the archive id and the head #N:HEX, which it prints;
//   - otherwise, how many records set aside by an earlier run were taken in.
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
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLabel;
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
    // `busyTimeout`: how long one write waits for another program holding
    // the file before the line says the records wait (tests shorten it).
    ArchiveHookup(std::filesystem::path file, QWidget* window, QuietClock now = std::chrono::steady_clock::now,
                  std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt);
    // Closing(), then commits what waits; what a busy archive still holds
    // back after 5 s is set aside in a side file for the next open.
    ~ArchiveHookup() override;

    void Connected(const ConnectOutcome& outcome);
    void ReadStarted();
    void LinkLost();
    void Closing();
    // Ends the running download as complete once it has been quiet for a
    // second (the hookup's timer calls it; tests may too).
    void CheckQuiet();

    void FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) override;

    // Adds the subject's details entered in the archive window to `record`,
    // when the archive holds it; the record stays as it is otherwise (and
    // its report prints them empty). Reads the archive file directly.
    void FillDetails(Record& record) const;

    archive::ArchiveWriter& Writer() { return *m_writer; }
    // The archive file (the default one when none was given).
    const std::filesystem::path& File() const { return m_file; }
    // The message showing the latest failure; null before any (or once closed).
    QMessageBox* FailureMessage() const;
    // Failures reported: one for each download that suffered one.
    int FailuresShown() const { return m_failuresShown; }

    // The archive line; the window lays it out.
    QLabel* Line() const { return m_line; }
    // Shows the line again in the language in force.
    void Relabel();
    // The receipt of the last download that ended in the archive.
    const std::optional<archive::DownloadReceipt>& Receipt() const { return m_receipt; }
    // What the line says of it in words, in the language in force; the
    // first `ranges` ranges of the new gaps, then "…" (all of them with
    // ranges 0). Empty without a receipt.
    QString ReceiptSentence(std::size_t ranges = kGapRangesShown) const;
    static constexpr std::size_t kGapRangesShown = 3;
    // Its lines as the dialog shows and prints them, in the language in force.
    std::vector<std::u16string> ReceiptLines() const;
    // Opens (or raises) the receipt dialog; null when there is no receipt.
    QDialog* ShowReceipt();

signals:
    // New records were committed to the archive (on the user-interface thread).
    void Committed();
    // A download ended in the archive and its receipt is in (Receipt()).
    void ReceiptArrived();

private:
    void EndRunning(archive::DownloadEnd ifBusy);
    bool StillSending() const;
    void ShowFailure(const archive::ArchiveStatus& status);
    void PrintReceipt();

    QWidget* m_window;
    std::filesystem::path m_file;
    QuietClock m_now;
    std::u16string m_port, m_instrument;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_started;
    std::atomic<std::chrono::steady_clock::rep> m_lastFrame{0};  // 0: none since the start
    QPointer<QMessageBox> m_message;
    int m_failuresShown = 0;
    QLabel* m_line = nullptr;
    archive::WriterWaiting m_waiting;
    std::optional<archive::DownloadReceipt> m_receipt;
    std::int64_t m_takenIn = 0;
    QPointer<QDialog> m_receiptDialog;
    std::unique_ptr<archive::ArchiveWriter> m_writer;  // last: stops before the rest goes
};

}  // namespace quillet
