/*
 * Keeps the help's wording for each exit status in one constant table and hands it out as a
 * read-only view, valid for the whole run because the array has static storage.
 */
#include "cli/exit_status.h"

#include <array>

namespace quillet::cli {
namespace {

// The size is written out: a row too many fails to compile, while one too few would leave a last
// row with code 0 and a null text.
constexpr std::array<ExitStatusRow, 6> kExitStatuses = {{
    {kExitSuccess, "on success"},
    {kExitNoInstrument, "when no instrument answered (the reason for each port is printed on standard error)"},
    {kExitUsage, "on a usage error"},
    {kExitOutputFailed,
     "when a file or standard output could not be written (a download's records still came) or the record to "
     "print does not exist; a reader that closed its pipe ends a command by SIGPIPE instead, quietly"},
    {kExitCutOff,
     "when the instrument went away during the download (the records that came are still printed and saved)"},
    {kExitArchive,
     "when the archive cannot be opened, written or verified (the download itself still completes and prints "
     "its records), or when the central archive cannot be reached, refuses the login or the action"},
}};

}  // namespace

std::span<const ExitStatusRow> ExitStatusTable() { return kExitStatuses; }

}  // namespace quillet::cli
