// download_command.h - the two commands of quillet-cli, apart from main() so
// that tests and later options (export, printing) can reuse them.
#pragma once

#include "cli/cli_options.h"
#include "device/download.h"
#include "device/record.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNoInstrument = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputFailed = 3;  // records came, but a file could not be made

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

// `quillet-cli download`: archives every record as it arrives (unless
// --no-archive), prints the table to `out`, problems to `err`, then writes
// the --xls workbook and the --pdf report (through `pdfWriter`); returns the
// exit status (5 when the archive could not be written, even if the rest
// worked: the records are then only in the table and the files).
int RunDownloadCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                       DownloadTimings timings = {}, const ReportWriter& pdfWriter = {});

}  // namespace quillet::cli
