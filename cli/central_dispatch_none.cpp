/*
 * Answers for a build without the central archive: every command gets one message and the usage
 * status.
 */
#include "cli/central_dispatch.h"

#include "cli/download_command.h"

namespace quillet::cli {

int RunCentralCommand(const CliOptions&, int, char**, std::ostream&, std::ostream& err) {
    err << "quillet-cli: this build has no central archive\n";
    return kExitUsage;
}

bool CentralCommandsHandedOver() { return false; }

}  // namespace quillet::cli
