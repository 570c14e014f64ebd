// archive_command.h - quillet-cli's archive commands, and the archiving of a download.
//
//   archive list     the archived records, as a table on standard output
//   archive verify   the hash chain, "N records intact" or the first damaged record
//   archive prove    an inclusion or a consistency proof of the archive's log, as JSON
//   archive export   the listed records as a workbook or a CSV file
// (the ledger's commands are in ledger_command.h)
//
// Every command reads the file named by --archive, or the default archive.
// Failures of the archive exit with kExitArchive (5) and say why on `err`.
#pragma once

#include "archive/archive.h"
#include "cli/cli_options.h"
#include "cli/download_command.h"
#include "cli/exit_status.h"
#include "export/csv_writer.h"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// The listing's 18 titles: the 14 record-list titles in the language in
// force, then "Archived", "SHA-256", "Calibration" and "QA".
std::vector<std::u16string> ArchiveListTitles();
// The 18 cells of the record at listing line `row` (0-based), mode texts of
// the language in force in `modes`: the record list's 14 cells, but with
// every field the archive holds under the titles of columns 7 to 13 (place
// of test, plate, licence, officer, department, name, address), then the
// archive time, the frame's SHA-256, the certificate of the calibration
// covering the test (empty when none does) and its QA status in the
// language in force (ledger::QaStatusText; empty when `qaKnown` is false:
// a source that does not work statuses out).
std::vector<std::u16string> ArchiveListCells(const archive::ArchivedRecord& record, std::size_t row,
                                             const TestModeTexts& modes, bool qaKnown = true);
// A QA status in the language in force (its texts looked up once).
std::u16string QaText(std::uint32_t reasons);
// One CSV line of the cells in UTF-8, as export/csv_writer.h writes every
// CSV row (ended by CR LF).
std::string CsvLine(const std::vector<std::u16string>& cells);
// A line of a listing on standard output: CsvLine with --csv, else the
// cells separated by tabs and ended by LF; UTF-8.
std::string ListingLine(const std::vector<std::u16string>& cells, bool csv);
// The mode texts as a listing writes them (UTF-8).
struct ListingModeTexts {
    std::string mode0, mode1, other;
    explicit ListingModeTexts(const TestModeTexts& modes);
};
// The same line as ListingLine(ArchiveListCells(...), csv), of a record read
// as UTF-8 views (Archive::ForEachText), appended to `out` without widening
// any text: what a listing of a million records writes. `qa` is the QA
// cell (UTF-8): QaText(record.qa), or empty where ArchiveListCells is given
// qaKnown false.
void AppendListingLine(const archive::RecordTextView& record, std::size_t row, const ListingModeTexts& modes,
                       std::string_view qa, bool csv, std::string& out);
// The byte-order mark that starts a CSV file or listing (UTF-8).
inline constexpr std::string_view kUtf8Bom = kCsvByteOrderMark;

// The filters of --instrument, --from, --to, --search, --mode, --above and
// --qa-problems, in the listing's order, dates read in the date order of
// quillet.ini and QA statuses worked out with its [Quality] settings.
// --not-covered is applied to the rows as they come (WriteListing,
// ExportListing).
archive::ListQuery QueryFor(const CliOptions& options);

// Says on `err`, a line each, which instruments --instrument names that
// `held` (the identifiers `where`, "the archive" or "the central archive", holds) has
// no records of, with the nearest identifier held when one is near enough to
// be a typo of it: an empty listing for an instrument that is not there must
// not read as one without tests. Nothing when every one is held.
void WarnOfUnknownInstruments(const CliOptions& options, const std::vector<std::u16string>& held,
                              std::string_view where, std::ostream& err);

// Where a listing's records come from: the local archive, or the central one.
// Each call returns false with a message for a person in `error`.
struct ListingSource {
    std::function<bool(const archive::RecordFilter&, std::int64_t& count, std::string& error)> count;
    std::function<bool(const archive::ListQuery&, const std::function<bool(const archive::ArchivedRecord&)>&,
                       std::string& error)>
        forEach;
    // The same rows as UTF-8 views (Archive::ForEachText); empty where the
    // source has none. A listing reads through it when it can.
    std::function<bool(const archive::ListQuery&, const std::function<bool(const archive::RecordTextView&)>&,
                       std::string& error)>
        forEachText;
    // The identifier of every instrument the source holds; empty where it
    // cannot say (no warning of unknown instruments is then given).
    std::function<bool(std::vector<std::u16string>& out, std::string& error)> instruments;
    std::string_view name = "the archive";  // for a sentence
    bool qa = true;  // whether its records come with their QA status (the central archive's do not)
};
// "archive list" and "archive export" over any source, first warning of
// instruments the source does not hold; failures of the source exit with
// kExitArchive.
int WriteListing(const CliOptions& options, const ListingSource& source, std::ostream& out, std::ostream& err);
int ExportListing(const CliOptions& options, const ListingSource& source, std::ostream& out, std::ostream& err);

int RunArchiveList(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveVerify(const CliOptions& options, std::ostream& out, std::ostream& err);
// archive prove: an inclusion proof of --record, or a consistency proof from
// --from to --to (or the log now), as JSON (archive/log.h); a tree head the
// log no longer gives exits with kExitArchive.
int RunArchiveProve(const CliOptions& options, std::ostream& out, std::ostream& err);
int RunArchiveExport(const CliOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quillet::cli
