#include "app/main_window/archive_hookup.h"

#include "archive/record_page_source.h"

#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A download that sent nothing for this long had ended by itself (the
// command-line tool waits as long before it calls a download complete).
constexpr auto kQuiet = std::chrono::seconds(1);
// The instrument's first record may take this long to come.
constexpr auto kFirstWait = std::chrono::seconds(5);

}  // namespace

ArchiveHookup::ArchiveHookup(std::filesystem::path file, QWidget* window, QuietClock now)
    : QObject(window), m_window(window), m_now(std::move(now)) {
    if (file.empty()) file = archive::DefaultArchivePath();
    m_file = file;
    archive::WriterOptions options;
    options.onFailure = [this](const archive::ArchiveStatus& status) {
        QMetaObject::invokeMethod(this, [this, status] { ShowFailure(status); }, Qt::QueuedConnection);
    };
    options.onCommitted = [this](std::int64_t) {
        QMetaObject::invokeMethod(this, [this] { emit Committed(); }, Qt::QueuedConnection);
    };
    m_writer = std::make_unique<archive::ArchiveWriter>(std::move(file), std::move(options));
}

ArchiveHookup::~ArchiveHookup() {
    Closing();
    m_writer.reset();  // commits what waits; its callbacks end before this object does
}

void ArchiveHookup::Connected(const ConnectOutcome& outcome) {
    EndRunning(archive::DownloadEnd::CutOff);
    m_instrument = outcome.deviceId;
    m_port.clear();
    if (outcome.port) {
        const std::string port = "COM" + std::to_string(outcome.port->number) + " " + outcome.port->device;
        m_port.assign(port.begin(), port.end());
    }
}

void ArchiveHookup::ReadStarted() {
    EndRunning(archive::DownloadEnd::CutOff);
    m_lastFrame.store(0);
    m_started = m_now();
    m_running = true;
    m_writer->BeginDownload(m_port, m_instrument);
}

void ArchiveHookup::LinkLost() {
    if (!m_running) return;
    m_running = false;
    m_writer->EndDownload(archive::DownloadEnd::LinkLost);
}

void ArchiveHookup::Closing() { EndRunning(archive::DownloadEnd::ProgramClosed); }

void ArchiveHookup::EndRunning(archive::DownloadEnd ifBusy) {
    if (!m_running) return;
    m_running = false;
    const Clock::rep last = m_lastFrame.load();
    const Clock::time_point now = m_now();
    const bool busy = last != 0 ? now - Clock::time_point(Clock::duration(last)) < kQuiet
                                : now - m_started < kFirstWait;
    m_writer->EndDownload(busy ? ifBusy : archive::DownloadEnd::Complete);
}

void ArchiveHookup::FrameReceived(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    m_writer->FrameReceived(frame);
    m_lastFrame.store(m_now().time_since_epoch().count());
}

void ArchiveHookup::FillDetails(Record& record) const {
    std::error_code ec;
    if (m_file.empty() || !std::filesystem::exists(m_file, ec)) return;
    archive::ArchiveStatus status;
    auto source = archive::OpenLocalPageSource(m_file, archive::OpenMode::ReadOnly, status);
    std::optional<archive::ArchivedRecord> found;
    if (source && archive::FindArchived(*source, record, found).Ok() && found)
        archive::ApplyDetails(record, found->details);
}

QMessageBox* ArchiveHookup::FailureMessage() const { return m_message.data(); }

void ArchiveHookup::ShowFailure(const archive::ArchiveStatus& status) {
    if (m_failuresShown++ > 0) return;
    // Not modal for the program: the download and the list go on behind it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillet"),
                                QString::fromStdString(status.message) +
                                    QStringLiteral("\n\nThe records stay in the list; they are not archived."),
                                QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_message = box;
    box->open();
}

}  // namespace quillet
