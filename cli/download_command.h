// download_command.h - the two commands of quillet-cli, apart from main() so
// that tests and later options (export, printing) can reuse them.
#pragma once

#include "cli/cli_options.h"
#include "device/download.h"
#include "device/record.h"

#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNoInstrument = 1;
inline constexpr int kExitUsage = 2;

// `quillet-cli ports`: one "COM<n> <device>" line per candidate.
int RunPortsCommand(const CliOptions& options, std::ostream& out);

// The download itself: connects, asks, collects (device/download.h), with the
// test-mode texts of the language in force.
DownloadResult RunDownload(const CliOptions& options, DownloadTimings timings = {});

// The header line and one line per record, tab-separated, UTF-8, each line
// ending in "\n". Titles are looked up in the language in force.
std::string FormatRecordTable(const std::vector<Record>& records);

// Why each port failed, one line each, for standard error.
std::string DescribeAttempts(const ConnectOutcome& outcome);

// `quillet-cli download`: prints the table to `out`, problems to `err`;
// returns the exit status.
int RunDownloadCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                       DownloadTimings timings = {});

}  // namespace quillet::cli
