// The package's files from the archive: see package.h.
#include "disclose/package.h"
#include "disclose/package_source.h"

#include "archive/chain.h"
#include "calendar/calendar.h"
#include "disclose/proofs.h"
#include "ledger/accuracy.h"
#include "ledger/quality.h"
#include "disclose/texts.h"
#include "disclose/xlsx_table.h"
#include "export/csv_writer.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace quillet::disclose {
namespace {

using archive::ArchivedRecord;
using archive::ArchiveStatus;
using ledger::LedgerEntry;
using ledger::LedgerKind;

// Records are read from the archive this many at a time for chain.csv.
constexpr std::size_t kChainBatch = 2000;

// Copies the bytes as they stand: no terminator is added and the encoding does not change, so a
// file in the package is exactly the text built for it.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A table of the package as CSV (export/csv_writer.h), with the cells of
// the archive's kinds written as the package writes them.
class Csv {
public:
    // The other Cell overloads and Day all end here, so text reaches the writer in one place. Each
    // returns the table itself, so that a row can be chained.
    Csv& Cell(std::string_view text) {
        m_csv.Field(text);
        return *this;
    }
    Csv& Cell(std::u16string_view text) { return Cell(archive::Utf8Text(text)); }
    Csv& Cell(std::int64_t n) { return Cell(std::to_string(n)); }
    // No value gives an empty cell, which keeps it apart from a real 0, written as "0".
    Csv& Cell(const std::optional<std::int64_t>& n) { return n ? Cell(*n) : Cell(std::string_view()); }
    // A day has its own name because as a plain number it would go through Cell(int64) and be
    // printed as its key instead of an ISO date. No day gives an empty cell.
    Csv& Day(const std::optional<std::int32_t>& day) {
        return day ? Cell(calendar::IsoDayText(*day)) : Cell(std::string_view());
    }
    Csv& Row(std::initializer_list<std::string_view> cells) {
        for (std::string_view c : cells) Cell(c);
        return End();
    }
    // Ends the row begun by the cells before it. Until it is called, further cells join the same
    // row, which is how the long rows below are built over several statements.
    Csv& End() {
        m_csv.EndRow();
        return *this;
    }
    std::vector<std::uint8_t> Take() { return Bytes(m_csv.Take()); }

private:
    CsvWriter m_csv;
};

std::string Hex(std::span<const std::uint8_t> bytes) { return crypto::ToHex(bytes); }

// The switch has no default, so a compiler that checks enum switches can point out a value added
// later. At run time a value that matches no case reads "unknown".
const char* DownloadEndText(archive::DownloadEnd end) {
    switch (end) {
        case archive::DownloadEnd::Running: return "running or not ended";
        case archive::DownloadEnd::Complete: return "complete";
        case archive::DownloadEnd::LinkLost: return "link lost";
        case archive::DownloadEnd::CutOff: return "cut off";
        case archive::DownloadEnd::ProgramClosed: return "program closed";
    }
    return "unknown";
}

const char* CheckKindText(ledger::CheckKind kind) {
    switch (kind) {
        case ledger::CheckKind::AccuracyCheck: return "accuracy check";
        case ledger::CheckKind::Service: return "service";
        case ledger::CheckKind::Repair: return "repair";
        case ledger::CheckKind::OutOfService: return "out of service";
        case ledger::CheckKind::BackInService: return "back in service";
    }
    return "unknown";
}

// Turns an archive error into this library's own status and keeps the message as it was. The
// functions below return it at the first archive call that fails.
DiscloseStatus ArchiveFailure(const ArchiveStatus& s) { return {DiscloseError::Archive, s.message}; }

// The scan's name inside calibration/ (a certificate's) or ledger/ (any
// other entry's): the entry id, then the name it was given with anything
// but letters, digits, '.', '-' and '_' made '_' (no folder, no path a zip
// reader could follow out of the package).
std::string ScanFileName(const LedgerEntry& entry) {
    // The name is cleaned byte by byte in UTF-8, so a letter of two bytes becomes two underscores.
    // A certificate scan "cert 3/4.pdf" of entry 12 ends as "calibration/12-cert_3_4.pdf".
    std::string name = archive::Utf8Text(entry.scanName);
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) c = '_';
    }
    // Empty is tested first, as front() needs a character. An empty name becomes "scan" and ".pdf"
    // becomes "scan.pdf".
    if (name.empty() || name.front() == '.') name = "scan" + name;
    // The entry id in front keeps two entries apart whose scans were given the same name.
    return (entry.kind == LedgerKind::Calibration ? "calibration/" : "ledger/") + std::to_string(entry.id) + "-" + name;
}

// A status's reasons as the command line names them: "failed-check;
// operator-unknown", or "ok".
std::string QaWords(ledger::QaReasons reasons) {
    if (reasons == 0) return "ok";
    std::string words;
    // The reason's enum value is the index into the table of names, so that table has to keep the
    // order of the enum.
    for (const ledger::QaReason r : ledger::ReasonsOf(reasons))
        words += (words.empty() ? "" : "; ") + std::string(ledger::QaReasonNames()[static_cast<std::size_t>(r)].word);
    return words;
}

// Works on the copy in memory, never on the archive. It must run before the records table and
// frames.bin are made, since both take their values from these records. The id and the chain value
// stay, so a redacted row can still be matched with its row in chain.csv.
void Redact(ArchivedRecord& r) {
    r.details.name.clear();
    r.details.address.clear();
    r.details.plate.clear();
    r.license.clear();
    // The licence also stands inside the raw frame, which goes out as hex in records.csv and as
    // bytes in frames.bin. Zeroing it instead of cutting it out keeps the frame's length, and with
    // it the place of each later frame.
    std::fill_n(r.frame.begin() + kLicenceOffset, kLicenceBytes, std::uint8_t{0});
}

// The records asked for, ascending id, with their calibration and QA status
// filled in.
DiscloseStatus ReadRecords(PackageSource& archive, const DiscloseRequest& request,
                           const ledger::CoverageIndex& coverage, std::vector<ArchivedRecord>& out) {
    // A list of ids takes precedence: when there is one, the request's instrument and days are not
    // looked at here.
    if (!request.recordIds.empty()) {
        std::shared_ptr<const ledger::QualityIndex> quality;
        if (const ArchiveStatus s = archive.Quality(request.quality, quality); !s.Ok()) return ArchiveFailure(s);
        // The set sorts the ids and drops repeats, so a request for 7, 3, 7 gives records 3 and 7.
        // The code after this relies on the ascending order.
        const std::set<std::int64_t> ids(request.recordIds.begin(), request.recordIds.end());
        for (std::int64_t id : ids) {
            std::optional<ArchivedRecord> record;
            if (const ArchiveStatus s = archive.RecordById(id, record); !s.Ok()) return ArchiveFailure(s);
            // One id that the archive does not hold fails the whole request, so that a package
            // never quietly leaves out a record that was asked for.
            if (!record) return {DiscloseError::NoRecords, "the archive holds no record with id " + std::to_string(id)};
            // The day depends on the request's date order and may be absent when the date gives
            // none. The absent day is passed on as it is to both lookups.
            const std::optional<std::int32_t> day = calendar::DateKey(record->date, request.dateOrder);
            record->calibration = coverage.Certificate(record->instrument, day);
            record->qa = quality->Of(record->instrument, record->officer, day);
            out.push_back(std::move(*record));
        }
        return {};
    }
    // For a range the archive's own List does the work. It is given the date order and quality
    // settings of the request, and `coverage` is not used on this path.
    archive::ListQuery query;
    query.filter.instruments.push_back(request.instrument);
    query.filter.fromDate = request.fromDay;
    query.filter.toDate = request.toDay;
    query.filter.dateOrder = request.dateOrder;
    query.filter.quality = request.quality;
    // Archive order matters beyond the look of the table: ChainCsv and FillStatement take the
    // first and last record of the list as the lowest and highest id.
    query.sort = archive::SortKey::ArchiveOrder;
    if (const ArchiveStatus s = archive.List(query, out); !s.Ok()) return ArchiveFailure(s);
    // An empty range is an error and not an empty package. The later steps call front() and back()
    // on the records and need at least one.
    if (out.empty())
        return {DiscloseError::NoRecords, "the archive holds no record of instrument " +
                                              archive::Utf8Text(request.instrument) + " from " +
                                              calendar::IsoDayText(request.fromDay) + " to " +
                                              calendar::IsoDayText(request.toDay)};
    return {};
}

// records.csv's rows (UTF-8), its title row first: records.xlsx holds the same.
std::vector<std::vector<std::string>> RecordsTable(const DiscloseRequest& request,
                                                  const std::vector<ArchivedRecord>& records,
                                                  const std::string& archiveId) {
    // The table has one title row and then one row for each record. listCells has to give as many
    // cells as there are listTitles, or the six columns added here would no longer stand under
    // their titles.
    std::vector<std::vector<std::string>> table;
    table.reserve(records.size() + 1);
    // A reference into the table, good only until the next emplace_back could move the rows. It is
    // not used after the titles are in, and `cells` below lives for one turn of the loop.
    auto& titles = table.emplace_back();
    for (const std::u16string& t : request.listTitles) titles.push_back(archive::Utf8Text(t));
    for (const char* t : {"Archive id", "Record id", "Frame", "Chain", "Download", "QA reasons"}) titles.emplace_back(t);
    std::size_t row = 0;
    for (const ArchivedRecord& r : records) {
        auto& cells = table.emplace_back();
        // The callback gets the record and its place in the list, counted from 0 without the title
        // row.
        for (const std::u16string& cell : request.listCells(r, row++)) cells.push_back(archive::Utf8Text(cell));
        cells.push_back(archiveId);
        cells.push_back(std::to_string(r.id));
        // The frame as it stands in memory, so with a redacted request the licence bytes are
        // already zero here.
        cells.push_back(Hex(r.frame));
        cells.push_back(Hex(r.chain));
        cells.push_back(std::to_string(r.downloadId));
        cells.push_back(QaWords(r.qa));
    }
    return table;
}

std::vector<std::uint8_t> CsvOf(const std::vector<std::vector<std::string>>& table) {
    Csv csv;
    for (const auto& row : table) {
        for (const std::string& cell : row) csv.Cell(cell);
        csv.End();
    }
    return csv.Take();
}

// Compares a checkpoint's record id with a record id (for equal_range).
struct ById {
    // equal_range compares in both directions, so both overloads are needed. The list must be
    // sorted by record id first, which SortedCheckpoints sees to.
    bool operator()(const CentralCheckpoint& c, std::int64_t id) const { return c.recordId < id; }
    bool operator()(std::int64_t id, const CentralCheckpoint& c) const { return id < c.recordId; }
};

const char* CheckpointKindText(CentralCheckpoint::Kind kind) {
    switch (kind) {
        case CentralCheckpoint::Kind::Checkpoint: return "checkpoint";
        case CentralCheckpoint::Kind::NewestRecord: return "newest record pushed";
        case CentralCheckpoint::Kind::NewestLedgerEntry: return "newest ledger entry pushed";
        case CentralCheckpoint::Kind::TreeHead: return "tree head";
    }
    return "";
}

// "#N:HEX (a checkpoint of station 'S', received T)", for messages.
std::string DescribeCheckpoint(const CentralCheckpoint& c) {
    // The last branch takes in whatever is neither a checkpoint nor a newest record. That fits the
    // callers, which pass heads of the chain and the ledger; Build has taken the tree heads out
    // before.
    const char* what = c.kind == CentralCheckpoint::Kind::Checkpoint     ? "a checkpoint"
                       : c.kind == CentralCheckpoint::Kind::NewestRecord ? "the newest record pushed"
                                                                         : "the newest ledger entry pushed";
    return "#" + std::to_string(c.recordId) + ":" + Hex(c.chain) + " (" + what + " of station '" + c.station +
           "', received " + c.receivedAt + ")";
}

// In such a head `recordId` is the id of a ledger entry and not of a record. The two count
// separately, so entry 5 must never be compared with record 5; this test keeps them apart.
bool OfLedger(const CentralCheckpoint& c) { return c.kind == CentralCheckpoint::Kind::NewestLedgerEntry; }

// Each station's newest ledger entry the server holds of the archive must
// be in its ledger with the same chain value: a ledger cut short at its end
// (even with its sequence mended) or changed is refused.
DiscloseStatus LedgerHeadsHold(PackageSource& archive, const std::vector<CentralCheckpoint>& checkpoints) {
    // Without a ledger head there is nothing to compare, and the ledger is not read here at all.
    if (std::none_of(checkpoints.begin(), checkpoints.end(), OfLedger)) return {};
    std::vector<LedgerEntry> entries;
    if (const ArchiveStatus s = archive.LedgerEntries({}, entries); !s.Ok()) return ArchiveFailure(s);
    std::map<std::int64_t, crypto::Sha256Digest> chains;
    // The chain values are worked out anew from the entries, starting at 32 zero bytes, each from
    // the one before. So the entries must come in chain order, and a change in entry 5 alters the
    // value of 5 and of those after it, which a head held for entry 9 then shows.
    crypto::Sha256Digest previous{};
    for (const LedgerEntry& e : entries) chains[e.id] = previous = quillet::archive::LedgerChainValue(previous, e);
    for (const CentralCheckpoint& c : checkpoints) {
        if (!OfLedger(c)) continue;
        const auto at = chains.find(c.recordId);
        // Two cases are refused. If the server holds entry 9 and the ledger ends at 8, the entry
        // is lacking; if entry 9 is there with another value, the ledger "holds otherwise". The
        // message picks its words by the same test.
        if (at == chains.end() || at->second != c.chain)
            return {DiscloseError::Contradicted,
                    "the archive's ledger " + std::string(at == chains.end() ? "lacks" : "holds otherwise") +
                        " the entry the central archive holds as " + DescribeCheckpoint(c) +
                        "; the ledger was changed after it was pushed (run archive verify --central)"};
    }
    return {};
}

// The checkpoints in the order checkpoints.csv lists them: by record id,
// the checkpoints before the newest records, then by station, time and
// value, so that the server's row order never changes the package.
std::vector<CentralCheckpoint> SortedCheckpoints(std::vector<CentralCheckpoint> list) {
    // tie compares by reference and copies nothing. The kind sorts by its enum value, and record
    // id has to stay the first key because ChainCsv searches by it. Tree size and root are no
    // keys, since Build keeps tree heads out of this list.
    std::sort(list.begin(), list.end(), [](const CentralCheckpoint& a, const CentralCheckpoint& b) {
        return std::tie(a.recordId, a.kind, a.station, a.receivedAt, a.chain) <
               std::tie(b.recordId, b.kind, b.station, b.receivedAt, b.chain);
    });
    return list;
}

// An empty list still gives the title row, so a reader can tell "asked, none held" from "not
// asked", where the file is missing.
std::vector<std::uint8_t> CheckpointsCsv(const std::vector<CentralCheckpoint>& checkpoints) {
    Csv csv;
    csv.Row({"Record id", "Chain", "Station", "Received", "Kind"});
    for (const CentralCheckpoint& c : checkpoints)
        csv.Cell(c.recordId).Cell(Hex(c.chain)).Cell(c.station).Cell(c.receivedAt).Cell(CheckpointKindText(c.kind)).End();
    return csv.Take();
}

// chain.csv: every id from the first record's predecessor to the last
// record. Each checkpoint (sorted by record id) of a record in that range
// must be its chain value; `inChain` counts them.
DiscloseStatus ChainCsv(PackageSource& archive, const std::vector<ArchivedRecord>& records,
                        const std::vector<CentralCheckpoint>& checkpoints, std::vector<std::uint8_t>& out,
                        std::int64_t& rows, std::int64_t& inChain) {
    const std::set<std::int64_t> disclosed = [&] {
        std::set<std::int64_t> ids;
        for (const ArchivedRecord& r : records) ids.insert(r.id);
        return ids;
    }();
    // Needs at least one record and ascending ids; Build refuses an empty list before it comes
    // here. `rows` and `inChain` are added to and not reset, so they must start at zero.
    const std::int64_t first = records.front().id, last = records.back().id;
    Csv csv;
    csv.Row({"Record id", "In package", "Previous chain", "Chain"});
    // This value is shown as the previous chain only when the package starts at record 1.
    // Otherwise the predecessor's chain value replaces it before the first row is written.
    crypto::Sha256Digest previous{};  // 32 zero bytes before record 1
    // `expected` is the id that must come next and `after` the id to read behind. With a first
    // record 5 they are 4 and 3, so record 4 is read for its chain value. With a first record 1
    // they are 1 and 0, as there is no predecessor.
    std::int64_t expected = first - 1;  // the predecessor, when there is one
    if (first == 1) expected = 1;
    std::int64_t after = first - 2;  // the predecessor's predecessor: the predecessor comes first
    if (first == 1) after = 0;
    bool done = false;
    // Reads batch after batch, `after` carrying the last id seen into the next call. An empty
    // batch means that the archive has ended; whether that was too early is decided below the
    // loop.
    while (!done) {
        std::vector<ArchivedRecord> batch;
        if (const ArchiveStatus s = archive.RecordsAfter(after, kChainBatch, batch); !s.Ok()) return ArchiveFailure(s);
        if (batch.empty()) break;
        for (const ArchivedRecord& r : batch) {
            after = r.id;
            // The ids must run on without a hole. A missing one would leave the next row with a
            // previous chain value that is not that of its real predecessor, so nothing is written
            // and the call fails.
            if (r.id != expected)
                return {DiscloseError::Archive, "the archive lacks record id " + std::to_string(expected) +
                                                    " of its chain; run archive verify"};
            ++expected;
            // The predecessor only lends its chain value. It gets no row, is not counted, and no
            // checkpoint is compared with it.
            if (r.id < first) {
                previous = r.chain;
                continue;
            }
            csv.Cell(r.id).Cell(disclosed.contains(r.id) ? "yes" : "no").Cell(Hex(previous)).Cell(Hex(r.chain)).End();
            // Several stations may hold a head for the same record, so there can be more than one
            // match and each must agree. `inChain` counts heads, not records: two stations with a
            // head for record 5 add 2.
            const auto held = std::equal_range(checkpoints.begin(), checkpoints.end(), r.id, ById{});
            for (auto c = held.first; c != held.second; ++c) {
                if (c->chain != r.chain)
                    return {DiscloseError::Contradicted,
                            "record id " + std::to_string(r.id) + " of this archive has the chain value " +
                                Hex(r.chain) + ", not the one the central archive holds: " + DescribeCheckpoint(*c) +
                                "; the archive was changed after that head was received (run archive verify "
                                "--central)"};
                ++inChain;
            }
            previous = r.chain;
            ++rows;
            // A batch can reach beyond the last disclosed record. Stopping here keeps those later
            // records out of the file.
            if (r.id >= last) {
                done = true;
                break;
            }
        }
    }
    // Reached without `done` when the records ran out before `last`. `out` is set only after this
    // test, so a chain cut short never leaves as a finished table.
    if (!done) return {DiscloseError::Archive, "the archive's chain ends before record id " + std::to_string(last)};
    out = csv.Take();
    return {};
}

// downloads.csv: the downloads the package shows, by id.
DiscloseStatus DownloadsCsv(PackageSource& archive, const std::set<std::int64_t>& ids, std::vector<std::uint8_t>& out) {
    Csv csv;
    csv.Row({"Download", "Started", "Ended", "Port", "Instrument", "Received", "New", "End", "First number",
             "Last number", "Head", "Head set", "Download chain"});
    for (std::int64_t id : ids) {
        std::optional<archive::DownloadInfo> d;
        if (const ArchiveStatus s = archive.DownloadById(id, d); !s.Ok()) return ArchiveFailure(s);
        if (!d) {
            csv.Cell(id).End();  // Verify reports such a record; the package shows the gap
            continue;
        }
        // The thirteen cells are spread over four statements and must keep the order of the titles
        // above. End stands in the last one only.
        csv.Cell(d->id).Cell(d->startedAt).Cell(d->endedAt).Cell(d->port).Cell(d->instrument).Cell(d->received);
        csv.Cell(d->added).Cell(DownloadEndText(d->end)).Cell(d->firstNumber).Cell(d->lastNumber);
        csv.Cell(d->head ? archive::HeadText(*d->head) : std::string()).Cell(d->headAt);
        csv.Cell(d->chain ? Hex(*d->chain) : std::string()).End();
    }
    out = csv.Take();
    return {};
}

// calibration.csv and its scans; custody.csv, checks.csv, standards.csv,
// instruments.csv and operators.csv, and the scans of their entries.
DiscloseStatus LedgerFiles(PackageSource& archive, const DiscloseRequest& request,
                           const std::vector<ArchivedRecord>& records, DisclosedPackage& out,
                           std::vector<std::int64_t>& entryIds) {
    // The keys decide whose ledger entries go in, and the days decide which certificates do.
    std::map<std::u16string, std::set<std::int32_t>> days;  // each instrument's test days
    std::set<std::u16string> officers;
    for (const ArchivedRecord& r : records) {
        // A record whose date gives no day still enters its instrument, with no day added. Its
        // custody, checks and the rest are then shown, but that record alone brings in no
        // certificate.
        if (const auto day = calendar::DateKey(r.date, request.dateOrder)) days[r.instrument].insert(*day);
        else days[r.instrument];
        officers.insert(r.officer);
    }
    std::vector<LedgerEntry> all;
    if (const ArchiveStatus s = archive.LedgerEntries({}, all); !s.Ok()) return ArchiveFailure(s);
    // Both lists are needed: `all` shows superseded entries beside those that replaced them, while
    // `current` is the base for verdicts, use numbers and certificates in force.
    const std::vector<LedgerEntry> current = ledger::CurrentEntries(all);
    std::map<std::int64_t, std::int64_t> supersededBy;
    // Turns the link round: an entry names the one it replaces, and this map finds the replacing
    // one from the replaced. If two entries supersede the same one, the later in the list stays.
    for (const LedgerEntry& e : all)
        if (e.supersedes) supersededBy[*e.supersedes] = e.id;
    // Gives an optional so that an entry nobody supersedes gets an empty cell.
    auto by = [&](std::int64_t id) {
        const auto it = supersededBy.find(id);
        return it == supersededBy.end() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(it->second);
    };
    Csv calibration, custody, checks, standards, instruments, operators;
    calibration.Row({"Entry", "Instrument", "Certificate", "Issued by", "Calibrated on", "Valid until", "Scan",
                     "Scan SHA-256", "Notes", "Supersedes", "Entered at", "Entered by"});
    custody.Row({"Entry", "Instrument", "Holder", "From", "To", "Notes", "Supersedes", "Superseded by", "Entered at",
                 "Entered by"});
    checks.Row({"Entry", "Instrument", "Kind", "Date", "Result", "Reference", "Reference expiry", "By", "Notes",
                "Supersedes", "Superseded by", "Entered at", "Entered by", "Found", "Verdict", "Use", "Scan",
                "Scan SHA-256"});
    standards.Row({"Entry", "Instrument", "Lot", "Kind", "Certificate", "Target", "Unit", "Tolerance", "Expires", "On",
                   "Off", "Uses allowed", "Supplier", "Notes", "Supersedes", "Superseded by", "Entered at",
                   "Entered by", "Scan", "Scan SHA-256"});
    instruments.Row({"Entry", "Instrument", "On", "Model", "Serial", "Firmware", "Location", "In service since",
                     "Notes", "Supersedes", "Superseded by", "Entered at", "Entered by", "Scan", "Scan SHA-256"});
    operators.Row({"Entry", "Officer", "Event", "Certificate", "Name", "From", "Until", "Notes", "Supersedes",
                   "Superseded by", "Entered at", "Entered by", "Scan", "Scan SHA-256"});
    // Scans are kept aside while the tables grow, because each group is added to the package after
    // its tables.
    std::vector<PackageFile> certificateScans, ledgerScans;
    std::set<std::string> scanned;  // the ledger/ files already added
    // The scan of an entry in ledger/, once; its name there, empty for none.
    auto ledgerScan = [&](const LedgerEntry& e, std::string& name) -> DiscloseStatus {
        // `name` is filled whenever the entry has a scan, even if the file is already in, so that
        // the row can always point to it. Clearing it first keeps the name of the entry before out
        // of a row without a scan.
        name.clear();
        if (!e.scanSha) return {};
        name = ScanFileName(e);
        if (!scanned.insert(name).second) return {};
        PackageFile scan{name, {}};
        if (const ArchiveStatus s = archive.LedgerScan(*e.scanSha, scan.bytes); !s.Ok()) return ArchiveFailure(s);
        ledgerScans.push_back(std::move(scan));
        return {};
    };
    // Judged against the current entries. A check without a verdict gives an empty cell, so it is
    // not mistaken for a pass or a fail.
    auto verdict = [&](const LedgerEntry& e) -> std::string {
        switch (ledger::VerdictOf(current, e)) {
            case ledger::CheckVerdict::Passed: return "pass";
            case ledger::CheckVerdict::Failed: return "fail";
            case ledger::CheckVerdict::None: break;
        }
        return {};
    };
    std::string scan;
    // The entry ids are gathered instrument by instrument, in ledger order within each, and the
    // operators' entries follow at the end. So `entryIds` need not be ascending.
    for (const auto& [instrument, testDays] : days) {
        for (const LedgerEntry& e : all) {
            if (ledger::IsOperatorEntry(e) || e.instrument != instrument) continue;
            // Each entry of the instrument is noted here, calibration entries too. A certificate
            // that gets no row in calibration.csv, being superseded or valid on no test day, is
            // therefore still named in the statement.
            entryIds.push_back(e.id);
            switch (e.kind) {
                case LedgerKind::Custody:
                    custody.Cell(e.id).Cell(e.instrument).Cell(e.party).Day(e.date).Day(e.until).Cell(e.notes);
                    custody.Cell(e.supersedes).Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).End();
                    break;
                case LedgerKind::Check:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    checks.Cell(e.id).Cell(e.instrument).Cell(CheckKindText(e.check)).Day(e.date).Cell(e.result);
                    checks.Cell(e.reference).Day(e.referenceExpiry).Cell(e.party).Cell(e.notes).Cell(e.supersedes);
                    checks.Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).Cell(e.found).Cell(verdict(e));
                    // The number of uses has a meaning only for a check made with a standard;
                    // other checks leave the cell empty.
                    checks.Cell(ledger::IsStandardCheck(e) ? std::to_string(ledger::UseNumber(current, e)) : "");
                    checks.Cell(scan).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                case LedgerKind::Standard:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    standards.Cell(e.id).Cell(e.instrument).Cell(e.reference);
                    standards.Cell(e.standardKind == ledger::StandardKind::WetBath ? "wet-bath" : "dry-gas");
                    standards.Cell(e.certificate).Cell(e.target).Cell(e.unit).Cell(e.tolerance).Day(e.referenceExpiry);
                    // A date of 0 means none here. Handed straight to Day, the plain number would
                    // become a filled optional and be written out as a date, so it is turned into
                    // an empty one first.
                    standards.Day(e.date ? std::optional<std::int32_t>(e.date) : std::nullopt).Day(e.until);
                    standards.Cell(e.usesAllowed).Cell(e.party).Cell(e.notes).Cell(e.supersedes).Cell(by(e.id));
                    standards.Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan);
                    standards.Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                case LedgerKind::Register:
                    if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
                    instruments.Cell(e.id).Cell(e.instrument).Day(e.date).Cell(e.model).Cell(e.serial);
                    instruments.Cell(e.firmware).Cell(e.location).Day(e.inServiceSince).Cell(e.notes);
                    instruments.Cell(e.supersedes).Cell(by(e.id)).Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan);
                    instruments.Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
                    break;
                // Calibration entries are written by the loop below, which works on the current
                // ones, and operator entries by the loop over officers at the end.
                case LedgerKind::Calibration:
                case LedgerKind::Operator: break;
            }
        }
        // The certificates in force (no entry supersedes them) valid on a test day.
        for (const LedgerEntry& e : current) {
            if (e.kind != LedgerKind::Calibration || e.instrument != instrument) continue;
            const std::int32_t until = ledger::ValidUntil(e);
            // lower_bound finds the first test day on or after the certificate's date; if that one
            // lies past `until`, no other can fit. With test days 3, 10 and 20, a certificate from
            // 5 to 9 finds 10 and is left out, while one from 5 to 12 is kept. Both ends count as
            // valid.
            const auto day = testDays.lower_bound(e.date);
            if (day == testDays.end() || *day > until) continue;
            std::string scanName;
            if (e.scanSha) {
                // Certificate scans go through their own path and not through ledgerScan, as they
                // belong directly after calibration.csv and only those with a row are wanted.
                PackageFile file{ScanFileName(e), {}};
                if (const ArchiveStatus s = archive.LedgerScan(*e.scanSha, file.bytes); !s.Ok())
                    return ArchiveFailure(s);
                scanName = file.name;
                certificateScans.push_back(std::move(file));
            }
            calibration.Cell(e.id).Cell(e.instrument).Cell(e.certificate).Cell(e.party).Day(e.date).Day(until);
            calibration.Cell(scanName).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).Cell(e.notes);
            calibration.Cell(e.supersedes).Cell(e.enteredAt).Cell(e.enteredBy).End();
            // Counts rows of calibration.csv, with or without a scan.
            ++out.certificates;
        }
    }
    // Indexed by the value of operatorEvent, so the words must stand in the order of that enum and
    // a new event needs its word here.
    static constexpr const char* kEventWords[] = {"certificate", "suspended", "reinstated"};
    for (const LedgerEntry& e : all) {
        // Operator entries belong to an officer and not to an instrument, so they are chosen by
        // the officers of the disclosed records. They stand outside the loop over instruments
        // because an officer who used two instruments would otherwise be listed twice.
        if (!ledger::IsOperatorEntry(e) || !officers.count(e.officer)) continue;
        entryIds.push_back(e.id);
        if (DiscloseStatus s = ledgerScan(e, scan); !s.Ok()) return s;
        operators.Cell(e.id).Cell(e.officer).Cell(kEventWords[static_cast<int>(e.operatorEvent)]).Cell(e.certificate);
        operators.Cell(e.party).Day(e.date).Day(e.until).Cell(e.notes).Cell(e.supersedes).Cell(by(e.id));
        operators.Cell(e.enteredAt).Cell(e.enteredBy).Cell(scan).Cell(e.scanSha ? Hex(*e.scanSha) : std::string()).End();
    }
    // The six tables are added even when they hold nothing but their titles, so a missing entry
    // shows as an empty table and not as a missing file.
    out.files.push_back({"calibration.csv", calibration.Take()});
    for (PackageFile& file : certificateScans) out.files.push_back(std::move(file));
    out.files.push_back({"custody.csv", custody.Take()});
    out.files.push_back({"checks.csv", checks.Take()});
    out.files.push_back({"standards.csv", standards.Take()});
    out.files.push_back({"instruments.csv", instruments.Take()});
    out.files.push_back({"operators.csv", operators.Take()});
    for (PackageFile& file : ledgerScans) out.files.push_back(std::move(file));
    return {};
}

std::vector<std::uint8_t> Manifest(const std::vector<PackageFile>& files) {
    std::string text;
    for (const PackageFile& f : files) {
        // The manifest cannot hold its own hash, and leaving out the signature means that adding
        // one does not change the text of the manifest.
        if (f.name == kManifestName || f.name == kSignatureName) continue;
        // Hash, two spaces, name and newline: the layout sha256sum writes and can check.
        text += Hex(crypto::Sha256(f.bytes)) + "  " + f.name + "\n";
    }
    return Bytes(text);
}

void PutManifest(DisclosedPackage& package) {
    // An earlier manifest goes first, so there is never more than one. The new text is worked out
    // in full before the file is added to the list.
    std::erase_if(package.files, [](const PackageFile& f) { return f.name == kManifestName; });
    package.files.push_back({kManifestName, Manifest(package.files)});
}

// The archive verified before anything is read from it: a damaged one
// gives no package unless the request says despiteDamage, and then the
// statement names every finding.
DiscloseStatus VerifyFirst(archive::Archive& archive, const DiscloseRequest& request, DisclosedPackage& out) {
    // Two different failures: a bad status means that the check could not be carried out, while
    // `intact` false means that it ran and found damage. Only the second can be overridden by the
    // request.
    const archive::VerifyResult v = archive.Verify();
    if (!v.status.Ok()) return ArchiveFailure(v.status);
    if (v.intact) return {};
    std::vector<std::string> damage;
    if (v.firstDamagedId)
        damage.push_back("record #" + std::to_string(*v.firstDamagedId) + " is damaged: " + v.reason);
    for (const std::string& p : v.problems) damage.push_back(p);
    // The list must not stay empty, since the message below takes its first item. If neither a
    // record nor a problem was named, the general reason fills it.
    if (damage.empty()) damage.push_back(v.reason);
    // The message shows the first finding and counts the others: with three it adds "(and 2 more:
    // run archive verify)".
    if (!request.despiteDamage)
        return {DiscloseError::Damaged,
                "the archive does not verify: " + damage.front() +
                    (damage.size() > 1 ? " (and " + std::to_string(damage.size() - 1) + " more: run archive verify)"
                                       : std::string()) +
                    "; no package was made (--despite-damage makes one all the same, its statement naming the "
                    "damage)"};
    // Copied first and moved second, so that both hold the findings. Build adds to this list if
    // the proofs fail, and then copies it to the statement again.
    out.damage = damage;
    out.statement.damage = std::move(damage);
    return {};
}

// The tests of a range's instrument around and among the disclosed ones,
// in archive order: the `neighbours` before the first and after the last,
// and every one between them that is not disclosed (its day lies outside
// the range). They are shown withheld, so that the checker sees the
// instrument's tests run on, place by place, from before the range to
// after it.
DiscloseStatus ReadNeighbours(archive::Archive& archive, const DiscloseRequest& request,
                              const std::vector<ArchivedRecord>& records, std::vector<ArchivedRecord>& out) {
    // At least one test on each side is looked for, even if the request says 0 or less.
    // FillStatement applies the same floor when it states the number.
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(1, request.neighbours));
    std::set<std::int64_t> disclosed;
    for (const ArchivedRecord& r : records) disclosed.insert(r.id);
    // The set is ordered, so its ends are the lowest and highest disclosed id. It cannot be empty,
    // as Build has refused an empty list.
    const std::int64_t first = *disclosed.begin(), last = *disclosed.rbegin();
    std::deque<ArchivedRecord> before;
    std::vector<ArchivedRecord> between, after;
    archive::ListQuery query;
    // No days are set in this filter, since the tests wanted are the ones outside the range.
    query.filter.instruments.push_back(request.instrument);
    query.filter.dateOrder = request.dateOrder;
    query.sort = archive::SortKey::ArchiveOrder;
    const ArchiveStatus s = archive.ForEach(query, [&](const ArchivedRecord& r) {
        if (r.id < first) {
            // A sliding window: how many tests come before the range is not known beforehand, so
            // the oldest drops out once there are too many. With two wanted and tests 1, 3 and 4
            // before a first record 6, tests 3 and 4 remain.
            before.push_back(r);
            if (before.size() > wanted) before.pop_front();
        } else if (r.id <= last) {
            if (!disclosed.count(r.id)) between.push_back(r);
        } else {
            after.push_back(r);
            // Returning false ends the walk, so the rest of the archive is not read once enough
            // tests have been found. With two wanted, the first gives 1 < 2 and goes on, the
            // second 2 < 2 and stops.
            return after.size() < wanted;
        }
        return true;
    });
    if (!s.Ok()) return ArchiveFailure(s);
    // Joined in this order, the three parts make one list by ascending id, because the archive was
    // walked in that order.
    out.assign(before.begin(), before.end());
    out.insert(out.end(), between.begin(), between.end());
    out.insert(out.end(), after.begin(), after.end());
    return {};
}

// The downloads a package proves: those that brought its records and the
// tests shown around them, and for a range every download of its
// instrument; by id. Only a download that ended has a leaf in the log.
DiscloseStatus DownloadsShown(archive::Archive& archive, const DiscloseRequest& request,
                              const std::vector<ArchivedRecord>& records, const std::vector<ArchivedRecord>& neighbours,
                              std::set<std::int64_t>& out) {
    for (const auto* list : {&records, &neighbours})
        for (const ArchivedRecord& r : *list) out.insert(r.downloadId);
    // Records asked for by id need no more than their own downloads. A range goes on, because
    // FillStatement reads from the leaves of the instrument's downloads which of them first missed
    // a number.
    if (!request.recordIds.empty()) return {};
    std::vector<archive::DownloadInfo> all;
    if (const ArchiveStatus s = archive.Downloads(0, all); !s.Ok()) return ArchiveFailure(s);
    for (const archive::DownloadInfo& d : all)
        if (d.instrument == request.instrument) out.insert(d.id);
    return {};
}

// Which leaves the package proves and which of their fields it opens: a
// disclosed record all (but its licence when redacted), a test shown around
// it its place, number, date, time, archive time and download only, every
// download and ledger entry whole, a details change whole (but the values
// of a name, address or plate when redacted). The statement lists them.
DiscloseStatus LeavesShown(archive::Archive& archive, const DiscloseRequest& request,
                           const std::vector<ArchivedRecord>& records, const std::vector<ArchivedRecord>& neighbours,
                           const std::set<std::int64_t>& downloadIds, const std::vector<std::int64_t>& ledgerIds,
                           PackageStatement& st, std::vector<LeafShown>& out) {
    using archive::LeafKind;
    // These lists name the fields that stay closed. An empty list opens the whole leaf. A field is
    // named by its index within the leaf, so the lists depend on the layout of the leaves.
    static const std::vector<std::size_t> kLicence = {archive::kLeafLicence};
    static const std::vector<std::size_t> kAroundTheRange = {archive::kLeafMode, archive::kLeafAlcohol,
                                                             archive::kLeafLicence, archive::kLeafOfficer,
                                                             archive::kLeafOtherBytes};
    static const std::vector<std::size_t> kValues = {4, 5};  // a details change's old and new value
    for (const ArchivedRecord& r : records) {
        // Each leaf to be proved is added together with its id in the statement. The two must stay
        // in step, or the statement would name something that proofs.json does not show, or leave
        // something out.
        out.push_back({{LeafKind::Record, r.id}, request.redact ? kLicence : std::vector<std::size_t>{}});
        st.records.push_back(r.id);
    }
    for (const ArchivedRecord& r : neighbours) {
        out.push_back({{LeafKind::Record, r.id}, kAroundTheRange});
        st.neighbours.push_back(r.id);
    }
    for (std::int64_t id : downloadIds) {
        archive::LogLeaf leaf;
        // Such a download is passed over and not treated as an error. It keeps its row in
        // downloads.csv, so that table can list more downloads than the statement does.
        if (!archive.LogLeafOf(LeafKind::Download, id, leaf).Ok()) continue;  // it never ended: no leaf
        out.push_back({{LeafKind::Download, id}, {}});
        st.downloads.push_back(id);
    }
    for (std::int64_t id : ledgerIds) {
        out.push_back({{LeafKind::LedgerEntry, id}, {}});
        st.ledgerEntries.push_back(id);
    }
    for (const ArchivedRecord& r : records) {
        std::vector<archive::DetailsChange> changes;
        if (const ArchiveStatus s = archive.DetailsHistory(r.id, changes); !s.Ok()) return ArchiveFailure(s);
        for (const archive::DetailsChange& c : changes) {
            // Only these three fields hold what Redact clears from the details, so changes to
            // other fields stay open. For a hidden one the change itself is still shown, with just
            // its two values closed.
            const bool hidden = request.redact && (c.field == archive::DetailsField::Name ||
                                                   c.field == archive::DetailsField::Address ||
                                                   c.field == archive::DetailsField::Plate);
            out.push_back({{LeafKind::DetailsChange, c.id}, hidden ? kValues : std::vector<std::size_t>{}});
            st.detailsChanges.push_back(c.id);
        }
    }
    return {};
}

// "000043,000045-000049" back into ranges.
std::vector<std::pair<std::int64_t, std::int64_t>> ReadRuns(std::string_view text) {
    // "000043,000045-000049" gives (43, 43) and (45, 49), both ends included. An empty text gives
    // no runs.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view run = text.substr(at, end - at);
        const std::size_t dash = run.find('-');
        try {
            // Without a dash, substr(0, npos) takes the whole run, and the one number then serves
            // as first and last. stoll reads base 10 by default, so the leading zeros do not make
            // the number octal.
            const std::int64_t first = std::stoll(std::string(run.substr(0, dash)));
            const std::int64_t last = dash == std::string_view::npos ? first : std::stoll(std::string(run.substr(dash + 1)));
            runs.emplace_back(first, last);
        } catch (...) {  // a stored text that does not read names no gap
        }
        // Steps over the comma. After the last run this lies past the end of the text and the loop
        // stops.
        at = end + 1;
    }
    return runs;
}

// The rest of the statement: who, when, from what, and for a range the
// numbers it holds and the gaps between them, each with the download that
// first found it missing (from the downloads' leaves). `local` is the
// desk's own file, whose log gave `proofs`; none for a source without a
// log (the central archive's copy), whose statement says it proves nothing
// of a log and whose chain head is that of its newest disclosed record.
DiscloseStatus FillStatement(PackageSource& source, archive::Archive* local, const DiscloseRequest& request,
                             const std::vector<ArchivedRecord>& records, const std::vector<ArchivedRecord>& neighbours,
                             const PackageProofs* proofs, const DisclosedPackage& out, PackageStatement& st) {
    st.madeAt = out.madeAt;
    st.account = request.account;
    st.signer = request.signer;
    st.version = request.version;
    st.inclusionProofs = proofs != nullptr;
    archive::ArchiveId id{};
    if (const ArchiveStatus s = source.Id(id); !s.Ok()) return ArchiveFailure(s);
    st.archiveId = archive::ArchiveIdText(id);
    if (proofs) st.treeHead = archive::TreeHeadText(proofs->head);
    // Starts as the newest disclosed record; the desk's own file then replaces it with the last id
    // of the whole archive. So the stated chain head covers everything in the archive in the one
    // case and only the disclosed part in the other.
    std::int64_t lastId = records.back().id;
    if (local) {
        if (const ArchiveStatus s = local->LastId(lastId); !s.Ok()) return ArchiveFailure(s);
    }
    std::optional<ArchivedRecord> last;
    if (const ArchiveStatus s = source.RecordById(lastId, last); !s.Ok()) return ArchiveFailure(s);
    // If no record is found under that id, the text of an empty head is written and the call does
    // not fail.
    st.chainHead = last ? archive::HeadText({last->id, last->chain}) : archive::HeadText({});
    st.requestedRecords = request.recordIds;
    // Sorted and without repeats, like the records that ReadRecords gave for the same ids.
    std::sort(st.requestedRecords.begin(), st.requestedRecords.end());
    st.requestedRecords.erase(std::unique(st.requestedRecords.begin(), st.requestedRecords.end()),
                              st.requestedRecords.end());
    st.dateOrder = request.dateOrder == calendar::DateOrder::MonthDay ? "month/day" : "day/month";
    st.redacted = request.redact;
    for (std::size_t i = 0; i < 3; ++i) {
        st.modeTexts[i] = archive::Utf8Text(request.modeTexts[i]);
        st.reportModeTexts[i] = archive::Utf8Text(request.reportModeTexts[i]);
    }
    st.earlierHeads = proofs ? static_cast<std::int64_t>(proofs->earlier.size()) : 0;
    st.checkpoints = request.checkpoints.has_value();
    st.range = request.recordIds.empty();
    // Instrument, days, numbers and gaps make sense for a range only. For a list of ids they keep
    // their initial values.
    if (!st.range) return {};
    st.instrument = archive::Utf8Text(request.instrument);
    st.from = calendar::IsoDayText(request.fromDay);
    st.to = calendar::IsoDayText(request.toDay);
    st.neighboursAsked = std::max<std::int64_t>(1, request.neighbours);
    // These are the numbers the instrument gave its tests, not archive ids. unique drops only
    // neighbours that are equal, so the sort has to come first.
    for (const ArchivedRecord& r : records) st.numbersHeld.push_back(r.recordNumber);
    std::sort(st.numbersHeld.begin(), st.numbersHeld.end());
    st.numbersHeld.erase(std::unique(st.numbersHeld.begin(), st.numbersHeld.end()), st.numbersHeld.end());
    const std::int64_t first = records.front().id, lastDisclosed = records.back().id;
    // Whether any test was in fact found on either side. Tests that lie between the disclosed ones
    // set neither.
    for (const ArchivedRecord& r : neighbours) {
        if (r.id < first) st.before = true;
        if (r.id > lastDisclosed) st.after = true;
    }
    // The instrument's downloads' gaps, in download order.
    std::vector<std::pair<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>> found;
    for (const archive::InclusionProof& p : proofs ? proofs->leaves : std::vector<archive::InclusionProof>{}) {
        // The number of fields is tested before fields 3 and 9 are read, as a shorter leaf would
        // be read past its end.
        if (p.leaf.kind != archive::LeafKind::Download || p.leaf.fields.size() < archive::kDownloadLeafFields) continue;
        const auto& instrument = p.leaf.fields[3].value;
        // Compared as UTF-8 with the name set in the statement above, so that assignment must come
        // before this loop.
        if (std::string(instrument.begin(), instrument.end()) != st.instrument) continue;
        const auto& gaps = p.leaf.fields[9].value;
        found.emplace_back(p.leaf.item, ReadRuns(std::string(gaps.begin(), gaps.end())));
    }
    // Pairs sort by their first part, the download's id. foundBy takes the first match, so this
    // order is what makes it the earliest download that missed the number.
    std::sort(found.begin(), found.end());
    // Gives nothing when no download lists the number as missing; the gap is then stated without a
    // download.
    auto foundBy = [&](std::int64_t number) -> std::optional<std::int64_t> {
        for (const auto& [download, runs] : found)
            for (const auto& [a, b] : runs)
                if (number >= a && number <= b) return download;
        return std::nullopt;
    };
    // Walks the numbers between each two held ones; what lies below the lowest or above the
    // highest is no gap. Writing i + 1 < size() keeps an empty list from wrapping round, as size()
    // - 1 would.
    for (std::size_t i = 0; i + 1 < st.numbersHeld.size(); ++i)
        for (std::int64_t n = st.numbersHeld[i] + 1; n < st.numbersHeld[i + 1]; ++n) {
            const std::optional<std::int64_t> by = foundBy(n);
            // A gap grows only while the numbers follow on and the same download found them. With
            // 40 and 44 held and download 7 missing 41 to 42, this gives 41-42 found by 7, then 43
            // by itself with no download.
            if (!st.gaps.empty() && st.gaps.back().last + 1 == n && st.gaps.back().foundBy == by) st.gaps.back().last = n;
            else st.gaps.push_back({n, n, by});
        }
    return {};
}

}  // namespace

// Returns nullptr if there is no such file. The pointer leads into `files`, so it must not be kept
// while files are added or removed.
const PackageFile* DisclosedPackage::Find(std::string_view name) const {
    for (const PackageFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

// Call it before FinishPackage: the manifest lists the files present at that moment, and a report
// added later would have no line in it.
void AddReport(DisclosedPackage& package, std::int64_t recordId, std::string_view archivedAt,
               std::vector<std::uint8_t> pdf) {
    // "/CreationDate (D:YYYYMMDDHHmmSS": the 14 digits take the archive
    // time's, the zone after them stays (the length, and so every offset
    // of the file, stays the same).
    static constexpr std::string_view kStamp = "/CreationDate (D:";
    // Takes the first 14 digits and skips the separators between them. A time with fewer digits
    // leaves the PDF as it was.
    std::string digits;
    for (char c : archivedAt)
        if (c >= '0' && c <= '9' && digits.size() < 14) digits += c;
    const auto at = std::search(pdf.begin(), pdf.end(), kStamp.begin(), kStamp.end());
    // The order of the tests matters. If the stamp is not found, `at` is the end of the file, the
    // distance is 0 and the test stops before moving past it. The stamp is 17 characters long, so
    // at least 31 bytes must remain, and those to be replaced must all be digits.
    if (digits.size() == 14 && pdf.end() - at >= static_cast<std::ptrdiff_t>(kStamp.size() + 14) &&
        std::all_of(at + kStamp.size(), at + kStamp.size() + 14, [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
        std::copy(digits.begin(), digits.end(), at + kStamp.size());
    package.files.push_back({"reports/" + std::to_string(recordId) + ".pdf", std::move(pdf)});
}

// The last step, after the build and the reports. The note goes into the statement before the
// statement is written out, and the manifest is made at the very end so that it covers all the
// other files.
void FinishPackage(DisclosedPackage& package, bool redacted, const std::string& reportsNote) {
    package.statement.reports = reportsNote;
    package.files.push_back({"statement.json", StatementJson(package.statement)});
    package.files.push_back({"STATEMENT.txt", StatementText(package.statement)});
    // DICTIONARY.txt and VERIFY.txt are both written from these facts, so the two describe the
    // same package: whether there is a spreadsheet, a checkpoints.csv, and proofs of the log.
    const PackageFacts facts{package.archiveId, package.records, redacted, reportsNote, kXlsxAvailable,
                             package.checkpoints.has_value(), package.statement.inclusionProofs};
    package.files.push_back({"DICTIONARY.txt", Bytes(DictionaryText(facts))});
    package.files.push_back({"VERIFY.txt", Bytes(VerifyText(facts))});
    package.files.push_back({"verify_chain.py", Bytes(VerifyScript())});
    PutManifest(package);
}

namespace {

// Passes each call on to the desk's archive unchanged, so that Build can read from it through the
// same interface as from any other source.
class LocalSource final : public PackageSource {
public:
    explicit LocalSource(archive::Archive& a) : m_archive(a) {}
    ArchiveStatus Id(archive::ArchiveId& out) override { return m_archive.Id(out); }
    ArchiveStatus Coverage(ledger::CoverageIndex& out) override { return m_archive.Coverage(out); }
    ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) override {
        return m_archive.RecordById(id, out);
    }
    ArchiveStatus List(const archive::ListQuery& query, std::vector<ArchivedRecord>& out) override {
        return m_archive.List(query, out);
    }
    ArchiveStatus RecordsAfter(std::int64_t afterId, std::size_t limit, std::vector<ArchivedRecord>& out) override {
        return m_archive.RecordsAfter(afterId, limit, out);
    }
    ArchiveStatus DownloadById(std::int64_t id, std::optional<archive::DownloadInfo>& out) override {
        return m_archive.DownloadById(id, out);
    }
    ArchiveStatus Quality(const ledger::QualitySettings& settings,
                          std::shared_ptr<const ledger::QualityIndex>& out) override {
        return m_archive.Quality(settings, out);
    }
    ArchiveStatus LedgerEntries(std::u16string_view instrument, std::vector<LedgerEntry>& out) override {
        return m_archive.LedgerEntries(instrument, out);
    }
    ArchiveStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) override {
        return m_archive.LedgerScan(sha, out);
    }

private:
    // A reference, not ownership: the archive must live longer than this source.
    archive::Archive& m_archive;
};

// Every package, from `source`; `local` the desk's own file behind it, or
// none (the central archive's copy). Only the desk's file has the log: it
// is verified first, the tests around a range are shown, and proofs.json
// proves every leaf the package shows. A package from a source without a
// log carries no proofs.json, and its statement and VERIFY.txt say what it
// cannot prove.
DiscloseStatus Build(PackageSource& archive, archive::Archive* local, const DiscloseRequest& request,
                     DisclosedPackage& out) {
    // Clears what an earlier build left, the counters included, which ChainCsv and LedgerFiles
    // only add to. After a failure `out` may be partly filled, so it counts only if the status is
    // good.
    out = {};
    // Fixed once here and used again for the statement and the package's tree head, so that both
    // carry the same time.
    out.madeAt = request.madeAt.empty() ? archive::TimeNow() : request.madeAt;
    if (local) {
        if (DiscloseStatus s = VerifyFirst(*local, request, out); !s.Ok()) return s;
    }
    archive::ArchiveId id{};
    if (const ArchiveStatus s = archive.Id(id); !s.Ok()) return ArchiveFailure(s);
    const std::string archiveId = archive::ArchiveIdText(id);
    ledger::CoverageIndex coverage;
    if (const ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return ArchiveFailure(s);

    std::vector<ArchivedRecord> records, neighbours;
    if (DiscloseStatus s = ReadRecords(archive, request, coverage, records); !s.Ok()) return s;
    // The steps below take the first and last record, so an empty list must not get past this
    // point.
    if (records.empty()) return {DiscloseError::NoRecords, "no record was asked for"};
    const bool range = request.recordIds.empty();
    if (range && local) {
        if (DiscloseStatus s = ReadNeighbours(*local, request, records, neighbours); !s.Ok()) return s;
    }
    // Done before the first file is made from the records. The neighbours need no such step: apart
    // from their ids and downloads nothing of them is used here, and LeavesShown keeps their
    // licence closed.
    if (request.redact)
        for (ArchivedRecord& r : records) Redact(r);

    out.records = static_cast<std::int64_t>(records.size());
    out.neighbours = static_cast<std::int64_t>(neighbours.size());
    {
        // One table serves both files, so records.csv and records.xlsx cannot differ in their
        // cells.
        const auto table = RecordsTable(request, records, archiveId);
        out.files.push_back({"records.csv", CsvOf(table)});
        if (kXlsxAvailable) {
            PackageFile xlsx{"records.xlsx", {}};
            if (DiscloseStatus s = XlsxOf(table, xlsx.bytes); !s.Ok()) return s;
            out.files.push_back(std::move(xlsx));
        }
    }
    std::vector<std::uint8_t> frames;
    frames.reserve(records.size() * FRAME_SIZE);
    // The frames follow each other without any separator, in the order of the rows in records.csv,
    // so the first row's frame comes first.
    for (const ArchivedRecord& r : records) frames.insert(frames.end(), r.frame.begin(), r.frame.end());
    out.files.push_back({"frames.bin", std::move(frames)});
    // The chain's and the ledger's checkpoints go into checkpoints.csv; the
    // log's tree heads are proved consistent with the package's head
    // (proofs.json), where there is a log.
    std::vector<CentralCheckpoint> chainHeads;
    // Each tree head becomes an earlier head of this archive's log, labelled with its station.
    // They are used only where there is a log to prove them against.
    std::vector<EarlierHead> treeHeads;
    for (const CentralCheckpoint& c : request.checkpoints.value_or(std::vector<CentralCheckpoint>{})) {
        if (c.kind != CentralCheckpoint::Kind::TreeHead) {
            chainHeads.push_back(c);
            continue;
        }
        archive::TreeHead head;
        head.archiveId = id;
        head.size = c.treeSize;
        head.root = c.root;
        head.at = c.receivedAt;
        treeHeads.push_back({"a central checkpoint of station '" + c.station + "'", head, {}});
    }
    // Sorted before use, since ChainCsv finds the heads of a record by binary search; copy_if
    // below keeps that order.
    const std::vector<CentralCheckpoint> checkpoints = SortedCheckpoints(std::move(chainHeads));
    // Ledger heads must stay out of this list, or their entry ids would be looked up as record ids
    // and reported as contradictions. LedgerHeadsHold checks them on its own.
    std::vector<CentralCheckpoint> recordHeads;
    std::copy_if(checkpoints.begin(), checkpoints.end(), std::back_inserter(recordHeads),
                 [](const CentralCheckpoint& c) { return !OfLedger(c); });
    if (DiscloseStatus s = LedgerHeadsHold(archive, checkpoints); !s.Ok()) return s;
    std::vector<std::uint8_t> chain;
    if (DiscloseStatus s = ChainCsv(archive, records, recordHeads, chain, out.chainRows, out.checkpointsInChain);
        !s.Ok())
        return s;
    out.files.push_back({"chain.csv", std::move(chain)});
    std::set<std::int64_t> downloadIds;
    if (local) {
        if (DiscloseStatus s = DownloadsShown(*local, request, records, neighbours, downloadIds); !s.Ok()) return s;
    } else {
        for (const ArchivedRecord& r : records) downloadIds.insert(r.downloadId);
    }
    std::vector<std::uint8_t> downloads;
    if (DiscloseStatus s = DownloadsCsv(archive, downloadIds, downloads); !s.Ok()) return s;
    out.files.push_back({"downloads.csv", std::move(downloads)});
    // Tests whether heads were asked for, not whether any were found. The count leaves out the
    // tree heads, which have no row in the file.
    if (request.checkpoints) {
        out.files.push_back({"checkpoints.csv", CheckpointsCsv(checkpoints)});
        out.checkpoints = static_cast<std::int64_t>(checkpoints.size());
    }
    std::vector<std::int64_t> ledgerIds;
    if (DiscloseStatus s = LedgerFiles(archive, request, records, out, ledgerIds); !s.Ok()) return s;

    PackageStatement& st = out.statement;
    if (!local) {
        // No log: the statement names what it shows, and proves none of it.
        for (const ArchivedRecord& r : records) st.records.push_back(r.id);
        st.downloads.assign(downloadIds.begin(), downloadIds.end());
        st.ledgerEntries = ledgerIds;
        if (DiscloseStatus s = FillStatement(archive, nullptr, request, records, neighbours, nullptr, out, st); !s.Ok())
            return s;
        // Moved only now, because the statement has just been filled from these records.
        out.disclosed = std::move(records);
        out.archiveId = archiveId;
        return {};
    }

    // The log's proofs of all of it, and the statement of what it is.
    std::vector<LeafShown> shown;
    if (DiscloseStatus s = LeavesShown(*local, request, records, neighbours, downloadIds, ledgerIds, st, shown); !s.Ok())
        return s;
    PackageProofs proofs;
    if (DiscloseStatus s = ProvePackage(*local, shown, treeHeads, proofs); !s.Ok()) {
        // A damaged archive's log may give no proofs at all; made despite the
        // damage, the package then proves nothing of the log, and says so.
        if (out.damage.empty()) return s;
        // Drops whatever was proved before the failure, so that proofs.json does not hold half a
        // set. The head keeps just the archive's id.
        proofs = {};
        proofs.head.archiveId = id;
        out.damage.push_back("the archive's log cannot give the package's proofs: " + s.message);
        st.damage = out.damage;
    }
    // Set before proofs.json and the head's text are written, so that the same time stands in
    // both.
    proofs.head.at = out.madeAt;  // the package's head is taken as it is made
    out.files.push_back({"proofs.json", ProofsJson(proofs)});
    out.leaves = static_cast<std::int64_t>(proofs.leaves.size());
    out.earlierHeads = static_cast<std::int64_t>(proofs.earlier.size());
    out.treeHead = archive::TreeHeadText(proofs.head);
    // Comes after the proofs, because the gaps are read from the proved download leaves and the
    // count of earlier heads from the proofs.
    if (DiscloseStatus s = FillStatement(archive, local, request, records, neighbours, &proofs, out, st); !s.Ok())
        return s;
    out.disclosed = std::move(records);
    out.archiveId = archiveId;
    return {};
}

}  // namespace

// The source returned only refers to `archive`, which must outlive it. A package built through it
// by the overload for sources is made without the log, although the desk's own file lies behind
// it.
std::unique_ptr<PackageSource> LocalPackageSource(archive::Archive& archive) {
    return std::make_unique<LocalSource>(archive);
}

// The archive goes in twice: as the source of the records and as the file with the log, which
// turns on the verification, the tests around a range and the proofs.
DiscloseStatus BuildPackage(archive::Archive& archive, const DiscloseRequest& request, DisclosedPackage& out) {
    LocalSource source(archive);
    return Build(source, &archive, request, out);
}

// With no local file, the build skips the verification, the neighbours and proofs.json. The checks
// against the central heads still run, as they need only the source.
DiscloseStatus BuildPackage(PackageSource& source, const DiscloseRequest& request, DisclosedPackage& out) {
    return Build(source, nullptr, request, out);
}

}  // namespace quillet::disclose
