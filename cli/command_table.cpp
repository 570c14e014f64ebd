/*
 * Holds the commands as constant rows and answers questions about them. Running goes through
 * FindCommand() to a row, whose function pointer leads either straight to the command's code or,
 * by way of Central(), to a callback in the Invocation. Questions about options go from
 * CommandsTaking() through Takes() and OptionsOf() to CommandUsage(), which reaches the usage
 * lines that Read() parses together on first need. Questions about words rest on Under(), which
 * matches whole words. Apart from the rows, the parsed table is the one thing kept between calls,
 * and it stays as first built, so no call has to precede another.
 */
#include "cli/command_table.h"

#include "cli/archive_command.h"
#include "cli/console.h"
#include "cli/disclose_command.h"
#include "cli/ledger_command.h"
#include "cli/ledger_import.h"
#include "cli/standard_streams.h"
#include "cli/stats_command.h"

#include <algorithm>
#include <array>

namespace quillet::cli {
namespace {

// The commands that need nothing but their options and streams.
template <int (*Run)(const CliOptions&, std::ostream&, std::ostream&)>
int Plain(const Invocation& i) {
    // Run is a template argument, so Plain<RunArchiveList> and Plain<RunArchiveGaps> are two
    // separate functions, each with the signature CommandRow::run asks for. Nothing else of the
    // Invocation reaches Run: a command that needs pdf, archivePdf or central must have a wrapper
    // of its own, as Download and Disclose do.
    return Run(i.options, i.out, i.err);
}

// RunPortsCommand takes no error stream, so its signature does not fit Plain and it gets its own
// wrapper.
int Ports(const Invocation& i) { return RunPortsCommand(i.options, i.out); }

// Both calls below stand before RunDownloadCommand so that they are in force from its first record
// on. Moved after it, they would come too late for the wait and the output they are meant for.
int Download(const Invocation& i) {
    // Asked to end while records wait for a busy archive, it sets them aside first.
    CatchTerminationRequests();
    // A reader of the table that went away does not cut the archiving
    // short: the command ends as a closed pipe ends it afterwards.
    DeferClosedPipes();
    // The braces give the fourth parameter an empty, default-made value. i.pdf is handed on as it
    // came and may be empty, in a build that has no report writer.
    return RunDownloadCommand(i.options, i.out, i.err, {}, i.pdf);
}

// The commands of the central archive run where it is linked in.
int Central(const Invocation& i) { return i.central ? i.central() : kExitUsage; }

// The option alone decides where this runs: with no central service named it works on the local
// archive, otherwise it goes to Central(), which answers kExitUsage when the Invocation carries no
// callback. IsCentralCommand() repeats this condition, so the two have to change together;
// otherwise a caller would be told one place while the command runs in the other.
int Verify(const Invocation& i) {
    // Against the central archive's heads it needs the central archive.
    return i.options.central.empty() ? RunArchiveVerify(i.options, i.out, i.err) : Central(i);
}

// Chooses as Verify() does, and IsCentralCommand() mirrors this condition too. The local path also
// needs archivePdf, a fourth argument that Plain has no room for. On the central path archivePdf
// is not passed on, since the callback takes no arguments.
int Disclose(const Invocation& i) {
    // With the central archive's checkpoints it needs the central archive.
    return i.options.central.empty() ? RunArchiveDisclose(i.options, i.out, i.err, i.archivePdf) : Central(i);
}

// The row order is visible outside: CommandTable(), CommandsUnder(), NextWords() and
// CommandsTaking() all answer in it. Words must be separated by exactly one space, because Under()
// and NextWords() cut there. The usage text is parsed at run time, so a mistake in it still
// compiles and shows up in TableProblem(). A row with an operand in its usage, such as NAME or
// FILE.csv, must end with the CliOptions member that keeps it; the others leave that member null.
// The run pointer also counts as data, since IsCentralCommand() compares it.
constexpr std::array kCommands = {
    CommandRow{
        Command::Ports, "ports", "[--port DEVICE]...",
        "print the candidate ports in probe order",
        "Prints the candidate ports in probe order, one 'COM<n> <device>' a line.", Ports},
    CommandRow{
        Command::Download, "download",
        "[--port DEVICE]... [--xls FILE] [--pdf FILE --record N] [--archive FILE | --no-archive]",
        "download the instrument's records and print them",
        "Finds the instrument as \"Connect device\" does, asks for its records and prints them: a line of "
        "the 14 record-list column titles in the language in force, then one line per record with the 14 "
        "cells as the record list shows them; tab-separated, UTF-8. The download ends 1 s after the last "
        "record (5 s when none comes). --xls saves the same table as a workbook; --pdf prints one record as "
        "the signed report.\n\n"
        "Every record received is also kept in the archive (unless --no-archive); the summary on standard "
        "error ends with 'N record(s), M new in the archive', then the receipt: the record numbers, the "
        "archive's id and its head '#N:HEX', with the 'new gaps' in the record numbers, if any.",
        Download},
    CommandRow{
        Command::ArchiveList, "archive list",
        "[--archive FILE] [FILTER]... [--not-covered] [--qa-problems [REASON]]... [--csv]",
        "print the archived records",
        "Prints the archived records: the 14 record-list columns (the first numbers this listing's lines; "
        "every field the archive holds, licence, officer and the subject's details included), then "
        "Archived (UTC), SHA-256 (of the record as received), Calibration, the certificate of the "
        "calibration that covered the test on its day (empty when none did; --not-covered lists only "
        "those), and QA, the test's QA status: ok, or its reasons in the language in force (--qa-problems "
        "lists only tests that have any, or REASON). Ordered by instrument, record number and archive time; "
        "tab-separated, or CSV (UTF-8 with a byte-order mark) with --csv.\n\n"
        "--from and --to compare the record's date read in the date order of quillet.ini (day/month unless "
        "DateOrder=MonthDay); records whose date does not read so are left out by them. An instrument the "
        "archive holds no records of is named on standard error.",
        Plain<RunArchiveList>},
    CommandRow{
        Command::ArchiveInstruments, "archive instruments", "[--archive FILE] [--csv]",
        "each instrument's records, gaps and calibration",
        "One row per instrument: Instrument, Records, Lowest and Highest record number, Missing (numbers "
        "between them not held), First test and Last test (days), Last download (UTC) and Calibration, its "
        "status today ('valid until DAY (CERTIFICATE)', 'due: ...' when fewer than CalibrationDueDays= of "
        "quillet.ini (14) are left, 'expired on DAY', 'out of service since DAY' or 'no calibration on "
        "record'); then QA today (its instrument's QA reasons today, or ok), QA next (the next day they "
        "change: 'DAY: REASONS' when it falls out, 'DAY: ok' when it comes back), and the register's Model, "
        "Serial, Firmware and Location. Tab-separated, or CSV with --csv.",
        Plain<RunArchiveInstruments>},
    CommandRow{
        Command::ArchiveGaps, "archive gaps", "--instrument ID [--archive FILE]",
        "the record numbers missing of one instrument",
        "The record numbers missing between the instrument's lowest and highest, one range a line "
        "('000100-000109', or '000500' alone); nothing when none.",
        Plain<RunArchiveGaps>},
    CommandRow{
        Command::ArchiveCalibrationAdd, "archive calibration add",
        "--instrument ID --certificate TEXT --calibrated YYYY-MM-DD [--valid-until YYYY-MM-DD] [--by TEXT] "
        "[ENTRY] [--archive FILE]",
        "keep a calibration certificate in the ledger",
        "Keeps a calibration certificate in the archive's ledger, valid six months unless --valid-until "
        "says otherwise; --file keeps its scan. Entries are never changed: --supersedes N corrects entry N "
        "with a new one. Who added it and when are kept.\n\n"
        "An entry that does not hold (an instrument the archive holds no records of, a day that does not "
        "read, valid until before the calibration, a scan that cannot be read) exits with 2 and nothing is "
        "stored.",
        Plain<RunCalibrationAdd>},
    CommandRow{
        Command::ArchiveCalibrationList, "archive calibration list", "[--instrument ID] [--archive FILE]",
        "the calibrations on record",
        "The calibrations on record, with the entries each supersedes and is superseded by, their scans, "
        "and who entered them when.",
        Plain<RunCalibrationList>},
    CommandRow{
        Command::ArchiveCheckAdd, "archive check add",
        "--instrument ID --kind KIND --on YYYY-MM-DD [--standard LOT --found VALUE [--verdict VERDICT] | "
        "--reference TEXT] [--result TEXT] [--reference-expiry YYYY-MM-DD] [--by TEXT] "
        "[ENTRY] [--archive FILE]",
        "keep a check, service or repair in the ledger",
        "Keeps an accuracy check, service, repair, out of service or back in service in the archive's "
        "ledger. Out of service leaves the tests from its day on not covered until the instrument is back "
        "in service. Entries are never changed: --supersedes N corrects entry N with a new one.\n\n"
        "An accuracy check against a standard of the ledger names its lot (--standard) and the value the "
        "instrument gave (--found): it passes when the value lies within the standard's tolerance of its "
        "target, edges included, and fails otherwise; the verdict is printed. --verdict pass or fail, as "
        "read off the printout, is refused when the standard says otherwise, and so is a lot the instrument "
        "holds no standard of.",
        Plain<RunCheckAdd>},
    CommandRow{
        Command::ArchiveCheckList, "archive check list", "[--instrument ID] [--archive FILE]",
        "the checks and service on record",
        "The checks and service on record, with the entries each supersedes and is superseded by, and who "
        "entered them when.",
        Plain<RunCheckList>},
    CommandRow{
        Command::ArchiveCustodyAdd, "archive custody add",
        "--instrument ID --holder TEXT --from YYYY-MM-DD [--to YYYY-MM-DD] [ENTRY] [--archive FILE]",
        "keep who holds an instrument, from when",
        "Keeps who holds the instrument from when (to when) in the archive's ledger. Entries are never "
        "changed: --supersedes N corrects entry N with a new one.",
        Plain<RunCustodyAdd>},
    CommandRow{
        Command::ArchiveCustodyList, "archive custody list", "[--instrument ID] [--archive FILE]",
        "the custody on record",
        "The custody on record, with the entries each supersedes and is superseded by, and who entered "
        "them when.",
        Plain<RunCustodyList>},
    CommandRow{
        Command::ArchiveStandardAdd, "archive standard add",
        "--instrument ID --lot LOT --target VALUE --tolerance VALUE --expires YYYY-MM-DD [--unit TEXT] "
        "[--kind KIND] [--certificate TEXT] [--on YYYY-MM-DD] [--off YYYY-MM-DD] [--uses N] [--by TEXT] "
        "[ENTRY] [--archive FILE]",
        "keep a reference standard put on an instrument",
        "Keeps a reference standard of the instrument in the archive's ledger: a wet-bath solution or a "
        "dry-gas cylinder (--kind wet-bath or dry-gas) of lot LOT, its certificate of analysis, its target "
        "value and unit, the tolerance an accuracy check may be off it (in the unit, or a percentage of the "
        "target), its expiry, the days it was put on and taken off the instrument, and how many checks it "
        "allows, and its maker or supplier (--by). An instrument holds one standard of a lot; --supersedes N "
        "corrects entry N.",
        Plain<RunStandardAdd>},
    CommandRow{
        Command::ArchiveStandardList, "archive standard list", "[--instrument ID] [--archive FILE]",
        "the reference standards on record",
        "The reference standards on record, with the checks that used each so far, the entries each "
        "supersedes and is superseded by, and who entered them when.",
        Plain<RunStandardList>},
    CommandRow{
        Command::ArchiveOperatorAdd, "archive operator add",
        "--officer NUMBER --certificate TEXT --from YYYY-MM-DD --until YYYY-MM-DD [--name TEXT] "
        "[ENTRY] [--archive FILE]",
        "keep an officer's operator certificate",
        "Keeps an operator certificate in the archive's ledger: the officer number as the instrument stores "
        "it in each record (the Officer No. column), the certificate's number and the days it is valid. A "
        "test by an officer without a valid certificate on its day is a QA finding.",
        Plain<RunOperatorAdd>},
    CommandRow{
        Command::ArchiveOperatorSuspend, "archive operator suspend",
        "--officer NUMBER --on YYYY-MM-DD [ENTRY] [--archive FILE]",
        "keep that an operator was suspended",
        "Keeps that the officer was suspended as an operator from the day, until reinstated.",
        Plain<RunOperatorSuspend>},
    CommandRow{
        Command::ArchiveOperatorReinstate, "archive operator reinstate",
        "--officer NUMBER --on YYYY-MM-DD [ENTRY] [--archive FILE]",
        "keep that an operator was reinstated",
        "Keeps that the officer was reinstated as an operator on the day.", Plain<RunOperatorReinstate>},
    CommandRow{
        Command::ArchiveOperatorList, "archive operator list", "[--officer NUMBER] [--due] [--archive FILE]",
        "the operators on record",
        "The operator entries on record (certificates, suspensions, reinstatements), with the entries each "
        "supersedes and is superseded by, and who entered them when. With --due, instead: the officers "
        "certified today whose certificates run out within CalibrationDueDays= of quillet.ini (14), soonest "
        "first.",
        Plain<RunOperatorList>},
    CommandRow{
        Command::ArchiveInstrumentSet, "archive instrument set",
        "--instrument ID [--on YYYY-MM-DD] [--model TEXT] [--serial TEXT] [--firmware TEXT] [--location TEXT] "
        "[--in-service YYYY-MM-DD] [ENTRY] [--archive FILE]",
        "keep what the instrument register says of an instrument",
        "Keeps the instrument register from the day (--on, default today): its model, serial number, "
        "firmware, where it stands and since when it is in service; what is not given stays as the register "
        "said before. A test before its in-service day is a QA finding. What a desk states, not what the "
        "instrument signs.",
        Plain<RunInstrumentSet>},
    CommandRow{
        Command::ArchiveInstrumentList, "archive instrument list", "[--instrument ID] [--archive FILE]",
        "the instrument register on record",
        "The instrument register's entries on record, with the entries each supersedes and is superseded by, "
        "and who entered them when.",
        Plain<RunInstrumentList>},
    CommandRow{
        Command::ArchiveLedgerImport, "archive ledger import", "FILE.csv --kind KIND [--dry-run] [--skip-bad] [--archive FILE]",
        "bring ledger entries in from a spreadsheet's CSV file",
        "Brings the entries of one kind (--kind calibration, check, custody, standard, operator or "
        "instrument) in from a CSV file: a first row of column names, then one entry a row. The columns are "
        "named as the options of that kind's add command without their dashes (instrument, certificate, "
        "valid-until, ...; file, a scan's path beside the CSV file), in any order, and each row is checked "
        "by the same rules as the command; an empty cell is an option not given. An operator file may have "
        "a column event (certificate, suspended or reinstated). Comma- or semicolon-separated, UTF-8.\n\n"
        "Every row is checked before any is kept, in one transaction: a later row may name an earlier one "
        "(a check its standard). When any row is refused, each is listed with its line and why, and nothing "
        "is stored (exit 2) unless --skip-bad, which stores the others and lists what it skipped. --dry-run "
        "reports the same and stores nothing.",
        Plain<RunLedgerImport>, &CliOptions::importFile},
    CommandRow{
        Command::ArchiveVerify, "archive verify", "[--archive FILE] [--head HEAD... | --central SERVICE]",
        "check that no archived record was changed or lost",
        "Checks that no archived record was changed, removed or reordered, and that the downloads, the "
        "subject details, the ledger, the log and the file's own counts agree with the records: prints the "
        "archive's id, 'N records intact', its head and its tree head, or what is damaged or missing.\n\n"
        "--head checks a head taken before (a download's receipt: its tree head '@N:HEX', or an older "
        "receipt's head '#N:HEX'): only such a head proves that nothing was cut off the end and that the "
        "file was not rewritten since. With --central SERVICE, also every "
        "head that central archive holds of this file (its checkpoints and newest records pushed): fails "
        "naming the first head the file no longer reaches (a file cut short, rewritten or swapped since that "
        "push).",
        Verify},
    CommandRow{
        Command::ArchiveExport, "archive export",
        "[--archive FILE] [FILTER]... [--not-covered] [--qa-problems [REASON]]... (--xls FILE | --csv FILE)",
        "save the listed records as a workbook or a CSV file",
        "Saves the records archive list would print as a workbook (--xls; a sheet per 65,535 records) or "
        "as CSV (--csv FILE). The file is replaced only when whole.",
        Plain<RunArchiveExport>},
    CommandRow{
        Command::ArchiveStats, "archive stats",
        "(--by GROUPING | --glance) [--archive FILE] [FILTER]... [--not-covered] [--qa-problems [REASON]]... [--csv]",
        "count the tests the filters match, by group or at a glance",
        "Counts the tests the filters match, one row per group of --by: Group, Tests, the tests of each test "
        "mode (mode bytes 0, 1, other; titled in the language in force), then 'Above T' for each threshold "
        "set ([Statistics] Threshold1-3 in quillet.ini), then 'Not covered': the tests no valid calibration "
        "covered (--not-covered counts those alone), then 'QA problems' and a column for each QA reason (the "
        "tests with it; --qa-problems counts only tests that have any, or REASON). Tab-separated, or CSV with "
        "--csv.\n\n"
        "A month is YYYY-MM, a week YYYY-Www (ISO), a day YYYY-MM-DD, an hour 00-23, a weekday 1 (Monday) to "
        "7; dates, also for --from and --to here, are read in the date order of quillet.ini. Tests whose "
        "date, time or text does not read form the group with an empty name.\n\n"
        "--glance prints the Statistics window's glance instead: a line per figure (Tests, Refusals, 'Above T' "
        "for each threshold, Not covered, Instruments due or expired, Record numbers missing; named in the "
        "language in force) with its count for --from to --to and, when both are given, for the period "
        "before (as many whole months before whole months, else as many days) and the change. Instruments "
        "due or expired are those with tests in the period whose calibration on its last day (today, if "
        "that is earlier) is not valid; the numbers missing are those between each instrument's lowest and "
        "highest record of the period that the archive holds no record of.",
        Plain<RunArchiveStats>},
    CommandRow{
        Command::ArchiveDisclose, "archive disclose",
        "[--archive FILE] (--record ID... | --instrument ID --from YYYY-MM-DD --to YYYY-MM-DD [--neighbours N]) "
        "[--redact] [--sign KEY.pem --cert CERT.pem] [--central SERVICE] [--despite-damage] --out FILE.zip",
        "write a disclosure package of some archived records",
        "Writes a disclosure package: the records (CSV, frames), their chain, downloads and heads, the "
        "calibration, custody and checks of their instruments, each shown field's salt and every leaf's "
        "inclusion proof in the archive's log (proofs.json), what was asked for and what the package holds "
        "(STATEMENT.txt, statement.json), what every column means (DICTIONARY.txt), how to check it with "
        "Python alone (VERIFY.txt, verify_chain.py), MANIFEST.sha256 and with --sign its CMS signature. "
        "The package is dated now, or SOURCE_DATE_EPOCH when set: the same records and date give the same "
        "bytes, but for a signature's signing time.\n\n"
        "A record or key that is not there exits with 2 or 3, and no file is left behind. An archive that "
        "does not verify exits with 5 and writes nothing, unless --despite-damage. With --central SERVICE "
        "it also carries every head that central archive holds of this file (checkpoints.csv); a server "
        "that cannot be read, or a head the file contradicts, exits with 5 and writes nothing.",
        Disclose},
    CommandRow{
        Command::ArchiveProve, "archive prove", "[--archive FILE] (--record ID | --from HEAD) [--to HEAD]",
        "print a proof of the archive's log as JSON",
        "Prints, as JSON with RFC 9162's fields, an inclusion proof of record ID in the archive's log "
        "(--record) or a consistency proof from the tree head --from to the later one --to (default: the log "
        "now): the hashes from which anyone computes the tree head's root, without the archive. A tree head "
        "is written as a receipt gives it, '@N:' and 64 or the first 16 hex digits of its root.\n\n"
        "A head the archive's log no longer gives (the file was changed since, or it is another archive's) "
        "exits with 5 and says why.",
        Plain<RunArchiveProve>},
    CommandRow{
        Command::ArchivePush, "archive push", "[--archive FILE] [--central SERVICE] [--station NAME]",
        "send the central archive what it does not hold yet",
        "Verifies the archive, then sends the central archive what it does not hold yet of this desk's "
        "records and ledger, in batches; a push that was cut off is finished by the next one.",
        Central},
    CommandRow{
        Command::CentralInit, "central init", "[--central SERVICE]",
        "create or upgrade the central archive's tables",
        "Creates or upgrades the central archive's tables; run by their owner.", Central},
    CommandRow{
        Command::CentralStationAdd, "central station add", "NAME --login ROLE [--central SERVICE]",
        "bind a station to a desk's login",
        "Binds station NAME to the desk's login ROLE (run by the owner): that login then pushes as NAME and "
        "as no other station.",
        Central, &CliOptions::stationName},
    CommandRow{
        Command::CentralGrantAdd, "central grant add",
        "--login ROLE (--record ID | --instrument ID --from YYYY-MM-DD --to YYYY-MM-DD) --until YYYY-MM-DD "
        "[--central SERVICE]",
        "let a discovery login read some tests unredacted",
        "Gives the discovery login ROLE (a member of quillet_discovery) a discovery grant, run by the owner or an "
        "analyst: until the --until day, that login reads one record (--record, its central id) or one "
        "instrument's tests of the days --from to --to (read in the date order of quillet.ini) unredacted, "
        "licence and the subject's name, address and plate included, in the portal and anywhere else.",
        Central},
    CommandRow{
        Command::CentralGrantList, "central grant list", "[--central SERVICE]",
        "the discovery grants the login may read",
        "Prints the discovery grants (an analyst: every one; a discovery login: its own), newest first, "
        "tab-separated.",
        Central},
    CommandRow{
        Command::CentralList, "central list", "[--central SERVICE] [--station NAME] [FILTER]... [--csv]",
        "as archive list, over the central archive",
        "As archive list, over the central archive (--station: only what that desk pushed).", Central},
    CommandRow{
        Command::CentralExport, "central export",
        "[--central SERVICE] [--station NAME] [FILTER]... (--xls FILE | --csv FILE)",
        "as archive export, over the central archive", "As archive export, over the central archive.", Central},
    CommandRow{
        Command::CentralStats, "central stats",
        "(--by GROUPING | --glance) [--central SERVICE] [--station NAME] [FILTER]... [--csv]",
        "as archive stats, over the central archive", "As archive stats, over the central archive.", Central},
    CommandRow{
        Command::CentralInstruments, "central instruments", "[--central SERVICE] [--csv]",
        "as archive instruments, over every desk's records",
        "As archive instruments, over every desk's records and ledgers, with Custody and the Station that "
        "filed the certificate.",
        Central},
    CommandRow{
        Command::CentralLedger, "central ledger",
        "--kind KIND [--instrument ID] [--officer NUMBER] [--central SERVICE]",
        "as archive KIND list, over every desk's ledger",
        "Lists the entries of one kind (calibration, check, custody, standard, operator or instrument) that "
        "every desk pushed, as archive KIND list lists a desk's own: each entry by the desk's own entry "
        "number (Entry, Supersedes and Superseded by), its verdict, uses and scan, and a last column, "
        "Station, naming the desk that filed it. It needs a login that reads the ledgers, as central "
        "instruments does.",
        Central},
};

// What parsing all the usage lines gives. usages runs parallel to kCommands, entry for entry, and
// problem holds the first fault met, or stays empty.
struct ReadTable {
    std::vector<UsageTerm> usages;  // one per row of kCommands
    std::string problem;
};

// The usage lines are read once, the first time anyone asks.
const ReadTable& Read() {
    // A local static is initialised once, even when several threads arrive together, and every
    // later call returns the same object. The lambda must not call CommandUsage(), OptionsOf() or
    // Takes(), directly or through a helper: they come back into Read(), and entering a static's
    // initialisation again from within itself is undefined behaviour.
    static const ReadTable table = [] {
        ReadTable read;
        // Goes through the whole table even after a fault, so that one bad usage line does not
        // take the others' options away.
        for (const CommandRow& row : kCommands) {
            UsageTerm usage;
            std::string error;
            if (!ParseUsageLine(row.usage, CliOptionTable(), usage, error)) {
                // Only the first problem is kept; a later one comes to light once the earlier is
                // mended. The row's words are put in front so that the message names the command
                // at fault.
                if (read.problem.empty()) read.problem = std::string("the usage line of ") + row.words + ": " + error;
                // Drops whatever the parser may have filled in before it failed. The command then
                // counts as taking no options, rather than some of them.
                usage = {};
            } else if (UsageOperand(usage).empty() != (row.operand == nullptr) && read.problem.empty()) {
                // Reached when just one of the two is there: an operand in the usage line, or a
                // member to keep it in. "central station add" has both NAME and stationName, and
                // "archive gaps" has neither, so both pass. Unlike a line that does not read, the
                // parsed usage is kept here and only the problem is noted.
                read.problem = std::string(row.words) + ": an operand in the usage line needs a place to go, "
                               "and a place needs an operand";
            }
            // Runs for good and bad lines alike. Skipping a bad one would shift every later entry
            // by one, and CommandUsage() would then give those commands their neighbour's options.
            read.usages.push_back(std::move(usage));
        }
        return read;
    }();
    return table;
}

// Tells whether the row's words continue the prefix by at least one more whole word. The row that
// equals the prefix is not under it, so "ports" has nothing under it.
bool Under(const CommandRow& row, std::string_view prefix) {
    const std::string_view words = row.words;
    // The size test comes before the index so that words equal to the prefix are not read past
    // their end. The test for a space keeps to whole words: "archive instrument" matches "archive
    // instrument set" but not "archive instruments", where the next character is an 's'. A prefix
    // with a trailing space matches nothing, since the character after it would have to be a
    // second space.
    return prefix.empty() || (words.starts_with(prefix) && words.size() > prefix.size() && words[prefix.size()] == ' ');
}

// Compares addresses, not names. The option has to be the very row the parsed usage lines point
// to; a copy of it with the same contents would be found in no command.
bool Takes(const CommandRow& row, const OptionRow& option) {
    const std::vector<const OptionRow*> taken = OptionsOf(row);
    return std::find(taken.begin(), taken.end(), &option) != taken.end();
}

}  // namespace

// The span views the constant array itself, so it and pointers into it stay good as long as the
// program runs. Rows should be passed on by reference or pointer, as CommandUsage() depends on
// their address.
std::span<const CommandRow> CommandTable() { return kCommands; }

const UsageTerm& CommandUsage(const CommandRow& command) {
    // The row's place in kCommands is worked out from its address: "ports" gives 0, "download" 1,
    // "archive list" 2. The argument must therefore be an element of kCommands. For a copied
    // CommandRow the subtraction is undefined and the index meaningless, and nothing checks it.
    return Read().usages[static_cast<std::size_t>(&command - kCommands.data())];
}

// Asking this has the whole table read if that has not happened yet. Nothing in the other
// functions here reports a problem on its own: they carry on with an empty usage, so a caller that
// wants to know must ask.
std::string TableProblem() { return Read().problem; }

std::vector<const OptionRow*> OptionsOf(const CommandRow& command) {
    std::vector<const OptionRow*> options;
    // Keeps the first mention of each row and passes over later ones, again by address. A command
    // whose usage line did not read gives an empty list. The pointers are borrowed from the option
    // table and are not the caller's to free.
    for (const OptionRow* row : UsageOptions(CommandUsage(command)))
        if (std::find(options.begin(), options.end(), row) == options.end()) options.push_back(row);
    return options;
}

// An empty result means either that the prefix is unknown or that it is already a complete command
// with nothing after it, such as "download"; a caller that must tell these apart has to compare
// the words itself.
std::vector<const CommandRow*> CommandsUnder(std::string_view prefix) {
    std::vector<const CommandRow*> under;
    for (const CommandRow& row : kCommands)
        if (Under(row, prefix)) under.push_back(&row);
    return under;
}

std::vector<std::string> NextWords(std::string_view prefix) {
    std::vector<std::string> words;
    for (const CommandRow* row : CommandsUnder(prefix)) {
        // The extra 1 skips the space after the prefix; an empty prefix has no such space. For
        // "archive calibration", 19 characters long, the cut at 20 leaves "add" and then "list".
        // Under() has already made sure that a space and thus this position exist, so substr()
        // cannot throw.
        std::string_view rest = std::string_view(row->words).substr(prefix.empty() ? 0 : prefix.size() + 1);
        // When no space is left, find() gives npos and substr() takes all the rest, so the last
        // word of a command comes out whole.
        std::string next(rest.substr(0, rest.find(' ')));
        // Several commands share a word: "archive calibration add" and "archive calibration list"
        // both give "calibration" after "archive", and it is listed where it first occurs.
        if (std::find(words.begin(), words.end(), next) == words.end()) words.push_back(std::move(next));
    }
    return words;
}

// Builds the list in two passes: first the names in table order, with a group folded into one
// phrase when all its commands take the option, then the punctuation. An option that no command
// takes gives an empty string, which a caller has to allow for in its sentence.
std::string CommandsTaking(const OptionRow& option) {
    std::vector<std::string> names;
    std::vector<std::string> groupsDone;
    for (const CommandRow& row : kCommands) {
        if (!Takes(row, option)) continue;
        const std::string_view words = row.words;
        // The group is the first word. For "download" there is no space, so the group is the
        // command's whole name.
        const std::string group(words.substr(0, words.find(' ')));
        const std::vector<const CommandRow*> members = CommandsUnder(group);
        // The size test is needed for commands of a single word: nothing is under "ports", and
        // all_of over an empty range is true, so without it the text would read "the ports
        // commands". One command lacking the option is enough to have the group's takers named one
        // by one.
        const bool wholeGroup = members.size() > 1 && std::all_of(members.begin(), members.end(), [&](auto* m) {
            return Takes(*m, option);
        });
        if (!wholeGroup) {
            names.emplace_back(words);
        } else if (std::find(groupsDone.begin(), groupsDone.end(), group) == groupsDone.end()) {
            // The first command of a complete group adds the phrase and marks the group; the ones
            // after it find the mark and add nothing. For --archive, which download and all the
            // archive commands take, this leaves two names: "download" and "the archive commands".
            groupsDone.push_back(group);
            names.push_back("the " + group + " commands");
        }
    }
    std::string text;
    // Nothing goes before the first name, " and " before the last and ", " before those between.
    // With --xls there are three names, giving "download, archive export and central export"; with
    // two, as for --port, it is "ports and download". A single name stands alone, because the test
    // for the first comes before the test for the last.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Searches from the top and returns the first match, so a Command value must stand in one row
// only: a second row with the same value would appear in the help but could not be run. Callers
// have to check for null, which is also the answer for a value that no row carries.
const CommandRow* FindCommand(Command command) {
    for (const CommandRow& row : kCommands)
        if (row.command == command) return &row;
    return nullptr;
}

// Answers from the row and the options without running anything, so a caller can decide beforehand
// which program gets the command.
bool IsCentralCommand(const CliOptions& options) {
    const CommandRow* row = FindCommand(options.command);
    if (!row) return false;
    // Rows that point to Central are central whatever the options say, so "archive push" counts
    // even without --central. Verify and Disclose count only when a service is named, by the same
    // test they make themselves. A new wrapper that may call Central() has to be added here as
    // well, or its central form goes unrecognised.
    return row->run == &Central || ((row->run == &Verify || row->run == &Disclose) && !options.central.empty());
}

// The single way from a parsed command line to a command. The options are used as they stand, with
// no check against the usage line, so they should come from a parse that succeeded. The command's
// own exit status is returned unchanged.
int RunCommand(const Invocation& invocation) {
    const CommandRow* row = FindCommand(invocation.options.command);
    return row ? row->run(invocation) : kExitUsage;
}

}  // namespace quillet::cli
