/*
 * Turns connection events and received frames into downloads for the archive writer, and shows
 * what the writer reports on a status line, in message boxes and in a receipt window. Incoming
 * frames go to the writer and stamp m_lastFrame; a timer compares that stamp with the clock and
 * ends a download that has gone quiet. m_running pairs a BeginDownload with one EndDownload,
 * whichever event ends it first. Waiting frames, receipts and taken-in side files come back
 * through queued calls that store them in members, and Relabel builds the line afresh from those.
 */
#include "app/main_window/archive_hookup.h"

#include "app/common/focus_frame.h"
#include "app/common/link_label.h"
#include "app/common/mnemonics.h"

#include "app/common/accessible_names.h"
#include "app/common/text_colours.h"
#include "app/common/ui_text.h"
#include "app/printing/qt_printer_chooser.h"
#include "archive/archived_record.h"
#include "archive/record_page_source.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A download that sent nothing for this long had ended by itself (the
// command-line tool waits as long before it calls a download complete).
constexpr auto kQuiet = std::chrono::seconds(1);
// The instrument's first record may take this long to come.
constexpr auto kFirstWait = std::chrono::seconds(5);
// The archive line's colour while records wait (the status label's failure red).
const QColor kWaitingColour = kAlertTextColour;
// How long a closing window waits for a busy archive before the records that
// still wait are set aside for the next open.
constexpr auto kCloseWait = std::chrono::seconds(5);

// Reads one character per byte (Latin-1), so it suits plain ASCII texts such as ids and heads, not
// UTF-8.
QString Ascii(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ArchiveHookup::ArchiveHookup(std::filesystem::path file, QWidget* window, QuietClock now,
                             std::optional<std::chrono::milliseconds> busyTimeout)
    : QObject(window), m_window(window), m_now(std::move(now)) {
    // The path is settled and copied to m_file here because `file` itself is moved into the writer
    // below; File() and FillDetails use the copy.
    if (file.empty()) file = archive::DefaultArchivePath();
    m_file = file;
    m_line = new LinkLabel(window);
    m_line->setObjectName(QStringLiteral("archiveLine"));
    m_line->setAccessibleName(UiText(u"AR_RECEIPT_TITLE"));
    m_line->setTextFormat(Qt::RichText);
    m_line->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_line->hide();
    connect(m_line, &QLabel::linkActivated, this, [this] { ShowReceipt(); });
    archive::WriterOptions options;
    if (busyTimeout) options.busyTimeout = *busyTimeout;
    // The report is captured by value: the lambda runs later from the event loop, when the
    // reference may no longer hold. With `this` as the context object, Qt drops calls still queued
    // when the hookup is destroyed. The callbacks below follow the same pattern.
    options.onWaiting = [this](const archive::WriterWaiting& waiting) {
        QMetaObject::invokeMethod(
            this,
            [this, waiting] {
                m_waiting = waiting;
                Relabel();
            },
            Qt::QueuedConnection);
    };
    options.onReceipt = [this](const archive::DownloadReceipt& receipt) {
        QMetaObject::invokeMethod(
            this,
            [this, receipt] {
                // Stored and shown before the signal, so a slot that calls Receipt() or reads the
                // line finds the new receipt.
                m_receipt = receipt;
                Relabel();
                emit ReceiptArrived();
            },
            Qt::QueuedConnection);
    };
    options.onTakenIn = [this](const archive::SideFileTakeIn& takenIn) {
        QMetaObject::invokeMethod(
            this,
            [this, takenIn] {
                // This box is separate from m_message: it neither replaces an open failure message
                // nor counts in FailuresShown().
                if (!takenIn.problem.empty()) {  // left where it is: said, not retried
                    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillet"),
                                                QString::fromStdString("\"" + takenIn.file.string() + "\": " +
                                                                       takenIn.problem),
                                                QMessageBox::Ok, m_window);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                    return;
                }
                // Adds up over side files: one with 5 frames and one with 7 make the line say 12.
                m_takenIn += takenIn.frames;
                Relabel();
            },
            Qt::QueuedConnection);
    };
    options.onFailure = [this](const archive::ArchiveStatus& status) {
        QMetaObject::invokeMethod(this, [this, status] { ShowFailure(status); }, Qt::QueuedConnection);
    };
    options.onCommitted = [this](std::int64_t) {
        QMetaObject::invokeMethod(this, [this] { emit Committed(); }, Qt::QueuedConnection);
    };
    m_writer = std::make_unique<archive::ArchiveWriter>(std::move(file), std::move(options));
    auto* quiet = new QTimer(this);
    connect(quiet, &QTimer::timeout, this, &ArchiveHookup::CheckQuiet);
    // With a check each 250 ms, a download is found complete roughly 1 to 1.25 s after its last
    // frame.
    quiet->start(250);
}

ArchiveHookup::~ArchiveHookup() {
    // The running download must get its end before the writer closes, since EndRunning still calls
    // into the writer.
    Closing();
    // Commits what waits; records a busy archive still holds back after a
    // few seconds go to a side file (a closing window does not hang for the
    // writer's full minute). Its callbacks end before this object does.
    m_writer->Close(kCloseWait);
    m_writer.reset();
}

void ArchiveHookup::Connected(const ConnectOutcome& outcome) {
    // Ends the old download first; the port and instrument set below are for the next ReadStarted,
    // which hands them to BeginDownload.
    EndRunning(archive::DownloadEnd::CutOff);
    m_instrument = outcome.deviceId;
    // Cleared first, so that an outcome without a port does not keep the name of the earlier one.
    // With number 3 and device /dev/ttyUSB0 the text becomes "COM3 /dev/ttyUSB0".
    m_port.clear();
    if (outcome.port) {
        const std::string port = "COM" + std::to_string(outcome.port->number) + " " + outcome.port->device;
        m_port.assign(port.begin(), port.end());
    }
}

void ArchiveHookup::ReadStarted() {
    // Must come before the resets below: EndRunning judges the old download by m_lastFrame and
    // m_started, and with these already reset it would be measured against the first-record wait
    // of the new one. After a Connect that ended the download this does nothing.
    EndRunning(archive::DownloadEnd::CutOff);
    m_lastFrame.store(0);
    m_started = m_now();
    m_running = true;
    m_writer->BeginDownload(m_port, m_instrument);
}

// Unlike EndRunning, this does not ask whether frames are still coming: a download running when
// the link goes is recorded as LinkLost even if it was quiet. One that the timer has already
// completed stays complete.
void ArchiveHookup::LinkLost() {
    if (!m_running) return;
    m_running = false;
    m_writer->EndDownload(archive::DownloadEnd::LinkLost);
}

// May be called repeatedly: after the first call m_running is false, so the destructor's own call
// does nothing more.
void ArchiveHookup::Closing() { EndRunning(archive::DownloadEnd::ProgramClosed); }

bool ArchiveHookup::StillSending() const {
    // Loaded once, so that the test for zero and the subtraction use the same value while the
    // reader thread may be storing a new one.
    const Clock::rep last = m_lastFrame.load();
    const Clock::time_point now = m_now();
    // Both limits are exclusive. Last frame at 10.0 s: at 10.9 s it is still sending, at 11.0 s no
    // longer. Without a frame, a Read started at 10.0 s counts as sending until just before 15.0
    // s.
    return last != 0 ? now - Clock::time_point(Clock::duration(last)) < kQuiet : now - m_started < kFirstWait;
}

// `ifBusy` is the reason recorded when frames were still coming, or the first was still awaited
// within its five seconds; otherwise the download counts as Complete, even one that sent nothing.
void ArchiveHookup::EndRunning(archive::DownloadEnd ifBusy) {
    if (!m_running) return;
    m_running = false;
    m_writer->EndDownload(StillSending() ? ifBusy : archive::DownloadEnd::Complete);
}

void ArchiveHookup::CheckQuiet() {
    // Only a download that sent something ends by itself: one waiting for
    // its first record is left to the next Read, Connect or the closing.
    if (m_running && m_lastFrame.load() != 0 && !StillSending()) EndRunning(archive::DownloadEnd::Complete);
}

void ArchiveHookup::FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    // Handed over before the stamp is stored, so once the user-interface thread sees a nonzero
    // m_lastFrame, the writer has already been given a frame.
    m_writer->FrameReceived(frame);
    m_lastFrame.store(m_now().time_since_epoch().count());
}

void ArchiveHookup::FillDetails(Record& record) const {
    std::error_code ec;
    // The error_code overload reports trouble as "not there" instead of throwing, and the check
    // comes before the archive is opened.
    if (m_file.empty() || !std::filesystem::exists(m_file, ec)) return;
    archive::ArchiveStatus status;
    auto source = archive::OpenLocalPageSource(m_file, archive::OpenMode::ReadOnly, status);
    std::optional<archive::ArchivedRecord> found;
    if (source && archive::FindArchived(*source, record, found).Ok() && found)
        archive::ApplyDetails(record, found->details);
}

// Becomes null by itself: the box deletes itself on closing and the QPointer notices.
QMessageBox* ArchiveHookup::FailureMessage() const { return m_message.data(); }

void ArchiveHookup::ShowFailure(const archive::ArchiveStatus& status) {
    // Counts a failure even when it only replaces the text of the open message.
    ++m_failuresShown;
    const QString text = UiText(u"AR_FAILED").arg(QString::fromStdString(status.message));
    if (m_message) {  // one message at a time: the latest failure
        m_message->setText(text);
        return;
    }
    // Not modal for the program: the download and the list go on behind it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillet"), text, QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_message = box;
    box->open();
}

void ArchiveHookup::Relabel() {
    QString text, tip;
    // Starts from the parent's palette, not the line's own, so the waiting colour of an earlier
    // call is gone once nothing waits.
    QPalette palette = m_line->parentWidget() ? m_line->parentWidget()->palette() : m_line->palette();
    // Waiting frames come before a receipt, and a receipt before the taken-in count; with none of
    // them the text stays empty and the line is hidden.
    if (m_waiting.frames > 0) {
        text = UiPlural(m_waiting.why == archive::ArchiveError::Busy ? u"AR_BUSY" : u"AR_FAILING",
                        static_cast<std::int64_t>(m_waiting.frames))
                   .arg(m_waiting.frames)
                   .toHtmlEscaped();
        palette.setColor(QPalette::WindowText, kWaitingColour);
    } else if (m_receipt) {
        // The tree head's short form (an archive older than the log: the
        // chain's head), "@N:" or "#N:" and the 16 digits a person compares
        // by eye.
        const std::string head = archive::HeadText(m_receipt->head);
        // The link first, so that it is there however long the rest.
        const std::string shown = m_receipt->treeHead ? archive::TreeHeadShortText(*m_receipt->treeHead)
                                                      : head.substr(0, head.find(':') + 17);
        // The label shows rich text, so the inserted texts are escaped. Without a tree head,
        // `shown` is the head up to its colon plus 16 digits: for "#40:" the colon is at index 3
        // and 20 characters are kept.
        text = QStringLiteral("<a href=\"receipt\">%1</a>: %2")
                   .arg(UiText(u"AR_RECEIPT_LINK").arg(Ascii(shown)).toHtmlEscaped(),
                        ReceiptSentence().toHtmlEscaped());
        tip = ReceiptSentence(0);
    } else if (m_takenIn > 0) {
        text = UiPlural(u"AR_TAKEN_IN", m_takenIn).arg(m_takenIn).toHtmlEscaped();
    }
    m_line->setPalette(palette);
    m_line->setText(text);
    NameStatusLine(m_line, UiText(u"AR_RECEIPT_TITLE"));
    m_line->setToolTip(tip);
    m_line->setVisible(!text.isEmpty());
}

namespace {

// "000010-000012", or "000020" for a range of one number.
QString RangeText(const ledger::NumberRange& g) {
    return ToQString(archive::RecordNumberText(g.first)) +
           (g.last != g.first ? QStringLiteral("-") + ToQString(archive::RecordNumberText(g.last)) : QString());
}

}  // namespace

QString ArchiveHookup::ReceiptSentence(std::size_t ranges) const {
    if (!m_receipt) return {};
    const archive::DownloadReceipt& r = *m_receipt;
    const QString received = UiPlural(u"AR_SAID_RECEIVED", r.received).arg(r.received);
    const QString added = UiPlural(u"AR_SAID_NEW", r.added).arg(r.added);
    if (r.newGaps.empty()) return UiText(u"AR_SAID").arg(received, added);
    std::int64_t missing = 0;
    QStringList shown;
    for (const ledger::NumberRange& g : r.newGaps) {
        // Both ends belong to the range, hence the + 1. Gaps 10-12, 20, 31-32 and 40 with `ranges`
        // 3 give 7 missing, though the text lists the first three ranges and then "…": the count
        // covers the unlisted ones too.
        missing += g.last - g.first + 1;
        if (ranges == 0 || static_cast<std::size_t>(shown.size()) < ranges) shown << RangeText(g);
    }
    if (ranges != 0 && r.newGaps.size() > ranges) shown << QString(QChar(0x2026));
    const QString gaps = UiPlural(u"AR_SAID_GAPS", missing).arg(missing).arg(shown.join(QStringLiteral(", ")));
    return UiText(u"AR_SAID_WITH_GAPS").arg(received, added, gaps);
}

std::vector<std::u16string> ArchiveHookup::ReceiptLines() const {
    std::vector<std::u16string> lines;
    if (!m_receipt) return lines;
    const archive::DownloadReceipt& r = *m_receipt;
    auto add = [&](const QString& line) { lines.push_back(line.toStdU16String()); };
    // Instrument and time go in through one arg call, so a percent sign in the instrument's text
    // is not taken for a place marker.
    add(UiText(u"AR_RECEIPT_DOWNLOAD").arg(r.downloadId).arg(ToQString(r.instrument), Ascii(r.endedAt)));
    add(UiText(u"AR_RECEIPT_COUNTS").arg(r.received).arg(r.added));
    // Left out unless both ends of the number range are known.
    if (r.firstNumber && r.lastNumber)
        add(UiText(u"AR_RECEIPT_NUMBERS")
                .arg(ToQString(archive::RecordNumberText(*r.firstNumber)), ToQString(archive::RecordNumberText(*r.lastNumber))));
    if (!r.newGaps.empty()) {
        QStringList gaps;
        for (const ledger::NumberRange& g : r.newGaps) gaps << RangeText(g);
        add(UiText(u"AR_RECEIPT_GAPS").arg(gaps.join(QStringLiteral(", "))));
    }
    add(UiText(u"AR_RECEIPT_ARCHIVE").arg(Ascii(archive::ArchiveIdText(r.archiveId))));
    add(UiText(u"AR_RECEIPT_HEAD").arg(Ascii(archive::HeadText(r.head))));
    if (r.treeHead) {
        // The archive line above names the archive: the head is its size and root.
        const std::string tree = archive::TreeHeadText(*r.treeHead);
        add(UiText(u"AR_RECEIPT_TREE").arg(Ascii(tree.substr(0, tree.find('/')))));
        add(UiText(u"AR_RECEIPT_SHORT").arg(Ascii(archive::TreeHeadShortText(*r.treeHead))));
    }
    return lines;
}

QDialog* ArchiveHookup::ShowReceipt() {
    if (!m_receipt) return nullptr;
    // One receipt window at a time. Closing it deletes the dialog and clears the QPointer, so the
    // next call builds a new one.
    if (m_receiptDialog) {
        m_receiptDialog->raise();
        m_receiptDialog->activateWindow();
        return m_receiptDialog;
    }
    // A window of its own, not modal: the main window goes on downloading.
    auto* dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("receiptWindow"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(UiText(u"AR_RECEIPT_TITLE"));
    dialog->setAccessibleName(UiText(u"AR_RECEIPT_TITLE"));
    auto* layout = new QVBoxLayout(dialog);
    auto* said = new QLabel(ReceiptSentence(0), dialog);
    said->setObjectName(QStringLiteral("receiptSentence"));
    said->setWordWrap(true);
    said->setTextFormat(Qt::PlainText);
    layout->addWidget(said);
    // Every line whole, however many gaps: scrolled rather than cut, and
    // selectable, so a person can copy the head.
    QStringList shown;
    for (const std::u16string& line : ReceiptLines()) shown << ToQString(line);
    auto* body = new QPlainTextEdit(shown.join(QLatin1Char('\n')), dialog);
    body->setObjectName(QStringLiteral("receiptText"));
    body->setAccessibleName(UiText(u"AR_RECEIPT_TITLE"));
    body->setReadOnly(true);
    body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont fixed = body->font();
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFamily(QStringLiteral("monospace"));
    body->setFont(fixed);
    // As large as its lines, within the screen.
    const QFontMetrics metrics(fixed);
    int widest = 0;
    for (const QString& line : shown) widest = std::max(widest, metrics.horizontalAdvance(line));
    const QRect screen = m_window && m_window->screen() ? m_window->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // On a 1024 by 768 area the minimum is capped at 768 by 384. Eight lines of 16 pixels ask for
    // (8 + 2) * 16 = 160 and fit; thirty would ask for 512, get 384 and scroll.
    body->setMinimumSize(std::min(widest + 4 * metrics.averageCharWidth(), screen.width() * 3 / 4),
                         std::min(static_cast<int>(shown.size() + 2) * metrics.lineSpacing(), screen.height() / 2));
    layout->addWidget(body, 1);
    auto* buttons = new QDialogButtonBox(dialog);
    // ActionRole triggers neither accepted nor rejected, so the window stays open after printing.
    QPushButton* print = buttons->addButton(UiText(u"AR_PRINT"), QDialogButtonBox::ActionRole);
    print->setObjectName(QStringLiteral("receiptPrint"));
    print->setAccessibleName(TitleText(u"AR_PRINT"));
    QPushButton* close = buttons->addButton(UiText(u"AR_RECEIPT_CLOSE"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("receiptClose"));
    close->setAccessibleName(UiText(u"AR_RECEIPT_CLOSE"));
    connect(print, &QPushButton::clicked, this, &ArchiveHookup::PrintReceipt);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    AssignMnemonics(dialog);
    FrameKeyboardFocus(dialog);
    m_receiptDialog = dialog;
    dialog->show();
    return dialog;
}

void ArchiveHookup::PrintReceipt() {
    // Taken before the printer dialog opens, so a receipt arriving meanwhile does not change what
    // is printed.
    const std::vector<std::u16string> lines = ReceiptLines();
    std::string error;
    QWidget* over = m_receiptDialog ? static_cast<QWidget*>(m_receiptDialog.data()) : m_window;
    // Only Failed brings a message; other outcomes end quietly.
    if (PrintReceiptWithDialog(over, UiText(u"AR_RECEIPT_TITLE").toStdU16String(), lines, &error) ==
        PrintOutcome::Failed)
        QMessageBox::warning(over, QStringLiteral("Quillet"), QString::fromStdString(error));
}

}  // namespace quillet
