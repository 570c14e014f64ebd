// cli_options.h - the options of quillet-cli: what a command line can say
// (CliOptions) and the table of options that fills it (kCliOptions in
// cli_options.cpp).
//
// Options are rows of one table: a new option is a new field in CliOptions
// and a new row, and the help and the manual page list it. Which command
// takes which option is said by the commands' table (command_table.h), whose
// usage lines name the options; command_line.h reads a command line with both.
#pragma once

#include "archive/listing.h"
#include "ledger/ledger.h"
#include "statistics/groups.h"
#include "statistics/readings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

enum class Command {
    None, Ports, Download, ArchiveList, ArchiveVerify, ArchiveExport,
    ArchivePush, CentralInit, CentralList, CentralExport, ArchiveStats, CentralStats, CentralStationAdd,
    ArchiveInstruments, ArchiveGaps, ArchiveCalibrationAdd, ArchiveCalibrationList, ArchiveCustodyAdd,
    ArchiveCustodyList, ArchiveCheckAdd, ArchiveCheckList, CentralInstruments,
    ArchiveDisclose, ArchiveProve, ArchiveStandardAdd, ArchiveStandardList, ArchiveOperatorAdd, ArchiveOperatorSuspend,
    ArchiveOperatorReinstate, ArchiveOperatorList, ArchiveInstrumentSet, ArchiveInstrumentList, ArchiveLedgerImport, CentralLedger,
    CentralGrantAdd, CentralGrantList,
};

struct CliOptions {
    Command command = Command::None;
    std::string words;       // the command's words as given ("archive calibration"), also when incomplete
    bool help = false;       // --help: the help of `words` (all of it when empty)
    bool version = false;    // --version
    bool manualPage = false; // --man: the manual page as roff (man_page.h)
    std::vector<std::string> ports;  // --port, in the order given
    std::filesystem::path xlsFile;   // --xls: the workbook to write, empty for none
    std::filesystem::path pdfFile;   // --pdf: the report to write, empty for none
    std::size_t record = 0;          // --record: 1-based list number of the record to print
    std::filesystem::path archiveFile;   // --archive: empty for the default archive
    bool noArchive = false;              // --no-archive: download without archiving
    std::vector<std::string> instruments;  // --instrument, UTF-8, in the order given
    std::optional<std::int32_t> fromDate;  // --from as yyyymmdd
    std::optional<std::int32_t> toDate;    // --to as yyyymmdd
    std::string search;                    // --search, UTF-8
    std::optional<archive::TestMode> mode;      // --mode active|passive|refusal
    std::optional<statistics::Threshold> above; // --above VALUE: only readings above it
    bool csv = false;                      // --csv: a listing prints CSV
    std::filesystem::path csvFile;         // --csv FILE: an export writes CSV
    std::string central;                   // --central: service name or connection string; empty: the settings'
    std::string station;                   // --station: the name to push under / to list; empty: default
    std::optional<statistics::Grouping> by;   // --by: what archive/central stats group by
    bool glance = false;                      // --glance: archive/central stats print the glance
    std::string stationName;               // central station add NAME, UTF-8
    std::string login;                     // --login: the role central station add binds NAME to
    // --head: heads to check, as given: a chain head "#N:HEX" or a tree head
    // "@N:HEX[/ID]" (64 or 16 digits; archive/heads.h)
    std::vector<std::string> heads;
    // The instrument ledger (archive calibration, check, custody); days as yyyymmdd.
    std::string certificate;                   // --certificate, UTF-8
    std::optional<std::int32_t> calibratedOn;  // --calibrated
    std::optional<std::int32_t> validUntil;    // --valid-until
    std::string issuedBy;                      // --by with archive calibration/check add: who, UTF-8
    std::optional<ledger::CheckKind> checkKind;  // --kind: what archive check add records
    std::optional<std::int32_t> checkOn;       // --on: the day of the check or service
    std::string result;                        // --result, UTF-8
    std::string reference;                     // --reference: gas cylinder or solution lot, UTF-8
    std::optional<std::int32_t> referenceExpiry;  // --reference-expiry
    std::filesystem::path scanFile;            // --file: the certificate's scan
    std::string holder;                        // --holder, UTF-8 (custody from --from, to --to)
    std::optional<std::int64_t> supersedes;    // --supersedes: the ledger entry corrected
    bool notCovered = false;                   // --not-covered: archive list/export
    std::string notes;                         // --notes, UTF-8: any ledger entry's notes
    // The quality-assurance programme's entries (archive standard, operator,
    // instrument, check add against a standard); days as yyyymmdd.
    std::string lot;                           // --lot: a standard's lot, UTF-8
    std::string standard;                      // --standard: the lot of the standard a check used, UTF-8
    std::string found;                         // --found: the value the check gave (ledger/decimal.h)
    std::optional<bool> verdictPassed;         // --verdict pass|fail: as the person read it
    std::string target, tolerance, unit;       // --target, --tolerance, --unit
    std::optional<std::int32_t> expires;       // --expires: a standard's expiry
    std::optional<std::int32_t> offDay;        // --off: the day a standard was taken off
    std::optional<std::int64_t> uses;          // --uses: the checks a standard allows
    std::optional<ledger::StandardKind> standardKind;  // --kind with archive standard add
    std::string officer;                       // --officer: the officer number as the instrument stores it
    std::string name;                          // --name: an operator's name, UTF-8
    std::optional<std::int32_t> untilDay;      // --until: an operator certificate's valid until, or the last day a discovery grant holds
    bool due = false;                          // --due: archive operator list, only those running out
    std::string model, serial, firmware, location;   // archive instrument set
    std::optional<std::int32_t> inServiceSince;      // --in-service
    // archive ledger import FILE.csv --kind KIND
    std::string importFile;                    // the operand, UTF-8
    std::optional<ledger::LedgerKind> importKind;  // --kind with archive ledger import, central ledger
    bool dryRun = false;                       // --dry-run
    bool skipBad = false;                      // --skip-bad
    // --qa-problems [REASON]: only tests with QA problems (of that reason, or
    // of any); the listings, exports and statistics.
    std::optional<std::uint32_t> qaProblems;
    // archive disclose
    std::vector<std::int64_t> recordIds;       // --record ID (repeatable): the archive's record ids
    bool redact = false;                       // --redact
    std::filesystem::path signKey, signCert;   // --sign KEY.pem --cert CERT.pem
    std::filesystem::path outFile;             // --out FILE.zip
    std::optional<std::int64_t> neighbours;    // --neighbours N: the tests before and after the range
    bool despiteDamage = false;                // --despite-damage: disclose a damaged archive, saying so
    // archive prove: the tree heads, as given ("@N:HEX[/ID]")
    std::string proveFrom, proveTo;            // --from HEAD, --to HEAD
};

struct OptionRow {
    const char* name;       // e.g. "--port"
    // e.g. "DEVICE"; nullptr for a flag. In brackets ("[REASON]") the value
    // may be left out: it is then the next argument unless that is an option
    // or there is none, or what follows "=".
    const char* valueName;
    const char* help;       // one line for --help and the manual page; nullptr: not listed
    // Stores the option in `options`; returns false (and sets `error`) when
    // the value is not acceptable.
    bool (*apply)(CliOptions& options, const std::string& value, std::string& error);
};

// Every option, in the order the help lists them. Two rows share a name
// where an option means something else with some commands ("--csv" prints,
// "--csv FILE" writes).
std::span<const OptionRow> CliOptionTable();

// The archive file the options name: --archive FILE, or DefaultArchivePath().
std::filesystem::path ArchivePathFor(const CliOptions& options);

// A check kind as --kind names it ("accuracy-check", "out-of-service", ...).
const char* CheckKindWord(ledger::CheckKind kind);
// A standard's kind ("wet-bath", "dry-gas"), an operator entry's event
// ("certificate", "suspended", "reinstated") and a ledger kind as --kind of
// archive ledger import names it ("calibration", ..., "instrument").
const char* StandardKindWord(ledger::StandardKind kind);
const char* OperatorEventWord(ledger::OperatorEvent event);
const char* LedgerKindWord(ledger::LedgerKind kind);
std::optional<ledger::LedgerKind> LedgerKindFromWord(std::string_view word);
std::optional<ledger::CheckKind> CheckKindFromWord(std::string_view word);
std::optional<ledger::StandardKind> StandardKindFromWord(std::string_view word);
// Whether an option's value may be left out (its value name in brackets).
bool ValueOptional(const OptionRow& row);

}  // namespace quillet::cli
