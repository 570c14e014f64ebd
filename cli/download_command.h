// download_command.h - the two commands of quillet-cli, apart from main() so
// that tests and later options (export, printing) can reuse them.
#pragma once

#include "archive/heads.h"
#include "cli/cli_options.h"
#include "cli/exit_status.h"
#include "device/download.h"
#include "device/record.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

// Prints one record as the report to a PDF file; false with a sentence for
// the user in *error when it cannot. The PDF needs the Qt surface, so main()
// hands it in and the core stays free of Qt.
using ReportWriter =
    std::function<bool(const Record& record, const std::filesystem::path& file, std::string* error)>;

// `quillet-cli ports`: one "COM<n> <device>" line per candidate.
int RunPortsCommand(const CliOptions& options, std::ostream& out);

// The download itself: connects, asks, collects (device/download.h), with the
// test-mode texts of the language in force; `frames` and `onConnected` as
// DownloadRecords takes them (the archive writer).
DownloadResult RunDownload(const CliOptions& options, DownloadTimings timings = {}, FrameSink* frames = nullptr,
                           const std::function<void(const ConnectOutcome&)>& onConnected = {});

// The header line and one line per record, tab-separated, UTF-8, each line
// ending in "\n". Titles are looked up in the language in force.
std::string FormatRecordTable(const std::vector<Record>& records);

// Why each port failed, one line each, for standard error.
std::string DescribeAttempts(const ConnectOutcome& outcome);

// Saves the records as the workbook the window's Export makes (titles in the
// language in force). False, with the reason on `err`, when it cannot.
bool SaveRecordsWorkbook(const std::vector<Record>& records, const std::filesystem::path& file,
                         std::ostream& err);

// The receipt of a download as quillet-cli prints it on standard error: two
// lines starting "quillet-cli: receipt: ", with the download, the records
// received and new, the record numbers, the archive's id and its head.
std::string ReceiptText(const archive::DownloadReceipt& receipt);

// `quillet-cli download`: archives every record as it arrives (unless
// --no-archive), prints the table to `out`, problems to `err`, then writes
// the --xls workbook and the --pdf report (through `pdfWriter`); returns the
// exit status. The summary on `err` ends with the download's receipt. While
// the archive is busy it says how many records wait; when they cannot be
// archived (a failure that does not pass, a minute of Busy, or a request to
// end: console.h), they are set aside in a side file beside the archive,
// named on `err`, and the status is 5 (even if the rest worked). --pdf with
// an empty `pdfWriter` (a build without Qt) is a usage error, reported before
// any port is opened.
int RunDownloadCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                       DownloadTimings timings = {}, const ReportWriter& pdfWriter = {});

}  // namespace quillet::cli
