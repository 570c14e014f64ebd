// quillet-cli: finds the instrument and downloads its records without a window.
#include "cli/console.h"
#include "cli/archive_command.h"
#include "cli/central_dispatch.h"
#include "cli/cli_options.h"
#include "cli/disclose_command.h"
#include "cli/download_command.h"
#include "cli/ledger_command.h"
#include "cli/pdf_writer.h"
#include "cli/stats_command.h"
#include "lang/language.h"

#include <iostream>

int main(int argc, char** argv) {
    using namespace quillet::cli;
    UseBinaryStandardStreams();
    const ReportWriter pdf = PdfReportWriter();
    const ParseResult parsed = ParseCommandLine(CommandLineArguments(argc, argv));
    if (!parsed.ok()) {
        std::cerr << "quillet-cli: " << parsed.error << "\nTry 'quillet-cli --help'.\n";
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::cout << UsageText(static_cast<bool>(pdf));
        return kExitSuccess;
    }
    quillet::InitLanguagePaths();
    switch (parsed.options.command) {
        case Command::Ports: return RunPortsCommand(parsed.options, std::cout);
        case Command::Download:
            // Asked to end while records wait for a busy archive, it sets
            // them aside first.
            CatchTerminationRequests();
            return RunDownloadCommand(parsed.options, std::cout, std::cerr, {}, pdf);
        case Command::ArchiveList: return RunArchiveList(parsed.options, std::cout, std::cerr);
        case Command::ArchiveVerify:
            // Against the central archive's heads it needs the central archive.
            if (!parsed.options.central.empty())
                return RunCentralCommand(parsed.options, argc, argv, std::cout, std::cerr);
            return RunArchiveVerify(parsed.options, std::cout, std::cerr);
        case Command::ArchiveExport: return RunArchiveExport(parsed.options, std::cout, std::cerr);
        case Command::ArchiveStats: return RunArchiveStats(parsed.options, std::cout, std::cerr);
        case Command::ArchiveInstruments: return RunArchiveInstruments(parsed.options, std::cout, std::cerr);
        case Command::ArchiveGaps: return RunArchiveGaps(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCalibrationAdd: return RunCalibrationAdd(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCalibrationList: return RunCalibrationList(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCustodyAdd: return RunCustodyAdd(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCustodyList: return RunCustodyList(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCheckAdd: return RunCheckAdd(parsed.options, std::cout, std::cerr);
        case Command::ArchiveCheckList: return RunCheckList(parsed.options, std::cout, std::cerr);
        case Command::ArchiveDisclose:
            // With the central archive's checkpoints it needs the central archive.
            if (!parsed.options.central.empty())
                return RunCentralCommand(parsed.options, argc, argv, std::cout, std::cerr);
            return RunArchiveDisclose(parsed.options, std::cout, std::cerr, PdfArchiveReportWriter());
        case Command::ArchivePush:
        case Command::CentralInit:
        case Command::CentralList:
        case Command::CentralExport:
        case Command::CentralStats:
        case Command::CentralInstruments:
        case Command::CentralStationAdd:
        case Command::CentralGrantAdd:
        case Command::CentralGrantList:
            return RunCentralCommand(parsed.options, argc, argv, std::cout, std::cerr);
        case Command::None: break;
    }
    return kExitUsage;
}
