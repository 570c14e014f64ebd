// ledger_command.h - quillet-cli's commands over the instrument ledger.
//
//   archive instruments        one row per instrument: Instrument, Records,
//                              Lowest, Highest, Missing, First test, Last test,
//                              Last download, Calibration (its status today)
//   archive gaps               the record numbers missing between an
//                              instrument's lowest and highest, one range a line
//   archive calibration add    a calibration certificate (and its scan)
//   archive calibration list   the calibrations on record
//   archive check add          an accuracy check, service, repair, out of
//                              service or back in service
//   archive check list         the checks and service on record
//   archive custody add        who holds an instrument from when to when
//   archive custody list       the custody on record
//
// Record numbers are written as the list writes them (six digits), days as
// YYYY-MM-DD, test days read in the date order of quillet.ini. An entry that
// does not hold (an instrument the archive holds no records of, a scan that
// cannot be read, an entry to supersede that is not there) is refused with
// kExitUsage (2) and nothing is stored; a failure of the archive itself is
// kExitArchive (5).
#pragma once

#include "cli/cli_options.h"
#include "ledger/calibration_status.h"
#include "ledger/completeness.h"

#include <ostream>
#include <string>
#include <vector>

namespace quillet::cli {

// The Calibration cell of a status: "valid until 2027-03-01 (C-17)",
// "due: valid until ...", "expired on 2026-11-30 (C-16)", "out of service
// since 2026-04-01", or "no calibration on record".
std::string CalibrationStatusText(const ledger::CalibrationStatus& status);

// The titles and the cells of `archive instruments` (central instruments
// adds its own columns after them), and one line of cells, tab-separated or
// as CSV.
std::vector<std::string> OverviewTitles();
std::vector<std::string> OverviewCells(const ledger::InstrumentOverviewRow& row);
std::string OverviewLine(const std::vector<std::string>& cells, bool csv);

// Today's date on this computer's clock, as yyyymmdd.
std::int32_t TodayLocal();

int RunArchiveInstruments(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveGaps(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCalibrationAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCalibrationList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCustodyAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCustodyList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCheckAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCheckList(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
