// archive disclose in a build without libzip: see disclose_command.h.
#include "cli/disclose_command.h"

#include "cli/download_command.h"

namespace quillet::cli {

int RunArchiveDisclose(const CliOptions&, std::ostream&, std::ostream& err, const ArchiveReportWriter&,
                       const CheckpointSource&) {
    err << "quillet-cli: this build cannot write disclosure packages (it was built without libzip)\n";
    return kExitOutputFailed;
}

}  // namespace quillet::cli
