// package.h - a disclosure package: what a court or the defence is given of
// some archived records, checkable with standard tools and without Quillet.
//
//   DiscloseRequest request;                  // the records, redaction, how to list them
//   DisclosedPackage package;
//   DiscloseStatus s = BuildPackage(archive, request, package);
//   if (s.Ok()) s = SignManifest(package, key, cert);   // signing.h, optional
//   std::vector<std::uint8_t> zip; ZipPackage(package, zip);  // zip_writer.h
//
// The package's files, in the order they are stored (PackageFileNames()):
//   records.csv      every column of `archive list` (its QA status among them,
//                    in the language asked for), then the archive id, the
//                    record's id, its frame as hex, its chain value, the
//                    download that brought it and its QA reasons as words
//                    (ledger/quality.h); one row per record, ascending id
//   frames.bin       the 269-byte frames back to back, in the order of records.csv
//   chain.csv        every record id from the first record's predecessor to
//                    the last record: in the package or not, the previous
//                    chain value and its own. Records between two disclosed
//                    ones that are not disclosed give their chain values
//                    only (never their frames), so that the link into every
//                    disclosed record can be recomputed
//   downloads.csv    the downloads that brought the records, with their heads
//   checkpoints.csv  only when the request carries them (request.checkpoints):
//                    every head the central archive holds of this archive,
//                    by record id. Each one inside chain.csv's range must be
//                    the chain value there: one that is not refuses the
//                    package (DiscloseError::Contradicted), as a push refuses
//                    to send such a file
//   reports/         each record's one-record report as PDF (the caller
//                    adds them: AddReport), at most kMaxReports
//   calibration.csv, calibration/  the certificates valid on any record's day
//                    (read in the request's date order), with their scans
//   custody.csv, checks.csv, standards.csv, instruments.csv  the
//                    instruments' custody, checks, reference standards and
//                    register, every entry superseded ones included (the
//                    ledger's history); a check's verdict and the use of its
//                    standard worked out from the entries in force
//   operators.csv    every operator entry of the officers of the records
//   ledger/          the scans of those entries (standards', checks',
//                    operators' and register entries' own), "ENTRY-NAME"
//   proofs.json      the leaves of the archive's log the package proves
//                    (every disclosed record, the tests around a range shown
//                    withheld, the downloads, ledger entries and details
//                    changes), each field opened with its salt or withheld,
//                    their inclusion proofs to the package's tree head, and
//                    consistency proofs from every earlier tree head the
//                    archive knows (proofs.h)
//   statement.json, STATEMENT.txt  what was asked, what the package holds,
//                    its gaps and neighbours, when, by whom, from which
//                    archive and head (statement.h)
//   DICTIONARY.txt, VERIFY.txt, verify_chain.py  what every file and column
//                    means, how to check the package, and the checker
//   MANIFEST.sha256  `sha256sum` lines for every file above
// and, once signed, MANIFEST.sha256.p7s.
//
// Before anything is read the archive is verified (Archive::Verify): a
// damaged one gives no package (DiscloseError::Damaged, naming the damage)
// unless the request says despiteDamage, and then the statement names it.
//
// Redaction (request.redact) leaves out the subject's name, address and
// plate and the licence number everywhere: the cells are empty, the licence
// bytes of every frame (191-209) are zero in frames.bin and in the Frame
// column, and proofs.json withholds those fields (their commitments alone).
// The frames' SHA-256 and chain values stay the archive's, so such a package
// no longer recomputes them from its frames; every field not redacted still
// checks against its commitment. VERIFY.txt and verify_chain.py say which
// checks it cannot offer.
//
// Nothing here touches the disk but the archive; the package is built in
// memory (a 10,000-record package is a few megabytes). Errors are values.
#pragma once

#include "archive/archive.h"
#include "disclose/statement.h"
#include "calendar/calendar.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet::disclose {

enum class DiscloseError {
    None,
    NoRecords,  // a record asked for does not exist, or the filter matches none
    Archive,    // the archive could not be read
    Damaged,    // the archive does not verify (and the request did not say despiteDamage)
    Key,        // the signing key or certificate cannot be read or do not belong together
    Contradicted,  // the archive's chain is not the one a central checkpoint holds
    Cancelled,     // the person stopped it (the archive window)
    Failed,     // the package could not be made (the zip library, memory)
};

struct DiscloseStatus {
    DiscloseError error = DiscloseError::None;
    std::string message;  // UTF-8, for a person
    bool Ok() const { return error == DiscloseError::None; }
};

// One head the central archive holds of the archive (central/checkpoints.h
// reads them; this layer takes them as given).
// NewestLedgerEntry is a station's newest ledger entry of the archive:
// recordId is then that entry's id in the archive's ledger and chain its
// value in the ledger's own chain. A tree head (Kind::TreeHead) is one of
// the archive's log (from the central schema version 9): its size and root
// instead of a record and its chain value; the package proves its log
// consistent from each one.
struct CentralCheckpoint {
    enum class Kind { Checkpoint, NewestRecord, NewestLedgerEntry, TreeHead };
    Kind kind = Kind::Checkpoint;
    std::int64_t recordId = 0;
    crypto::Sha256Digest chain{};
    std::string station;     // UTF-8: the station that pushed it
    std::string receivedAt;  // the server's time, UTC, ISO 8601
    std::uint64_t treeSize = 0;  // a tree head's
    crypto::Sha256Digest root{};
};

struct DiscloseRequest {
    // Either the records' ids (any order, repeats ignored) ...
    std::vector<std::int64_t> recordIds;
    // ... or one instrument's records whose day lies in [fromDay, toDay] (yyyymmdd).
    std::u16string instrument;
    std::int32_t fromDay = 0, toDay = 0;
    calendar::DateOrder dateOrder = calendar::DateOrder::DayMonth;
    // How each record's QA status is worked out (the check interval).
    ledger::QualitySettings quality;
    bool redact = false;
    // Set: the package carries checkpoints.csv with these (none at all is
    // said so there); unset: no central archive was asked, no such file.
    std::optional<std::vector<CentralCheckpoint>> checkpoints;
    // The titles and cells of `archive list` (the caller's language), the
    // first columns of records.csv; `row` is the record's 0-based line.
    std::vector<std::u16string> listTitles;
    std::function<std::vector<std::u16string>(const archive::ArchivedRecord&, std::size_t row)> listCells;
    // The texts the listing's test mode column gives mode 0, 1 and any other
    // byte: the statement names them, so that the checker reads the column.
    std::array<std::u16string, 3> modeTexts;
    // The same texts as the reports print them (they keep the instrument's
    // own word for a refusal, which the listing translates): the checker
    // holds each report's text against these.
    std::array<std::u16string, 3> reportModeTexts;
    // One instrument's days: the tests just before and after the range
    // (at least one each side, where there are any), and any between its
    // first and last test whose day lies outside it, are shown with all but
    // their place, number, date and time withheld: they show that the range
    // was not cut short and that no test of it was left out.
    std::int64_t neighbours = 1;
    // Made even when the archive does not verify, the statement naming the
    // damage; otherwise such an archive gives no package (Damaged).
    bool despiteDamage = false;
    // For the statement (UTF-8): the account the program runs as, the
    // signer (the certificate's subject; empty when not signed), the
    // program's version, and when it is made (UTC, ISO 8601; empty: now).
    std::string account, signer, version, madeAt;
};

struct PackageFile {
    std::string name;  // inside the package, '/' between folders
    std::vector<std::uint8_t> bytes;
};

struct DisclosedPackage {
    std::vector<PackageFile> files;  // in the order they are stored
    std::int64_t records = 0;
    std::int64_t chainRows = 0;       // rows of chain.csv
    std::int64_t certificates = 0;    // rows of calibration.csv
    std::optional<std::int64_t> checkpoints;  // rows of checkpoints.csv, when it is there
    std::int64_t checkpointsInChain = 0;      // of those, within chain.csv's range
    std::vector<archive::ArchivedRecord> disclosed;  // as disclosed (redacted when asked), ascending id
    std::string archiveId;            // 32 hex digits
    std::int64_t neighbours = 0;      // tests shown withheld
    std::int64_t leaves = 0;          // leaves proofs.json proves
    std::int64_t earlierHeads = 0;    // earlier tree heads proved consistent with the package's
    std::string treeHead;             // the package's tree head (log.h's text)
    std::string madeAt;               // UTC, ISO 8601: the zip's entries carry it
    std::vector<std::string> damage;  // what verify found (despiteDamage)
    PackageStatement statement;       // completed by FinishPackage (the reports)

    const PackageFile* Find(std::string_view name) const;
};

// Builds the package's data files (records to checks.csv). The archive is
// only read. Then the caller may add reports (AddReport) and must call
// FinishPackage.
DiscloseStatus BuildPackage(archive::Archive& archive, const DiscloseRequest& request, DisclosedPackage& out);
// The same from any source of a desk's file (package_source.h): the central
// archive's copy of it, as the portal makes packages.
class PackageSource;
DiscloseStatus BuildPackage(PackageSource& source, const DiscloseRequest& request, DisclosedPackage& out);

// Packages of more records than this carry no reports.
inline constexpr std::size_t kMaxReports = 200;

// Adds the report of record `recordId` as reports/ID.pdf. Qt stamps a PDF
// with the time it was drawn (/CreationDate); that stamp is set here to
// `archivedAt` (the record's archive time, UTC), so that the same records
// give the same package.
void AddReport(DisclosedPackage& package, std::int64_t recordId, std::string_view archivedAt,
               std::vector<std::uint8_t> pdf);

// Adds statement.json, STATEMENT.txt, DICTIONARY.txt, VERIFY.txt,
// verify_chain.py and MANIFEST.sha256. `reportsNote`: one sentence for
// VERIFY.txt and the statement on the reports (there, or why not).
void FinishPackage(DisclosedPackage& package, bool redacted, const std::string& reportsNote);

// Frame bytes the licence number takes; redaction zeroes them.
inline constexpr std::size_t kLicenceOffset = 191;
inline constexpr std::size_t kLicenceBytes = 19;

}  // namespace quillet::disclose
