/*
 * Runs a central-archive command inside this process: one switch passes the parsed options and
 * both streams to the command's function and returns its exit status unchanged.
 */
#include "cli/central_dispatch.h"

#include "cli/archive_command.h"
#include "cli/central_command.h"

namespace quillet::cli {

// argc and argv stay unnamed because no second program needs the command line again; everything is
// read from options.
int RunCentralCommand(const CliOptions& options, int, char**, std::ostream& out, std::ostream& err) {
    switch (options.command) {
        case Command::ArchivePush: return RunArchivePush(options, out, err);
        case Command::CentralInit: return RunCentralInit(options, out, err);
        case Command::CentralList: return RunCentralList(options, out, err);
        case Command::CentralExport: return RunCentralExport(options, out, err);
        case Command::CentralStats: return RunCentralStats(options, out, err);
        case Command::CentralInstruments: return RunCentralInstruments(options, out, err);
        case Command::CentralLedger: return RunCentralLedger(options, out, err);
        case Command::CentralStationAdd: return RunCentralStationAdd(options, out, err);
        case Command::CentralGrantAdd: return RunCentralGrantAdd(options, out, err);
        case Command::CentralGrantList: return RunCentralGrantList(options, out, err);
        // This case and the next do not look at options.central, so the caller must already have
        // chosen the central form.
        case Command::ArchiveVerify: return RunArchiveVerifyCentral(options, out, err);
        case Command::ArchiveDisclose: return RunArchiveDiscloseCentral(options, out, err);
        default: break;
    }
    return kExitUsage;
}

// False, because the command runs here and the settings' warnings remain this process's to print.
bool CentralCommandsHandedOver() { return false; }

}  // namespace quillet::cli
