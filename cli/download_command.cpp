#include "cli/download_command.h"

#include "archive/archive_writer.h"
#include "cli/archive_command.h"
#include "device/record_cells.h"
#include "export/list_export.h"
#include "export/record_list_source.h"
#include "lang/language.h"
#include "lang/profile.h"

namespace quillet::cli {
namespace {

// The 14 column titles of the record list, in the language in force.
std::vector<std::u16string> ColumnTitles() {
    std::vector<std::u16string> titles;
    for (const ListColumn& column : kListColumns) titles.push_back(LookupText(column.titleKey));
    return titles;
}

}  // namespace

int RunPortsCommand(const CliOptions& options, std::ostream& out) {
    for (const PortCandidate& port : CandidatePorts(options.ports))
        out << "COM" << port.number << ' ' << port.device << '\n';
    return kExitSuccess;
}

DownloadResult RunDownload(const CliOptions& options, DownloadTimings timings, FrameSink* frames,
                           const std::function<void(const ConnectOutcome&)>& onConnected) {
    return DownloadRecords(CandidatePorts(options.ports), LookupTestModeTexts(), timings, frames, onConnected);
}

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
    if (result.rowsLeftOut > 0)
        err << "quillet-cli: the workbook holds the first " << result.rowsWritten << " records; "
            << result.rowsLeftOut << " did not fit in the sheet and were left out\n";
    return true;
}

int RunDownloadCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                       DownloadTimings timings, const ReportWriter& pdfWriter) {
    // The writer opens the file on its own thread, and only once a record
    // or the download's start arrives.
    std::unique_ptr<archive::ArchiveWriter> writer;
    if (!options.noArchive) writer = std::make_unique<archive::ArchiveWriter>(ArchivePathFor(options));
    const DownloadResult result = RunDownload(options, timings, writer.get(), [&](const ConnectOutcome& c) {
        if (!writer) return;
        const std::string port = "COM" + std::to_string(c.port ? c.port->number : 0) + " " +
                                 (c.port ? c.port->device : std::string());
        writer->BeginDownload(FromUtf8(port), c.deviceId);
    });
    if (!result.connect.connected) {
        err << "quillet-cli: no instrument answered\n" << DescribeAttempts(result.connect);
        if (result.connect.attempts.empty()) err << "no serial ports to probe (try --port DEVICE)\n";
        return kExitNoInstrument;
    }
    err << "quillet-cli: instrument " << ToUtf8(result.connect.deviceId) << " on COM"
        << result.connect.port->number << " " << result.connect.port->device << "\n";
    if (!result.requestSent) err << "quillet-cli: the read command could not be sent\n";
    if (result.linkLost) err << "quillet-cli: the instrument went away during the download\n";
    out << FormatRecordTable(result.records);
    out.flush();
    int status = kExitSuccess;
    if (writer) {
        writer->EndDownload(result.linkLost ? archive::DownloadEnd::LinkLost : archive::DownloadEnd::Complete);
        const archive::ArchiveStatus archived = writer->Flush();
        if (!archived.Ok()) err << "quillet-cli: " << archived.message << " The records were not all archived.\n";
        err << "quillet-cli: " << result.records.size() << " record(s), " << writer->Counts().added
            << " new in the archive\n";
        if (!archived.Ok()) status = kExitArchive;
    } else {
        err << "quillet-cli: " << result.records.size() << " record(s)\n";
    }

    // An archive that could not be written outranks a file that could not be.
    auto fail = [&](int why) {
        if (status != kExitArchive) status = why;
    };
    if (!options.xlsFile.empty() && !SaveRecordsWorkbook(result.records, options.xlsFile, err))
        fail(kExitOutputFailed);
    if (!options.pdfFile.empty()) {
        std::string error;
        if (options.record > result.records.size()) {
            err << "quillet-cli: there is no record " << options.record << " to print; "
                << result.records.size() << " came\n";
            fail(kExitOutputFailed);
        } else if (!pdfWriter) {
            err << "quillet-cli: this build cannot print to PDF\n";
            fail(kExitOutputFailed);
        } else if (!pdfWriter(result.records[options.record - 1], options.pdfFile, &error)) {
            err << "quillet-cli: " << error << "\n";
            fail(kExitOutputFailed);
        }
    }
    return status;
}

}  // namespace quillet::cli
