/*
 * Downloads an instrument's records over a serial port, prints them as a tab-separated table and,
 * as asked, archives them and saves a workbook or a PDF. The archive writer is handed to the
 * download as its frame sink, so records go to it while they arrive; the table and the files are
 * made afterwards from the returned list. The table goes to `out` and everything said about the
 * run to `err`. The writer is told of the start, then of the end, and is then waited for; only
 * when that fails is it closed here to set records aside.
 */
#include "cli/download_command.h"

#include "archive/archive_writer.h"
#include "cli/console.h"
#include "device/record_cells.h"
#include "fileio/output_target.h"
#include "export/list_export.h"
#include "export/record_list_source.h"
#include "lang/language.h"
#include "lang/profile.h"

#include <chrono>
#include <mutex>

namespace quillet::cli {
namespace {

// The 14 column titles of the record list, in the language in force.
std::vector<std::u16string> ColumnTitles() {
    // In the order of kListColumns, which is also the order FormatRecordTable writes the cells in.
    std::vector<std::u16string> titles;
    for (const ListColumn& column : kListColumns) titles.push_back(LookupText(column.titleKey));
    return titles;
}

// What the archive writer has to say while the command runs, on standard
// error: records taken in from a side file, and, at most once a second,
// records waiting for a busy archive.
class ArchiveNotes {
public:
    explicit ArchiveNotes(std::ostream& err) : m_err(err) {}

    archive::WriterOptions Options() {
        archive::WriterOptions o;
        o.onWaiting = [this](const archive::WriterWaiting& w) { Waiting(w); };
        o.onTakenIn = [this](const archive::SideFileTakeIn& t) {
            // The writer works on a thread of its own, so the lock keeps one notice from running
            // into another and guards the fields Waiting uses.
            std::lock_guard lock(m_mutex);
            if (t.problem.empty())
                m_err << "quillet-cli: " << t.frames << " record(s) set aside earlier in \"" << t.file.string()
                      << "\" were taken into the archive, " << t.added << " of them new\n";
            else
                m_err << "quillet-cli: the side file \"" << t.file.string() << "\" was left as it is: " << t.problem
                      << "\n";
        };
        return o;
    }
    // Nothing more once the command sums up.
    void Quiet() {
        // Takes the same lock as Waiting, so a waiting notice already begun is finished before
        // this returns and none follows.
        std::lock_guard lock(m_mutex);
        m_quiet = true;
    }

private:
    void Waiting(const archive::WriterWaiting& w) {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (m_quiet) return;
        if (w.frames == 0) {
            // Said only if waiting was announced before. Clearing m_said also lets the next wait
            // be announced at once, without the one-second limit.
            if (m_said) m_err << "quillet-cli: the archive takes records again; none is waiting\n";
            m_said = false;
            m_frames = 0;
            return;
        }
        // Repeats only a changed count, and not within a second of the last line. If 5 waiting was
        // printed, 7 after 0.4 seconds is dropped, and since m_frames is still 5, 7 after 1.2
        // seconds is printed.
        if (m_said && (w.frames == m_frames || now - m_last < std::chrono::seconds(1))) return;
        m_last = now;
        m_said = true;
        m_frames = w.frames;
        m_err << "quillet-cli: archive " << (w.why == archive::ArchiveError::Busy ? "busy" : "failing") << ": "
              << w.frames << " records waiting\n";
    }

    std::ostream& m_err;
    std::mutex m_mutex;
    bool m_quiet = false, m_said = false;
    std::int64_t m_frames = 0;
    std::chrono::steady_clock::time_point m_last{};
};

// Waits for everything handed to the writer to be archived: until it is, a
// failure other than Busy, the writer's bound for Busy, or a request to end
// the program (Ctrl+C, SIGTERM: console.h).
archive::ArchiveStatus WaitForArchive(archive::ArchiveWriter& writer) {
    using namespace std::chrono;
    // Taken from default options, which is also what the writer has, since ArchiveNotes sets only
    // the two callbacks. The steady clock keeps a change of the system time from moving the
    // deadline.
    const auto deadline = steady_clock::now() + archive::WriterOptions{}.giveUpAfter;
    for (;;) {
        // Short slices let a request to end the program be noticed between them; one long flush
        // would hold it up until the deadline.
        const archive::ArchiveStatus status = writer.Flush(milliseconds(250));
        if (status.Ok() || status.error != archive::ArchiveError::Busy) return status;
        // Returns the last Busy status, so the caller sees a failure and goes on to have the
        // waiting records set aside.
        if (TerminationRequested() || steady_clock::now() >= deadline) return status;
    }
}

}  // namespace

// Builds the receipt from what is there: the number range needs both ends, and the gap and tree
// head parts are left out when there are none. Each line it gives ends in a newline.
std::string ReceiptText(const archive::DownloadReceipt& r) {
    std::string text = "quillet-cli: receipt: download " + std::to_string(r.downloadId) + " of " +
                       ToUtf8(r.instrument) + ", " + std::to_string(r.received) + " record(s) received, " +
                       std::to_string(r.added) + " new";
    if (r.firstNumber && r.lastNumber)
        text += ", record numbers " + ToUtf8(archive::RecordNumberText(*r.firstNumber)) + " to " +
                ToUtf8(archive::RecordNumberText(*r.lastNumber));
    if (!r.newGaps.empty()) {
        text += ", new gaps";
        for (std::size_t i = 0; i < r.newGaps.size(); ++i) {
            const ledger::NumberRange& g = r.newGaps[i];
            text += (i ? ", " : " ") + ToUtf8(archive::RecordNumberText(g.first));
            // A gap of a single number is written once, without a dash: the ranges 12 to 15 and 20
            // to 20 read as 12-15, 20.
            if (g.last != g.first) text += "-" + ToUtf8(archive::RecordNumberText(g.last));
        }
    }
    text += "\nquillet-cli: receipt: archive " + archive::ArchiveIdText(r.archiveId) + ", head " +
            archive::HeadText(r.head) + "\n";
    if (r.treeHead)
        text += "quillet-cli: receipt: tree head " + archive::TreeHeadText(*r.treeHead) + " " + r.treeHead->at +
                "\nquillet-cli: receipt: short " + archive::TreeHeadShortText(*r.treeHead) + "\n";
    return text;
}

int RunPortsCommand(const CliOptions& options, std::ostream& out) {
    for (const PortCandidate& port : CandidatePorts(options.ports))
        out << "COM" << port.number << ' ' << port.device << '\n';
    return kExitSuccess;
}

DownloadResult RunDownload(const CliOptions& options, DownloadTimings timings, FrameSink* frames,
                           const std::function<void(const ConnectOutcome&)>& onConnected) {
    // `frames` may be null, as it is when nothing is archived; the caller keeps ownership and must
    // keep the sink alive during the call.
    return DownloadRecords(CandidatePorts(options.ports), LookupTestModeTexts(), timings, frames, onConnected);
}

// Tabs stand between cells and not after the last, and every line ends in a newline. No records
// still give the line of titles, so the output is never empty; two records give three lines.
std::string FormatRecordTable(const std::vector<Record>& records) {
    std::u16string text;
    const std::vector<std::u16string> titles = ColumnTitles();
    for (std::size_t c = 0; c < titles.size(); ++c) {
        if (c) text += u'\t';
        text += titles[c];
    }
    text += u'\n';
    for (std::size_t row = 0; row < records.size(); ++row) {
        for (std::size_t c = 0; c < kListColumnCount; ++c) {
            if (c) text += u'\t';
            text += RecordCellText(records[row], row, static_cast<int>(c));
        }
        text += u'\n';
    }
    return ToUtf8(text);
}

// One line for each port tried; with no attempts the text is empty, and the caller prints a hint
// instead.
std::string DescribeAttempts(const ConnectOutcome& outcome) {
    std::string text;
    for (const PortAttempt& a : outcome.attempts) {
        text += "COM" + std::to_string(a.port.number) + " " + a.port.device + ": " + DescribePortFailure(a.failure);
        if (!a.detail.empty()) text += " (" + a.detail + ")";
        text += "\n";
    }
    return text;
}

bool SaveRecordsWorkbook(const std::vector<Record>& records, const std::filesystem::path& file,
                         std::ostream& err) {
    const std::vector<std::u16string> titles = ColumnTitles();
    const ExportResult result = ExportListToWorkbook(RecordListSource(records, titles), file);
    if (!result.saved) {
        err << "quillet-cli: " << result.message << "\n";
        return false;
    }
    // Rows that did not fit are a warning and not a failure: the function still returns true, and
    // the exit status does not change.
    if (result.rowsLeftOut > 0)
        err << "quillet-cli: the workbook holds the first " << result.rowsWritten << " records; "
            << result.rowsLeftOut << " did not fit in the sheet and were left out\n";
    return true;
}

int RunDownloadCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                       DownloadTimings timings, const ReportWriter& pdfWriter) {
    // This and the check on standard output come before the instrument is contacted, so a command
    // that cannot be carried out is refused before any record is read.
    if (!options.pdfFile.empty() && !pdfWriter) {
        err << "quillet-cli: --pdf is not available in this build (it was built without Qt)\n";
        return kExitUsage;
    }
    // Standard output carries the table of records: a file written there too
    // would be mixed into it.
    for (const auto& [name, file] : {std::pair{"--xls", &options.xlsFile}, std::pair{"--pdf", &options.pdfFile}}) {
        const OutputTarget target = ClassifyOutput(*file);
        if (!file->empty() && target.kind == OutputKind::Descriptor && target.descriptor == 1) {
            err << "quillet-cli: " << name << " cannot be standard output here: the download prints its table "
                << "there; name a file\n";
            return kExitUsage;
        }
    }
    // The writer opens the file on its own thread, and only once a record
    // or the download's start arrives.
    std::unique_ptr<archive::ArchiveWriter> writer;
    ArchiveNotes notes(err);
    // With noArchive the writer stays null, and each later use of it is behind a test.
    if (!options.noArchive) writer = std::make_unique<archive::ArchiveWriter>(ArchivePathFor(options), notes.Options());
    const DownloadResult result = RunDownload(options, timings, writer.get(), [&](const ConnectOutcome& c) {
        if (!writer) return;
        const std::string port = "COM" + std::to_string(c.port ? c.port->number : 0) + " " +
                                 (c.port ? c.port->device : std::string());
        writer->BeginDownload(FromUtf8(port), c.deviceId);
    });
    // Returns before anything is written to `out`, so without an instrument there is not even a
    // line of titles.
    if (!result.connect.connected) {
        err << "quillet-cli: no instrument answered\n" << DescribeAttempts(result.connect);
        if (result.connect.attempts.empty()) err << "no serial ports to probe (try --port DEVICE)\n";
        return kExitNoInstrument;
    }
    err << "quillet-cli: instrument " << ToUtf8(result.connect.deviceId) << " on COM"
        << result.connect.port->number << " " << result.connect.port->device << "\n";
    // Neither problem returns here: whatever came is printed, archived and saved first, and the
    // exit status tells of the cut at the end.
    if (!result.requestSent) err << "quillet-cli: the read command could not be sent\n";
    if (result.linkLost) err << "quillet-cli: the instrument went away during the download\n";
    out << FormatRecordTable(result.records);
    // Flushed before the wait for the archive, which can be long, so that a reader of the table
    // has it by then.
    out.flush();
    int status = kExitSuccess;
    if (writer) {
        writer->EndDownload(result.linkLost ? archive::DownloadEnd::LinkLost : archive::DownloadEnd::Complete);
        const archive::ArchiveStatus archived = WaitForArchive(*writer);
        // From here on the outcome is summed up, and a late waiting notice would land among these
        // lines.
        notes.Quiet();
        err << "quillet-cli: " << result.records.size() << " record(s), " << writer->Counts().added
            << " new in the archive\n";
        if (archived.Ok()) {
            if (const auto receipt = writer->LastReceipt()) err << ReceiptText(*receipt);
        } else {
            err << "quillet-cli: " << archived.message << "\n";
            // Zero, because WaitForArchive has used up the time already. What the writer still
            // holds is either set aside or lost, and the two counts are reported apart.
            const archive::WriterClose closed = writer->Close(std::chrono::milliseconds(0));
            if (closed.setAside > 0)
                err << "quillet-cli: " << closed.setAside << " record(s) not archived yet were set aside in \""
                    << closed.sideFile.string() << "\"; the next download or window on this archive takes them in\n";
            if (closed.lost > 0)
                err << "quillet-cli: " << closed.lost << " record(s) could not be archived nor set aside ("
                    << closed.sideFileStatus.message << "); the instrument still holds them\n";
            // Set even if every waiting record was set aside, since the archive does not hold them
            // yet.
            status = kExitArchive;
        }
    } else {
        err << "quillet-cli: " << result.records.size() << " record(s)\n";
    }

    // Records that came before a cut are still printed and saved, but the
    // download is not reported as a success.
    if (status == kExitSuccess && (result.linkLost || !result.requestSent)) status = kExitCutOff;

    // An archive that could not be written outranks a file that could not
    // be, and that outranks a cut (it says more about what to do next).
    auto fail = [&](int why) {
        // A failed workbook turns a cut into kExitOutputFailed, but leaves kExitArchive standing.
        // Both files are tried whatever happens to the first.
        if (status != kExitArchive) status = why;
    };
    if (!options.xlsFile.empty() && !SaveRecordsWorkbook(result.records, options.xlsFile, err))
        fail(kExitOutputFailed);
    if (!options.pdfFile.empty()) {
        std::string error;
        // Records are counted from 1 here: of 3 records, record 3 is read at index 2 and record 4
        // is refused.
        if (options.record > result.records.size()) {
            err << "quillet-cli: there is no record " << options.record << " to print; "
                << result.records.size() << " came\n";
            fail(kExitOutputFailed);
        } else if (!pdfWriter(result.records[options.record - 1], options.pdfFile, &error)) {
            err << "quillet-cli: " << error << "\n";
            fail(kExitOutputFailed);
        }
    }
    return status;
}

}  // namespace quillet::cli
