#include "cli/download_command.h"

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

DownloadResult RunDownload(const CliOptions& options, DownloadTimings timings) {
    return DownloadRecords(CandidatePorts(options.ports), LookupTestModeTexts(), timings);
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
    if (!options.pdfFile.empty() && !pdfWriter) {
        err << "quillet-cli: --pdf is not available in this build (it was built without Qt)\n";
        return kExitUsage;
    }
    const DownloadResult result = RunDownload(options, timings);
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
    err << "quillet-cli: " << result.records.size() << " record(s)\n";

    // Records that came before a cut are still printed and saved, but the
    // download is not reported as a success. A file that could not be
    // written (3) says more about what to do next, so it wins.
    int status = (result.linkLost || !result.requestSent) ? kExitCutOff : kExitSuccess;
    if (!options.xlsFile.empty() && !SaveRecordsWorkbook(result.records, options.xlsFile, err))
        status = kExitOutputFailed;
    if (!options.pdfFile.empty()) {
        std::string error;
        if (options.record > result.records.size()) {
            err << "quillet-cli: there is no record " << options.record << " to print; "
                << result.records.size() << " came\n";
            status = kExitOutputFailed;
        } else if (!pdfWriter(result.records[options.record - 1], options.pdfFile, &error)) {
            err << "quillet-cli: " << error << "\n";
            status = kExitOutputFailed;
        }
    }
    return status;
}

}  // namespace quillet::cli
