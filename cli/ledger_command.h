// ledger_command.h - quillet-cli's commands over the instrument ledger.
//
//   archive instruments        one row per instrument: Instrument, Records,
//                              Lowest, Highest, Missing, First test, Last test,
//                              Last download, Calibration (its status today),
//                              QA today, QA next and the register's Model,
//                              Serial, Firmware, Location; the operators whose
//                              certificates run out soon on standard error
//   archive gaps               the record numbers missing between an
//                              instrument's lowest and highest, one range a line
//   archive calibration add    a calibration certificate
//   archive check add          an accuracy check (against a standard of the
//                              ledger, or as free text), service, repair, out
//                              of service or back in service
//   archive custody add        who holds an instrument from when to when
//   archive standard add       a reference standard put on an instrument
//   archive operator add       an officer's operator certificate
//   archive operator suspend, reinstate
//   archive instrument set     what the instrument register says from a day
//   archive KIND list          the entries of a kind on record
// (archive ledger import, the same entries from a CSV file, is in
// ledger_import.h.)
//
// Record numbers are written as the list writes them (six digits), days as
// YYYY-MM-DD, test days read in the date order of quillet.ini. Every add
// takes --file (a scan kept with the entry), --notes and --supersedes. An
// entry that does not hold (an instrument the archive holds no records of, a
// scan that cannot be read, an entry to supersede that is not there, a
// stated verdict the standard contradicts) is refused with kExitUsage (2)
// and nothing is stored; a failure of the archive itself is kExitArchive (5).
#pragma once

#include "archive/archive.h"
#include "cli/cli_options.h"
#include "ledger/calibration_status.h"
#include "ledger/completeness.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace quillet::cli {

// The Calibration cell of a status: "valid until 2027-03-01 (C-17)",
// "due: valid until ...", "expired on 2026-11-30 (C-16)", "out of service
// since 2026-04-01", or "no calibration on record".
std::string CalibrationStatusText(const ledger::CalibrationStatus& status);

// The titles and the cells of `archive instruments` (central instruments
// adds its own columns after the first nine), and one line of cells,
// tab-separated or as CSV.
std::vector<std::string> OverviewTitles();
std::vector<std::string> OverviewCells(const ledger::InstrumentOverviewRow& row);
// The QA cells of the overview: today's reasons and the next change.
std::vector<std::string> OverviewQaTitles();
std::vector<std::string> OverviewQaCells(const ledger::InstrumentOverviewRow& row);
std::string OverviewLine(const std::vector<std::string>& cells, bool csv);

// Today's date on this computer's clock, as yyyymmdd.
std::int32_t TodayLocal();

// The entry an add command's options say (the command in options.command),
// with its stated verdict: what the add commands and archive ledger import
// both keep. `scanFolder` is where a relative --file is read from (empty:
// the working folder). False, with why in `error`, when its scan cannot be
// read.
bool AdditionFromOptions(const CliOptions& options, const std::filesystem::path& scanFolder,
                         archive::LedgerAddition& out, std::string& error);

// The entries of a correction kept by reference: an addition that
// supersedes an entry and attaches no scan keeps the scan of the entry it
// corrects (`entries`: the archive's), as the archive window's form does.
void KeepCorrectedScan(archive::LedgerAddition& addition, const std::vector<ledger::LedgerEntry>& entries);

// "passed: 0.405 within 0.010 of 0.400", "failed: ...", or empty for an
// entry that is no check against a standard.
std::string VerdictText(const ledger::LedgerEntry& entry, const std::vector<ledger::LedgerEntry>& current);

// What `archive KIND list` prints of a ledger, the central archive's
// listing (`central ledger`) included: a line of titles, then a line per
// entry of `kind` in the order of `entries` (every kind, superseded ones
// too, so that a check's verdict and a standard's uses read the rest).
struct LedgerListing {
    ledger::LedgerKind kind = ledger::LedgerKind::Calibration;
    std::span<const ledger::LedgerEntry> entries;
    std::u16string instrument, officer;  // only theirs, when not empty
    // The number an entry id is listed by (a desk's own for a central
    // entry); an id not in it is listed as it is.
    std::map<std::int64_t, std::int64_t> numbers;
    // With `withStation`, a last column, Station: the station that filed
    // each entry, by its id.
    bool withStation = false;
    std::map<std::int64_t, std::u16string> stations;
};
void WriteLedgerListing(const LedgerListing& listing, std::ostream& out);

int RunArchiveInstruments(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveGaps(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCalibrationAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCalibrationList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCustodyAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCustodyList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCheckAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunCheckList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunStandardAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunStandardList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunOperatorAdd(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunOperatorSuspend(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunOperatorReinstate(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunOperatorList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunInstrumentSet(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunInstrumentList(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
