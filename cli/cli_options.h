// cli_options.h - the command line of quillet-cli.
//
//   quillet-cli ports [--port DEVICE]...
//   quillet-cli download [--port DEVICE]... [--xls FILE] [--pdf FILE --record N]
//                        [--archive FILE | --no-archive]
//   quillet-cli archive list [--archive FILE] [FILTER]... [--not-covered] [--csv]
//   quillet-cli archive instruments [--archive FILE] [--csv]
//   quillet-cli archive gaps --instrument ID [--archive FILE]
//   quillet-cli archive calibration add --instrument ID --certificate TEXT --calibrated DATE
//                        [--valid-until DATE] [--by TEXT] [--file PATH] [--supersedes N] [--archive FILE]
//   quillet-cli archive calibration list [--instrument ID] [--archive FILE]
//   quillet-cli archive check add --instrument ID --kind KIND --on DATE [--result TEXT]
//                        [--reference TEXT] [--reference-expiry DATE] [--by TEXT] [--supersedes N] [--archive FILE]
//   quillet-cli archive check list [--instrument ID] [--archive FILE]
//   quillet-cli archive custody add --instrument ID --holder TEXT --from DATE [--to DATE]
//                        [--supersedes N] [--archive FILE]
//   quillet-cli archive custody list [--instrument ID] [--archive FILE]
//   quillet-cli archive verify [--archive FILE] [--head '#N:HEX']... | [--central SERVICE]
//   quillet-cli archive export [--archive FILE] [FILTER]... (--xls FILE | --csv FILE)
//   quillet-cli archive stats --by GROUPING [--archive FILE] [FILTER]... [--not-covered] [--csv]
//   quillet-cli archive disclose [--archive FILE] (--record ID... | --instrument ID --from DATE --to DATE)
//                        [--redact] [--sign KEY.pem --cert CERT.pem] [--central SERVICE] --out FILE.zip
//   quillet-cli archive push [--archive FILE] [--central SERVICE] [--station NAME]
//   quillet-cli central init [--central SERVICE]
//   quillet-cli central station add NAME --login ROLE [--central SERVICE]
//   quillet-cli central grant add --login ROLE (--record ID | --instrument ID --from DAY --to DAY) --until DAY
//   quillet-cli central grant list
//   quillet-cli central list [--central SERVICE] [--station NAME] [FILTER]... [--csv]
//   quillet-cli central export [--central SERVICE] [--station NAME] [FILTER]... (--xls FILE | --csv FILE)
//   quillet-cli central stats --by GROUPING [--central SERVICE] [--station NAME] [FILTER]... [--csv]
//   quillet-cli --help
// FILTER: --instrument ID (repeatable), --from YYYY-MM-DD, --to YYYY-MM-DD, --search TEXT
// GROUPING: month, week, day, instrument, officer, department, mode, hour or weekday
//
// Options are rows of one table (kCliOptions in cli_options.cpp): a new option
// is a new field in CliOptions and a new row, and --help lists it.
#pragma once

#include "archive/ledger.h"
#include "archive/statistics.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::cli {

enum class Command {
    None, Ports, Download, ArchiveList, ArchiveVerify, ArchiveExport,
    ArchivePush, CentralInit, CentralList, CentralExport, ArchiveStats, CentralStats, CentralStationAdd,
    ArchiveInstruments, ArchiveGaps, ArchiveCalibrationAdd, ArchiveCalibrationList, ArchiveCustodyAdd,
    ArchiveCustodyList, ArchiveCheckAdd, ArchiveCheckList, CentralInstruments,
    ArchiveDisclose, CentralGrantAdd, CentralGrantList,
};

struct CliOptions {
    Command command = Command::None;
    bool help = false;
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
    bool csv = false;                      // --csv: archive list prints CSV
    std::filesystem::path csvFile;         // --csv FILE: archive export writes CSV
    std::string central;                   // --central: service name or connection string; empty: the settings'
    std::string station;                   // --station: the name to push under / to list; empty: default
    std::optional<archive::Grouping> by;   // --by: what archive/central stats group by
    std::string stationName;               // central station add NAME, UTF-8
    std::string login;                     // --login: the role central station add binds NAME to, or a grant is for
    std::optional<std::int32_t> untilDay;  // --until as yyyymmdd: the last day a discovery grant holds
    std::vector<std::string> heads;        // --head: heads to check ("#N:HEX", 64 or 16 digits), as given
    // The instrument ledger (archive calibration, check, custody); days as yyyymmdd.
    std::string certificate;                   // --certificate, UTF-8
    std::optional<std::int32_t> calibratedOn;  // --calibrated
    std::optional<std::int32_t> validUntil;    // --valid-until
    std::string issuedBy;                      // --by with archive calibration/check add: who, UTF-8
    std::optional<archive::CheckKind> checkKind;  // --kind: what archive check add records
    std::optional<std::int32_t> checkOn;       // --on: the day of the check or service
    std::string result;                        // --result, UTF-8
    std::string reference;                     // --reference: gas cylinder or solution lot, UTF-8
    std::optional<std::int32_t> referenceExpiry;  // --reference-expiry
    std::filesystem::path scanFile;            // --file: the certificate's scan
    std::string holder;                        // --holder, UTF-8 (custody from --from, to --to)
    std::optional<std::int64_t> supersedes;    // --supersedes: the ledger entry corrected
    bool notCovered = false;                   // --not-covered: archive list/export
    // archive disclose
    std::vector<std::int64_t> recordIds;       // --record ID (repeatable): the archive's record ids
    bool redact = false;                       // --redact
    std::filesystem::path signKey, signCert;   // --sign KEY.pem --cert CERT.pem
    std::filesystem::path outFile;             // --out FILE.zip
};

struct OptionSpec {
    const char* name;       // e.g. "--port"
    const char* valueName;  // e.g. "DEVICE"; nullptr for a flag
    const char* help;       // one line for --help
    // Stores the option in `options`; returns false (and sets `error`) when
    // the value is not acceptable.
    bool (*apply)(CliOptions& options, const std::string& value, std::string& error);
};

std::span<const OptionSpec> CliOptionTable();

// A check kind as --kind names it ("accuracy-check", "out-of-service", ...).
const char* CheckKindWord(archive::CheckKind kind);

struct ParseResult {
    CliOptions options;
    std::string error;  // empty when the command line is good
    bool ok() const { return error.empty(); }
};

// Parses the arguments after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The --help text; `pdfAvailable` false marks --pdf as missing from this build.
std::string UsageText(bool pdfAvailable = true);

}  // namespace quillet::cli
