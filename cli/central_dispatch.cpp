/*
 * Tells from the parsed options whether a command goes to the central archive. Verify and disclose
 * also have a purely local form, so for them a non-empty options.central decides.
 */
#include "cli/central_dispatch.h"

namespace quillet::cli {

bool IsCentralCommand(const CliOptions& options) {
    switch (options.command) {
        case Command::ArchivePush:
        case Command::CentralInit:
        case Command::CentralList:
        case Command::CentralExport:
        case Command::CentralStats:
        case Command::CentralInstruments:
        case Command::CentralStationAdd: return true;
        // Against the central archive's heads or with its checkpoints.
        case Command::ArchiveVerify:
        // ApplyCentral refuses an empty value, so an empty string here means that --central was
        // not given.
        case Command::ArchiveDisclose: return !options.central.empty();
        default: return false;
    }
}

}  // namespace quillet::cli
