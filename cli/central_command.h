// central_command.h - quillet-cli's commands for the central archive.
//
//   archive push    verify the local archive, then send the central archive
//                   what it does not hold of this desk's records
//   archive verify --central SERVICE
//                   the local archive's verify, and every head the central
//                   archive holds of it (central/checkpoints.h)
//   archive disclose ... --central SERVICE
//                   the disclosure package with the heads that central
//                   archive holds of the file (disclose_command.h)
//   central init    create or upgrade the central schema (run by its owner)
//   central station add NAME --login ROLE
//                   bind a station to a desk's login (run by the owner)
//   central list    as archive list, over the central archive (+ --station)
//   central export  as archive export, over the central archive
//   central instruments
//                   as archive instruments, over every desk's records and
//                   ledgers, with Custody and Station (who filed the
//                   certificate the status rests on)
//
// The central archive is --central (a libpq service name or a connection
// string), else connection= under [central] in the user's settings file. A
// push goes as the station the login is bound to; --station, else station=
// there, may name it, and naming another is refused (kExitArchive).
// Every failure of the central archive exits with kExitArchive (5).
#pragma once

#include "cli/cli_options.h"

#include <filesystem>
#include <ostream>

namespace quillet::cli {

// The settings file: UserSettingsFile(), read at each command.
int RunArchivePush(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveVerifyCentral(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveDiscloseCentral(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralInit(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralStationAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
// central grant add: a discovery grant (central.h, AddDiscoveryGrant); prints
// its number. central grant list: the grants the login may read.
int RunCentralGrantAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralGrantList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralExport(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralStats(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralInstruments(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCentralLedger(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
