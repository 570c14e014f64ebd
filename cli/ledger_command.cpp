// quillet-cli's ledger commands (see ledger_command.h).
#include "cli/ledger_command.h"

#include "archive/archive.h"
#include "cli/archive_command.h"
#include "fileio/input_file.h"
#include "fileio/utf8_path.h"
#include "lang/text_codec.h"
#include "lang/user_account.h"
#include "ledger/accuracy.h"
#include "ledger/operators.h"
#include "settings/user_settings.h"

#include <ctime>
#include <map>
#include <memory>

namespace quillet::cli {
namespace {

using archive::Archive;
using archive::ArchiveStatus;
using ledger::LedgerEntry;
using ledger::LedgerKind;

// Opens the archive the options name. On failure the reason is already on `err` and the result is
// null, so callers just return kExitArchive. The caller owns what comes back.
std::unique_ptr<Archive> OpenLedger(const CliOptions& options, archive::OpenMode mode, std::ostream& err) {
    const std::filesystem::path file = ArchivePathFor(options);
    // The error_code overload keeps exists() from throwing; a path that cannot be examined counts
    // as absent and gets the same message. An empty path passes this check, and what is wrong with
    // it is left for Archive::Open to say.
    std::error_code ec;
    // A ledger entry is for records already archived: never make a new file for one.
    if (mode == archive::OpenMode::ReadWrite && !file.empty() && !std::filesystem::exists(file, ec)) {
        err << "quillet-cli: the archive \"" << file.string() << "\" cannot be opened: there is no such file\n";
        return nullptr;
    }
    ArchiveStatus status;
    auto opened = Archive::Open(file, mode, status);
    if (!opened) err << "quillet-cli: " << status.message << "\n";
    return opened;
}

// Warns of an --instrument the archive holds no records of (an empty list
// must not read as an instrument without entries). archive gaps needs none:
// the archive refuses the question.
void WarnIfNotHeld(const CliOptions& options, Archive& archive, std::ostream& err) {
    // When the identifiers cannot be read the warning is simply left out: the caller goes on to
    // read the entries and reports a failure there. The warning does not change the exit status.
    std::vector<std::u16string> held;
    if (!options.instruments.empty() && archive.InstrumentIdentifiers(held).Ok())
        WarnOfUnknownInstruments(options, held, "the archive", err);
}

std::string NumberText(std::int64_t number) { return ToUtf8(archive::RecordNumberText(number)); }

// A day that is not set becomes an empty cell, so the columns after it keep their places.
std::string DayText(const std::optional<std::int32_t>& day) { return day ? calendar::IsoDayText(*day) : std::string(); }

// A line of cells, tab-separated or as CSV.
std::string Line(const std::vector<std::string>& cells, bool csv) {
    // CsvLine works on UTF-16, so the UTF-8 cells are converted first. Its line is returned as it
    // comes; the newline at the end of this function belongs to the tab-separated form.
    if (csv) {
        std::vector<std::u16string> wide;
        for (const std::string& c : cells) wide.push_back(FromUtf8(c));
        return CsvLine(wide);
    }
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) text += '\t';
        text += cells[c];
    }
    return text + "\n";
}

// An entry the archive refused is the caller's mistake (exit 2); any other
// failure is the archive's (exit 5).
int Failed(const ArchiveStatus& status, std::ostream& err) {
    err << "quillet-cli: " << status.message << "\n";
    return status.error == archive::ArchiveError::Refused ? kExitUsage : kExitArchive;
}

// The bytes of a scan, or why they cannot be had: a file that is not there,
// not a regular file (a FIFO or a device is refused at once rather than
// waited on), empty, larger than the ledger keeps, or unreadable.
bool ReadScan(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes, std::string& error) {
    // Cleared before anything can fail, so after a false return `bytes` is empty and holds nothing
    // of an earlier scan.
    bytes.clear();
    std::string read;
    const InputStatus status = ReadInputFile(file, ledger::kMaxScanBytes, read);
    // An empty file reads without error, so it has to be tested for separately. Inside this branch
    // an Ok status can therefore mean just one thing, an empty file, and the choice of message
    // below relies on that. The message spells out 32 MiB, so it must be changed together with
    // kMaxScanBytes.
    if (!status.Ok() || read.empty()) {
        error = "the scan \"" + PathToUtf8(file) + "\" " +
                (status.error == InputError::TooLarge ? std::string("is larger than 32 MiB")
                 : status.Ok()                        ? std::string("is empty")
                                                      : status.reason);
        return false;
    }
    bytes.assign(read.begin(), read.end());
    return true;
}

}  // namespace

// Turns the options of an adding command into a ledger entry without touching the archive. The
// fields shared by the kinds are set first, then those of the kind the command stands for, and the
// scan is read last. On false, `error` says why and `out` may be half filled, so it must not be
// added. A relative scan path is taken from `scanFolder`, or from the working directory when that
// is empty.
bool AdditionFromOptions(const CliOptions& o, const std::filesystem::path& scanFolder, archive::LedgerAddition& out,
                         std::string& error) {
    // Starting from an empty addition matters when the caller reuses `out`: the switch sets just
    // the fields of one kind, and the others must not keep values of an earlier entry.
    out = {};
    LedgerEntry& e = out.entry;
    if (!o.instruments.empty()) e.instrument = FromUtf8(o.instruments.front());
    e.supersedes = o.supersedes;
    e.notes = FromUtf8(o.notes);
    e.enteredBy = UserAccountName();
    // Several kinds share fields under one name: `party` is the issuer of a calibration, the
    // holder in a custody entry and the operator's name in an operator entry. Dates are not
    // checked here; apart from the register's, a missing one becomes 0.
    switch (o.command) {
        case Command::ArchiveCalibrationAdd:
            e.kind = LedgerKind::Calibration;
            e.certificate = FromUtf8(o.certificate);
            e.party = FromUtf8(o.issuedBy);
            e.date = o.calibratedOn.value_or(0);
            e.until = o.validUntil;
            break;
        case Command::ArchiveCheckAdd:
            e.kind = LedgerKind::Check;
            // Without a kind given, the entry counts as an accuracy check.
            e.check = o.checkKind.value_or(ledger::CheckKind::AccuracyCheck);
            e.date = o.checkOn.value_or(0);
            e.result = FromUtf8(o.result);
            // A check against a standard names it by its lot, where an
            // older one kept its reference as free text.
            e.reference = FromUtf8(o.standard.empty() ? o.reference : o.standard);
            e.referenceExpiry = o.referenceExpiry;
            e.found = o.found;
            e.party = FromUtf8(o.issuedBy);
            // The verdict the caller states travels beside the entry in the addition, not as a
            // field of the entry.
            out.statedPassed = o.verdictPassed;
            break;
        case Command::ArchiveCustodyAdd:
            e.kind = LedgerKind::Custody;
            e.party = FromUtf8(o.holder);
            e.date = o.fromDate.value_or(0);
            e.until = o.toDate;
            break;
        case Command::ArchiveStandardAdd:
            e.kind = LedgerKind::Standard;
            e.standardKind = o.standardKind.value_or(ledger::StandardKind::WetBath);
            // The lot goes into `reference`, the same field in which a check names its standard.
            // StandardOfLot finds the standard of a check by this text and the instrument, so both
            // sides have to keep using it.
            e.reference = FromUtf8(o.lot);
            e.certificate = FromUtf8(o.certificate);
            e.target = o.target;
            e.unit = FromUtf8(o.unit);
            e.tolerance = o.tolerance;
            e.referenceExpiry = o.expires;
            e.date = o.checkOn.value_or(0);  // 0: put on no day given
            e.until = o.offDay;
            e.usesAllowed = o.uses;
            e.party = FromUtf8(o.issuedBy);
            break;
        case Command::ArchiveOperatorAdd:
        case Command::ArchiveOperatorSuspend:
        case Command::ArchiveOperatorReinstate:
            e.kind = LedgerKind::Operator;
            // An operator entry is about an officer and not an instrument, so an instrument taken
            // over from the options above is dropped again.
            e.instrument.clear();
            e.officer = FromUtf8(o.officer);
            e.operatorEvent = o.command == Command::ArchiveOperatorAdd       ? ledger::OperatorEvent::Certificate
                              : o.command == Command::ArchiveOperatorSuspend ? ledger::OperatorEvent::Suspended
                                                                             : ledger::OperatorEvent::Reinstated;
            e.certificate = FromUtf8(o.certificate);
            e.party = FromUtf8(o.name);
            // A new certificate starts on the `fromDate` option, while a suspension or
            // reinstatement happens on the single day in `checkOn`.
            e.date = o.command == Command::ArchiveOperatorAdd ? o.fromDate.value_or(0) : o.checkOn.value_or(0);
            e.until = o.untilDay;
            break;
        case Command::ArchiveInstrumentSet:
            e.kind = LedgerKind::Register;
            // The register is the one kind whose missing date means today instead of 0.
            e.date = o.checkOn.value_or(TodayLocal());
            e.model = FromUtf8(o.model);
            e.serial = FromUtf8(o.serial);
            e.firmware = FromUtf8(o.firmware);
            e.location = FromUtf8(o.location);
            e.inServiceSince = o.inServiceSince;
            break;
        default:
            error = "no ledger entry is added by " + o.words;
            return false;
    }
    if (!o.scanFile.empty()) {
        // With a `scanFolder` of "batch", the scan "papers/a.pdf" is read from
        // "batch/papers/a.pdf", while an absolute path is used as it stands.
        const std::filesystem::path file =
            o.scanFile.is_absolute() || scanFolder.empty() ? o.scanFile : scanFolder / o.scanFile;
        if (!ReadScan(file, out.scan, error)) return false;
        // Just the last part of the path is kept as the name, "a.pdf" for "papers/a.pdf", so the
        // ledger does not record the folders of the machine it was entered on. It is set after the
        // read, so a scan that failed leaves no name behind.
        e.scanName = o.scanFile.filename().u16string();
    }
    return true;
}

// Does nothing for an entry that brings its own scan or corrects no other. Otherwise it copies
// digest and name from the corrected entry, provided that one is of the same kind and has a scan;
// `scan` itself stays empty. If entry 7 corrects entry 4, it takes over the digest of 4, and a
// later entry 9 correcting 7 finds the digest there, so a chain of corrections keeps its scan
// without being followed back.
void KeepCorrectedScan(archive::LedgerAddition& a, const std::vector<LedgerEntry>& entries) {
    if (!a.scan.empty() || !a.entry.supersedes) return;
    for (const LedgerEntry& e : entries) {
        if (e.id != *a.entry.supersedes || e.kind != a.entry.kind || !e.scanSha) continue;
        a.entry.scanSha = e.scanSha;
        a.entry.scanName = e.scanName;
    }
}

// Words the verdict for the line printed after an add. The result is empty, and the caller then
// prints no verdict, when the entry is not a check against a standard, when no standard of its lot
// is in `current`, or when VerdictOf reaches none. A passed check reads, for instance, "passed:
// 0.081 within 0.005 of 0.080": the value found, the tolerance and the target, as the entries hold
// them.
std::string VerdictText(const LedgerEntry& entry, const std::vector<LedgerEntry>& current) {
    if (!ledger::IsStandardCheck(entry)) return {};
    const LedgerEntry* standard = ledger::StandardOfLot(current, entry.instrument, entry.reference);
    if (!standard) return {};
    switch (ledger::VerdictOf(entry.found, *standard)) {
        case ledger::CheckVerdict::Passed:
            return "passed: " + entry.found + " within " + standard->tolerance + " of " + standard->target;
        case ledger::CheckVerdict::Failed:
            return "failed: " + entry.found + " not within " + standard->tolerance + " of " + standard->target;
        case ledger::CheckVerdict::None: break;
    }
    return {};
}

namespace {

// Adds the entry the options say: "ledger entry N added", with the verdict
// of a check against a standard.
int AddEntry(const CliOptions& options, std::ostream& out, std::ostream& err) {
    // The entry is built before the archive is opened, so a wrong command or an unreadable scan
    // ends with kExitUsage and leaves the archive alone.
    archive::LedgerAddition addition;
    std::string error;
    if (!AdditionFromOptions(options, {}, addition, error)) {
        err << "quillet-cli: " << error << "\n";
        return kExitUsage;
    }
    auto opened = OpenLedger(options, archive::OpenMode::ReadWrite, err);
    if (!opened) return kExitArchive;
    std::vector<LedgerEntry> entries;
    // Read before the add because KeepCorrectedScan has to find the corrected entry among them and
    // complete the addition first.
    if (const ArchiveStatus s = opened->LedgerEntries({}, entries); !s.Ok()) return Failed(s, err);
    // A correction without a scan of its own keeps the one of the entry it
    // corrects, which the archive holds once, named by its digest.
    KeepCorrectedScan(addition, entries);
    std::vector<archive::LedgerAdditionResult> results;
    const ArchiveStatus status = opened->AddLedgerEntries({&addition, 1}, archive::LedgerBatch::AllOrNothing, results);
    // Two failures have to be told apart: `status` speaks for the whole batch, `refused` for this
    // one entry. The id in the result means something only after both are Ok.
    if (!status.Ok()) return Failed(status, err);
    if (!results[0].refused.Ok()) return Failed(results[0].refused, err);
    out << "ledger entry " << results[0].id << " added";
    if (ledger::IsStandardCheck(addition.entry)) {
        // Read again, since the list from before the add lacks the new entry, and CurrentEntries
        // must see it to tell which entries are in force now. The verdict is worked out against
        // that state.
        if (const ArchiveStatus s = opened->LedgerEntries({}, entries); !s.Ok()) return Failed(s, err);
        const std::vector<LedgerEntry> current = ledger::CurrentEntries(entries);
        if (const std::string verdict = VerdictText(addition.entry, current); !verdict.empty()) out << ": " << verdict;
    }
    out << "\n";
    return kExitSuccess;
}

}  // namespace

// The meaning of `day` depends on the state: the end of validity for Valid, Due and Expired, but
// the first day out of service for OutOfService, which also shows no certificate. Unknown leaves
// the switch for the last line. There is no default case, so compilers that check switches over
// enumerations can point out a state added later.
std::string CalibrationStatusText(const ledger::CalibrationStatus& s) {
    const std::string certificate = " (" + ToUtf8(s.certificate) + ")";
    switch (s.state) {
        case ledger::CalibrationState::Valid: return "valid until " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::Due: return "due: valid until " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::Expired: return "expired on " + calendar::IsoDayText(s.day) + certificate;
        case ledger::CalibrationState::OutOfService: return "out of service since " + calendar::IsoDayText(s.day);
        case ledger::CalibrationState::Unknown: break;
    }
    return "no calibration on record";
}

// These nine titles belong to the nine cells of OverviewCells by position alone; a column added,
// moved or removed in one has to be changed in the other too.
std::vector<std::string> OverviewTitles() {
    return {"Instrument", "Records",   "Lowest",        "Highest",    "Missing",
            "First test", "Last test", "Last download", "Calibration"};
}

std::vector<std::string> OverviewCells(const ledger::InstrumentOverviewRow& r) {
    // An instrument without a lowest or highest number, or without a first or last day, gets empty
    // cells there, while the two counts are printed even when they are 0.
    return {ToUtf8(r.instrument),
            std::to_string(r.records),
            r.lowest ? NumberText(*r.lowest) : "",
            r.highest ? NumberText(*r.highest) : "",
            std::to_string(r.missingCount),
            DayText(r.firstDay),
            DayText(r.lastDay),
            r.lastDownload,
            CalibrationStatusText(r.calibration)};
}

// Six more titles, matched by position with OverviewQaCells in the same way. They are kept apart
// from OverviewTitles, and RunArchiveInstruments appends them behind the first nine.
std::vector<std::string> OverviewQaTitles() {
    return {"QA today", "QA next", "Model", "Serial", "Firmware", "Location"};
}

std::vector<std::string> OverviewQaCells(const ledger::InstrumentOverviewRow& r) {
    // Stays empty when no change of the QA state is foreseen; otherwise it holds the day of the
    // change, a colon and the state that follows.
    std::string next;
    if (r.qa.changesOn) next = calendar::IsoDayText(*r.qa.changesOn) + ": " + ToUtf8(QaText(r.qa.then));
    return {ToUtf8(QaText(r.qa.today)), next,           ToUtf8(r.model),
            ToUtf8(r.serial),           ToUtf8(r.firmware), ToUtf8(r.location)};
}

std::string OverviewLine(const std::vector<std::string>& cells, bool csv) { return Line(cells, csv); }

// Gives the local day as one number in the form yyyymmdd, which keeps days in calendar order when
// compared as integers.
std::int32_t TodayLocal() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);  // this program has one thread here
    if (!local) return 19700101;
    // tm_year counts from 1900 and tm_mon from 0, so tm_year 124, tm_mon 0 and tm_mday 31 give
    // 2024 * 10000 + 1 * 100 + 31 = 20240131.
    return (local->tm_year + 1900) * 10000 + (local->tm_mon + 1) * 100 + local->tm_mday;
}

int RunArchiveInstruments(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    std::vector<ledger::InstrumentOverviewRow> rows;
    // The day and the due days are read once and used for both queries, so the table and the
    // warnings below it agree even when midnight passes in between.
    const std::int32_t today = TodayLocal();
    const int dueDays = ReadCalibrationDueDays();
    ArchiveStatus status = opened->Overview(ReadDateOrder(), today, dueDays, rows, ReadQualitySettings());
    if (!status.Ok()) return Failed(status, err);
    // Both queries are finished before the first byte is written, so a failure in either leaves
    // `out` empty instead of cutting a table short.
    std::vector<ledger::OperatorRunningOut> due;
    status = opened->OperatorsRunningOut(today, dueDays, due);
    if (!status.Ok()) return Failed(status, err);
    // The byte order mark has to be the very first output. It lets spreadsheet programs recognise
    // the CSV as UTF-8; the tab-separated form goes without it.
    if (options.csv) out << kUtf8Bom;
    std::vector<std::string> titles = OverviewTitles();
    for (std::string& t : OverviewQaTitles()) titles.push_back(std::move(t));
    out << Line(titles, options.csv);
    for (const ledger::InstrumentOverviewRow& r : rows) {
        std::vector<std::string> cells = OverviewCells(r);
        // The QA cells follow the overview cells in the same order in which the two lists of
        // titles were joined above.
        for (std::string& c : OverviewQaCells(r)) cells.push_back(std::move(c));
        out << Line(cells, options.csv);
    }
    // Beside the table, not in it: the operators whose certificates run out.
    for (const ledger::OperatorRunningOut& o : due)
        err << "quillet-cli: the operator certificate " << ToUtf8(o.certificate) << " of officer " << ToUtf8(o.officer)
            << (o.name.empty() ? "" : " (" + ToUtf8(o.name) + ")") << " runs out on " << calendar::IsoDayText(o.validUntil)
            << "\n";
    return kExitSuccess;
}

int RunArchiveGaps(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    std::vector<ledger::NumberRange> missing;
    // Needs at least one instrument in the options, since front() of an empty vector is undefined.
    // Further ones are not looked at.
    const ArchiveStatus status = opened->InstrumentGaps(FromUtf8(options.instruments.front()), missing);
    if (!status.Ok()) return Failed(status, err);
    // A range from 12 to 15 prints its two ends joined by a hyphen, and one from 20 to 20 prints
    // its number once. An instrument without gaps gives no output and still counts as success.
    for (const ledger::NumberRange& r : missing)
        out << NumberText(r.first) << (r.last != r.first ? "-" + NumberText(r.last) : std::string()) << "\n";
    return kExitSuccess;
}

// This and the seven commands after it differ in name alone: AddEntry leaves it to
// AdditionFromOptions to choose the kind of entry by options.command, which must therefore be set
// to match the function called.
int RunCalibrationAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunCustodyAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunCheckAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunStandardAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunOperatorAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunOperatorSuspend(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunOperatorReinstate(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}
int RunInstrumentSet(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return AddEntry(options, out, err);
}

namespace {

// What a list's cells are worked out from beside the entry itself.
struct ListContext {
    // Maps the id of a corrected entry to the id of the entry that corrects it, the reverse of
    // LedgerEntry::supersedes.
    std::map<std::int64_t, std::int64_t> supersededBy;
    // What CurrentEntries makes of the whole list. Verdicts, uses and standards are looked up
    // here, not among the rows being printed.
    std::vector<LedgerEntry> current;
    // Borrowed from the listing, not owned, so the listing must outlive the context. Null means
    // that ids are shown as they are.
    const std::map<std::int64_t, std::int64_t>* numbers = nullptr;  // LedgerListing::numbers
    // An entry's id as the listing shows it.
    std::string Number(std::int64_t id) const {
        // An id missing from the map falls back to the id itself, so a reference to an entry
        // without a number of its own still prints something.
        if (numbers) {
            const auto it = numbers->find(id);
            if (it != numbers->end()) return std::to_string(it->second);
        }
        return std::to_string(id);
    }
};

// A title with the function that makes its cells, kept together so that the two cannot drift
// apart. `cell` is a plain function pointer, which a lambda converts to only if it captures
// nothing; whatever a cell needs beyond its entry has to come through ListContext.
struct Column {
    const char* title;
    std::string (*cell)(const LedgerEntry& e, const ListContext& c);
};

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

// The columns each kind lists after Entry and its instrument (or officer),
// in the order the lists print them; then come Notes, the corrections, the
// scan and who entered it when, for every kind.
const std::vector<Column>& ColumnsOf(LedgerKind kind) {
    // The tables are static, so they are built once, on first use, and the references returned
    // stay valid for the rest of the run.
    static const std::vector<Column> calibration = {
        {"Certificate", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.certificate); }},
        {"Issued by", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.party); }},
        {"Calibrated", [](const LedgerEntry& e, const ListContext&) { return calendar::IsoDayText(e.date); }},
        {"Valid until", [](const LedgerEntry& e, const ListContext&) { return DayText(e.until); }},
    };
    static const std::vector<Column> check = {
        {"Kind", [](const LedgerEntry& e, const ListContext&) { return std::string(CheckKindWord(e.check)); }},
        {"On", [](const LedgerEntry& e, const ListContext&) { return calendar::IsoDayText(e.date); }},
        {"Result", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.result); }},
        {"Reference", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.reference); }},
        {"Reference expiry", [](const LedgerEntry& e, const ListContext&) { return DayText(e.referenceExpiry); }},
        {"By", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.party); }},
        {"Found", [](const LedgerEntry& e, const ListContext&) { return e.found; }},
        {"Verdict",
         [](const LedgerEntry& e, const ListContext& c) {
             // Worked out anew for each listing from the current entries and not read from the
             // check, so the cell can change when a standard is corrected. A check without a
             // verdict leaves the cell empty.
             switch (ledger::VerdictOf(c.current, e)) {
                 case ledger::CheckVerdict::Passed: return std::string("pass");
                 case ledger::CheckVerdict::Failed: return std::string("fail");
                 case ledger::CheckVerdict::None: break;
             }
             return std::string();
         }},
        {"Use",
         [](const LedgerEntry& e, const ListContext& c) {
             if (!ledger::IsStandardCheck(e)) return std::string();
             const LedgerEntry* standard = ledger::StandardOfLot(c.current, e.instrument, e.reference);
             // Shows which use of its standard the check was: "3 of 50" for the third use where
             // the standard allows 50, and plain "3" when it sets no limit or no standard of that
             // lot is in force.
             std::string use = std::to_string(ledger::UseNumber(c.current, e));
             if (standard && standard->usesAllowed) use += " of " + std::to_string(*standard->usesAllowed);
             return use;
         }},
    };
    // For custody the shared `party` field is the holder. An entry without an end date leaves its
    // last cell empty.
    static const std::vector<Column> custody = {
        {"Holder", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.party); }},
        {"From", [](const LedgerEntry& e, const ListContext&) { return calendar::IsoDayText(e.date); }},
        {"To", [](const LedgerEntry& e, const ListContext&) { return DayText(e.until); }},
    };
    // Here `reference` is the lot and `party` the supplier. A date of 0 stands for no day given,
    // as AdditionFromOptions stores it, and is shown as an empty cell, not formatted as a day.
    static const std::vector<Column> standard = {
        {"Lot", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.reference); }},
        {"Kind", [](const LedgerEntry& e, const ListContext&) { return std::string(StandardKindWord(e.standardKind)); }},
        {"Certificate", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.certificate); }},
        {"Target", [](const LedgerEntry& e, const ListContext&) { return e.target; }},
        {"Unit", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.unit); }},
        {"Tolerance", [](const LedgerEntry& e, const ListContext&) { return e.tolerance; }},
        {"Expires", [](const LedgerEntry& e, const ListContext&) { return DayText(e.referenceExpiry); }},
        {"On", [](const LedgerEntry& e, const ListContext&) { return e.date ? calendar::IsoDayText(e.date) : ""; }},
        {"Off", [](const LedgerEntry& e, const ListContext&) { return DayText(e.until); }},
        {"Uses allowed",
         [](const LedgerEntry& e, const ListContext&) {
             return e.usesAllowed ? std::to_string(*e.usesAllowed) : std::string();
         }},
        {"Used",
         [](const LedgerEntry& e, const ListContext& c) {
             // The checks of its instrument naming its lot, for the one in force.
             std::int64_t used = 0;
             // An empty cell says that no standard of this lot is in force, which differs from 0,
             // a standard in force that no check has used yet. The lookup goes by instrument and
             // lot, not by the entry's id.
             if (ledger::StandardOfLot(c.current, e.instrument, e.reference) == nullptr) return std::string();
             // Counts over `current` and not over the full list, so that corrected checks count
             // just as far as CurrentEntries keeps them.
             for (const LedgerEntry& x : c.current)
                 if (ledger::IsStandardCheck(x) && x.instrument == e.instrument && x.reference == e.reference) ++used;
             return std::to_string(used);
         }},
        {"Supplier", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.party); }},
    };
    // `party` holds the operator's name here. The officer is not among these columns, because
    // WriteLedgerListing puts it second in the row, where other kinds show the instrument.
    static const std::vector<Column> operators = {
        {"Event", [](const LedgerEntry& e, const ListContext&) { return std::string(OperatorEventWord(e.operatorEvent)); }},
        {"Certificate", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.certificate); }},
        {"Name", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.party); }},
        {"From", [](const LedgerEntry& e, const ListContext&) { return calendar::IsoDayText(e.date); }},
        {"Until", [](const LedgerEntry& e, const ListContext&) { return DayText(e.until); }},
    };
    static const std::vector<Column> reg = {
        {"On", [](const LedgerEntry& e, const ListContext&) { return calendar::IsoDayText(e.date); }},
        {"Model", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.model); }},
        {"Serial", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.serial); }},
        {"Firmware", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.firmware); }},
        {"Location", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.location); }},
        {"In service since", [](const LedgerEntry& e, const ListContext&) { return DayText(e.inServiceSince); }},
    };
    // Register leaves the switch and takes the return at the end, which also gives the function a
    // result on every path.
    switch (kind) {
        case LedgerKind::Calibration: return calibration;
        case LedgerKind::Check: return check;
        case LedgerKind::Custody: return custody;
        case LedgerKind::Standard: return standard;
        case LedgerKind::Operator: return operators;
        case LedgerKind::Register: break;
    }
    return reg;
}

const std::vector<Column>& CommonColumns() {
    static const std::vector<Column> columns = {
        {"Notes", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.notes); }},
        {"Supersedes",
         [](const LedgerEntry& e, const ListContext& c) {
             // Goes through Number, like the first column of the row, so that a reference to
             // another entry uses the numbering the reader sees in the list.
             return e.supersedes ? c.Number(*e.supersedes) : std::string();
         }},
        {"Superseded by",
         [](const LedgerEntry& e, const ListContext& c) {
             // No match means that no entry of the listing corrects this one, and the cell stays
             // empty.
             const auto later = c.supersededBy.find(e.id);
             return later != c.supersededBy.end() ? c.Number(later->second) : std::string();
         }},
        {"Scan", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.scanName); }},
        {"Scan SHA-256",
         [](const LedgerEntry& e, const ListContext&) { return e.scanSha ? crypto::ToHex(*e.scanSha) : std::string(); }},
        {"Entered", [](const LedgerEntry& e, const ListContext&) { return e.enteredAt; }},
        {"Entered by", [](const LedgerEntry& e, const ListContext&) { return Utf8(e.enteredBy); }},
    };
    return columns;
}

// The entries of one kind (of the instrument or officer the options name,
// when they do), with the columns that kind uses.
int ListLedger(const CliOptions& options, LedgerKind kind, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    // Comes before the entries are read and goes to `err`, so the list on `out` looks the same
    // with or without the warning.
    WarnIfNotHeld(options, *opened, err);
    std::vector<LedgerEntry> entries;
    // Every entry, so that a check's verdict can read its standard.
    const ArchiveStatus status = opened->LedgerEntries({}, entries);
    if (!status.Ok()) return Failed(status, err);
    LedgerListing listing;
    listing.kind = kind;
    listing.entries = entries;
    // Just the first instrument filters the list. The filters are handed over with the full list
    // and applied in WriteLedgerListing, after it has worked out corrections and verdicts.
    if (!options.instruments.empty()) listing.instrument = FromUtf8(options.instruments.front());
    listing.officer = FromUtf8(options.officer);
    WriteLedgerListing(listing, out);
    return kExitSuccess;
}

// The officers whose certificates run out within the due days.
int ListOperatorsDue(const CliOptions& options, std::ostream& out, std::ostream& err) {
    auto opened = OpenLedger(options, archive::OpenMode::ReadOnly, err);
    if (!opened) return kExitArchive;
    std::vector<ledger::OperatorRunningOut> due;
    // Uses the same due days setting and the same day as the warnings of RunArchiveInstruments, so
    // both name the same certificates.
    const ArchiveStatus status = opened->OperatorsRunningOut(TodayLocal(), ReadCalibrationDueDays(), due);
    if (!status.Ok()) return Failed(status, err);
    out << Line({"Officer", "Name", "Certificate", "Valid until", "Days left"}, false);
    // An empty officer lets everyone through. The titles are already written by now, so a list
    // with nobody due still has its heading.
    const std::u16string officer = FromUtf8(options.officer);
    for (const ledger::OperatorRunningOut& o : due)
        if (officer.empty() || o.officer == officer)
            out << Line({Utf8(o.officer), Utf8(o.name), Utf8(o.certificate), calendar::IsoDayText(o.validUntil),
                         std::to_string(o.daysLeft)},
                        false);
    return kExitSuccess;
}

}  // namespace

// Prints one kind of entry as a tab-separated table. `listing.entries` should hold every kind,
// even though one is shown: a check needs its standard, and a standard counts its checks. The
// context is therefore built from all of them first, and the filters apply only when rows are
// written.
void WriteLedgerListing(const LedgerListing& listing, std::ostream& out) {
    ListContext context;
    // If entry 9 supersedes entry 4, this stores 9 under 4, and the row of entry 4 then shows 9 as
    // "Superseded by". Should two entries correct the same one, the later in the list is shown.
    for (const LedgerEntry& e : listing.entries)
        if (e.supersedes) context.supersededBy[*e.supersedes] = e.id;
    context.current = ledger::CurrentEntries(listing.entries);
    // An empty map leaves the pointer null. Otherwise it points into `listing`, which outlives the
    // context, as both last until this function returns.
    if (!listing.numbers.empty()) context.numbers = &listing.numbers;
    const bool operators = listing.kind == LedgerKind::Operator;
    std::vector<std::string> titles = {"Entry", operators ? "Officer" : "Instrument"};
    // The order set here, the kind's own columns, then the common ones, then the station, must be
    // repeated for the cells below, since nothing but position ties a cell to its title.
    for (const Column& c : ColumnsOf(listing.kind)) titles.emplace_back(c.title);
    for (const Column& c : CommonColumns()) titles.emplace_back(c.title);
    if (listing.withStation) titles.emplace_back("Station");
    out << Line(titles, false);
    for (const LedgerEntry& e : listing.entries) {
        // The three tests narrow the rows one after another by exact comparison; an empty
        // instrument or officer in the listing filters nothing.
        if (e.kind != listing.kind) continue;
        if (!listing.instrument.empty() && e.instrument != listing.instrument) continue;
        if (!listing.officer.empty() && e.officer != listing.officer) continue;
        std::vector<std::string> cells = {context.Number(e.id), Utf8(operators ? e.officer : e.instrument)};
        for (const Column& c : ColumnsOf(listing.kind)) cells.push_back(c.cell(e, context));
        for (const Column& c : CommonColumns()) cells.push_back(c.cell(e, context));
        if (listing.withStation) {
            // An entry without a known station still gets an empty cell, so each row has as many
            // cells as there are titles.
            const auto station = listing.stations.find(e.id);
            cells.push_back(station != listing.stations.end() ? Utf8(station->second) : std::string());
        }
        out << Line(cells, false);
    }
}

// The list commands differ in the kind they pass on. Unlike the adding ones they do not go by
// options.command, so the kind has to be right here.
int RunCalibrationList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, LedgerKind::Calibration, out, err);
}

int RunCheckList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, LedgerKind::Check, out, err);
}

int RunCustodyList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, LedgerKind::Custody, out, err);
}

int RunStandardList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, LedgerKind::Standard, out, err);
}

int RunOperatorList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    // With `due` set the result is another table altogether: officers and the days their
    // certificates have left, as the archive works them out, instead of ledger entries with their
    // corrections.
    return options.due ? ListOperatorsDue(options, out, err) : ListLedger(options, LedgerKind::Operator, out, err);
}

int RunInstrumentList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    return ListLedger(options, LedgerKind::Register, out, err);
}

}  // namespace quillet::cli
