// stats_command.h - quillet-cli's statistics: "archive stats" over the
// desk's archive and "central stats" over the central archive.
//
// One line of titles, then one line per group (statistics/groups.h says
// what a group is and how its name is written), ordered by group:
//   Group, Tests, the tests of each test mode in the order of the mode
//   bytes 0, 1 and any other (titled with the mode texts of the language in
//   force), then "Above T" for each threshold T of the settings.
// With --glance, instead, the Statistics window's glance
// (statistics/glance.h): Figure, the period of --from and --to, the period
// before and the change, a line per figure named in the language in force.
// Tab-separated, or CSV (UTF-8 with a byte-order mark) with --csv. The
// filters are the listings'; dates (for --from and --to too) are read in the
// date order of the user's settings, as the archive window reads them.
#pragma once

#include "archive/statistics_source.h"
#include "cli/cli_options.h"
#include "statistics/readings.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

// The table's titles for `thresholds`, in the language in force: Group,
// Tests, the three modes, Above each threshold, and the tests not covered.
std::vector<std::u16string> StatisticsTitles(const std::vector<statistics::Threshold>& thresholds);

// Counts with `source` and prints the table. `settingsFile` empty: the
// user's settings file. Failures of the source exit with kExitArchive.
int WriteStatistics(const CliOptions& options, archive::TallySource& source, const std::u16string& station,
                    std::ostream& out, std::ostream& err, const std::filesystem::path& settingsFile = {});

int RunArchiveStats(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
