// The package's texts: see texts.h.
#include "disclose/texts.h"

namespace quillet::disclose {
namespace {

// Builds the texts a package carries by filling marked templates from PackageFacts, and hands out
// the checker script unchanged. DictionaryText and VerifyText pick a template and the wording
// special to it, Filled puts the values in, and Replace swaps one marker for its value wherever it
// stands. A marker is a word between two @ signs; one that a template lacks is passed over, so a
// single list of replacements serves all three templates. The order of that list matters, because
// a value put in early may itself hold a marker that a later step fills.
void Replace(std::string& text, std::string_view key, std::string_view value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

// The checker, from disclose/verify_chain.py (the build makes this include).
constexpr const char kScript[] =
#include "verify_chain_py.inc"
    ;

// The byte ranges in step 4 cover the 269-byte frame exactly once: fields 0 to 7 take 8 + 3 + 6 +
// 4 + 1 + 14 + 19 + 59 = 114 bytes and field 8 the other 5 + 12 + 138 = 155, so moving one range
// means moving its neighbour too. A record's leaf is then 1 + 8 + 1 + 12 * 32 = 394 bytes. Steps
// refer to each other by number, and the proofs.json entry names step 4, so a step added in the
// middle shifts those references. In a raw string the backslash and line break of the openssl
// command stay as typed.
constexpr const char* kVerify = R"TXT(This is a disclosure package of @RECORDS@ record(s) of the Quillet archive
@ARCHIVE@, with the proofs that each is in that archive's log as the
archive holds it, that no test of the range asked for was left out, and
that it is the archive your receipts saw. Unpack it into an empty folder
and run there, with Python 3 and nothing else:

    python3 verify_chain.py
    python3 verify_chain.py --receipt '@N:HEX'    (a receipt you hold, as printed)

It ends with "N records, chain intact" and exit status 0, or names the
first thing that does not hold and exits with 1. What it checks, and what
each check proves and cannot, follows.

The files
---------
STATEMENT.txt, statement.json  what was asked, what the package holds, the
                gaps in the record numbers, who made it, when, with which
                version, from which archive at which tree head
records.csv     one row per record: the archive's listing, then the
                archive id, the record id, its frame, chain value and
                download (DICTIONARY.txt has every column)
@XLSX@frames.bin      the records' frames as the instrument sent them, 269 bytes each
proofs.json     the leaves of the archive's log this package proves, and
                their proofs (below)
chain.csv, downloads.csv, calibration.csv, calibration/, custody.csv,
checks.csv@CHECKPOINTS_LIST@
                the chain around the records, the downloads, the ledger
reports/        each record's report as the archive prints it
VERIFY.txt, DICTIONARY.txt, verify_chain.py  this text, the columns, the checker
MANIFEST.sha256 the SHA-256 of every file; MANIFEST.sha256.p7s, when
                there, its signature

1. Unpack it:   mkdir package && cd package && python3 -m zipfile -e ../FILE.zip .

2. The manifest. verify_chain.py checks that every file is the one
   MANIFEST.sha256 names (sha256sum -c MANIFEST.sha256 does the same), and
   names any file that is not in it (not part of the package). Alone this
   proves nothing against a person who changes a file and the manifest.

3. The signature, when MANIFEST.sha256.p7s is there: a detached CMS
   signature of the manifest, with the time it was signed:
       openssl cms -verify -binary -inform DER -in MANIFEST.sha256.p7s \
           -content MANIFEST.sha256 -CAfile CERT.pem -out /dev/null
   (CERT.pem: the signer's certificate, got apart from the package). With
   step 2 it proves that nothing was changed since the signer signed it;
   the statement names the signer. The checks below hold with or without a
   signature: they tie the package to the archive's log, not to its maker.

4. The log. The archive keeps a Merkle tree over everything it takes in,
   in order (RFC 9162's Merkle tree; SHA-256): every record, every download
   when it ends, every ledger entry, every change of a subject's details.
   A leaf commits to each field of its entry apart, so that a field can be
   shown while the others stay withheld, and a withheld one cannot be
   guessed by trying likely values:
       commitment(i) = SHA-256(salt(i) || value(i))      (salt: 32 bytes)
       leaf = kind (1 byte: 1 record, 2 download, 3 ledger entry,
              4 details change) || the entry's id (8 bytes, little-endian)
              || number of fields (1 byte) || commitment(0) || ...
       leaf hash = SHA-256(0x00 || leaf); a node = SHA-256(0x01 || left || right)
   Integers are 8 bytes little-endian (8 bytes 0xFF: none); texts UTF-8.
   A record's 12 fields: 0 instrument (frame bytes 5-12), 1 record number
   (13-15), 2 date (16-21), 3 time (22-25), 4 test mode (38), 5 reading
   (39-52), 6 licence (191-209), 7 officer (210-268), 8 the frame's other
   bytes (0-4, 26-37 and 53-190), 9 the archive time, 10 the download, 11
   its place among its instrument's records. A download's 12: started,
   ended, port, instrument, how it ended, received, new, lowest and highest
   number, the gaps it found, its chain head (record id || chain value),
   the records of its instrument in the log before it. A ledger entry's 2:
   its bytes as the ledger's chain hashes them, its place among its
   instrument's entries. A details change's 7: record, field, when, by
   whom, old value, new value, its place among its record's changes.
   proofs.json gives each leaf's fields (salt and value, or the commitment
   of one withheld) and its inclusion proof to the package's tree head,
   and a consistency proof from every earlier tree head the archive knew
   (its receipts, @CHECKPOINTS_HEADS@). The checker recomputes every leaf and every
   root. This proves that each leaf is the entry the archive's log held
   when the package was made, and that the log then extended each earlier
   head. It cannot prove that the log itself is the true one: the log has
   no key. Step 5 can.

5. Your receipt. A download's receipt prints the log's tree head when it
   ended: '@N:' and its root (64 hex digits, and 16 for paper). Give it
   with --receipt: the checker finds the package's proof that the log of
   N leaves with that root is the start of the package's log, and says
   which disclosed records were in the archive the receipt saw. A receipt
   taken before the archive was rewritten, or of another archive, fails.
   The receipt's last leaf is its download; when the package proves it,
   the checker also holds the range against the tests that download vouched
   for. An older receipt's head '#N:HEX' is checked against chain.csv, or
   against a download's leaf that ended there.

6. The records. Every cell of records.csv and records.xlsx that shows a
   field, every frame in frames.bin, and every report's text (with
   pdftotext, where installed; the checker says when it is not) is held
   against the bytes the record's leaf commits to. The subject's details
   (place, plate, department, name, address) are held against the record's
   latest committed change, its calibration against its instrument's
   committed ledger (the certificate valid longest on the test's day, none
   while out of service).

7. The range. For one instrument's days, the package shows, withheld,
   the tests just before and after the range and any between whose day
   lies outside it. Every record leaf carries its place among its
   instrument's records, so the checker holds that the places run on
   without a gap from the test before the range to the test after it: a
   test left out, or a range cut short at either end, shows. Where no test
   follows the range, the downloads of the instrument say how many tests
   the archive held; a later receipt (step 5) says it too.

8. The chain. chain.csv holds every record id from the first record's
   predecessor to the last, the others by their chain values only; the
   checker holds that each row links to the one before, that every
   record's chain value is
       SHA-256(previous chain value || frame || instrument (UTF-8) || 0x00
               || archive time || 0x00 || download id (8 bytes LE))
   and that every download head within chain.csv is the chain value there.
@CHECKPOINTS_STEP@
9. The ledger, the downloads, the details. Every row of calibration.csv,
   custody.csv, checks.csv, standards.csv, instruments.csv, operators.csv
   and downloads.csv is held against its committed leaf; each scan in
   calibration/ and ledger/ against the SHA-256 its entry commits to. Each
   instrument's ledger entries, each officer's operator entries and each
   record's details changes carry their places, so one left out of the
   middle shows. A check's verdict and use are worked out again from the
   committed standard it names. Each record's QA status (records.csv, QA
   and QA reasons) follows from the entries in force, by the rules
   Quillet's documentation gives for each reason; the checker holds that
   the reasons read, that the same reasons show the same status, that a
   test whose date does not read has date-unread alone, and that
   operator-unknown stands exactly where the package holds no operator
   entry of the test's officer. The other reasons are for the reader to
   hold against the entries shown.

10. Reports: @REPORTS@
    A report is drawn from the record's fields; it is a view of the record,
    not evidence beside it.

What no check here can prove: that the archive's keeper did not rewrite
the whole archive, log and all, before the earliest head you hold (step 5
is the answer); that the newest entries were not left out after the
latest head the package and you hold (a ledger entry or a details change
added last, a range that reaches the instrument's newest test); or who
made the package, without the signature (step 3).
@REDACTION@)TXT";

// A package from a source without the archive's log: the steps that hold
// without proofs.json, and plainly what it cannot prove.
constexpr const char* kVerifyNoProofs = R"TXT(This is a disclosure package of @RECORDS@ record(s) of the Quillet archive
@ARCHIVE@, made from the central archive's copy of it.

IT CARRIES NO INCLUSION PROOFS. The central archive keeps no transparency
log, so the package has no proofs.json and proves less than a package made
from the archive itself: it cannot show that the archive's log held these
records, that no test of the range asked for was left out, that its ledger
files, downloads and subject details are the archive's own, or that it is
the archive a download's receipt (a tree head '@N:...') saw. verify_chain.py
says so in its output. Ask the archive's keeper for a package made from the
archive itself where that matters.

Unpack it into an empty folder and run there, with Python 3 and nothing else:

    python3 verify_chain.py

It ends with "N records, chain intact" and exit status 0, or names the
first thing that does not hold and exits with 1.

1. Unpack it:   mkdir package && cd package && python3 -m zipfile -e ../FILE.zip .

2. The manifest. verify_chain.py checks that every file is the one
   MANIFEST.sha256 names (sha256sum -c MANIFEST.sha256 does the same), and
   names any file that is not in it. Alone this proves nothing against a
   person who changes a file and the manifest.

3. The signature, when MANIFEST.sha256.p7s is there: a detached CMS
   signature of the manifest, with the time it was signed:
       openssl cms -verify -binary -inform DER -in MANIFEST.sha256.p7s \
           -content MANIFEST.sha256 -CAfile CERT.pem -out /dev/null
   (CERT.pem: the signer's certificate, got apart from the package). Without
   it nothing ties the package to its maker.

4. The records. Every frame in frames.bin is the Frame of its row of
   records.csv, and every shown cell is what its frame says; each frame's
   SHA-256 is the one beside it.

5. The chain. chain.csv holds every record id from the first record's
   predecessor to the last, the others by their chain values only; the
   checker holds that each row links to the one before, that every
   record's chain value is
       SHA-256(previous chain value || frame || instrument (UTF-8) || 0x00
               || archive time || 0x00 || download id (8 bytes LE))
   and that every download head within chain.csv is the chain value there.
   This proves the records consistent with one another and with the heads
   shown; a keeper who rewrote the chain from the first record on could
   make the same.
@CHECKPOINTS_STEP@
6. Reports: @REPORTS@
@REDACTION@)TXT";

// Starts with an empty line because its marker stands directly under a template's closing lines.
// Bytes 191 to 209 are 19 bytes, or 38 hex digits in the Frame column: counted from 0, digits 382
// to 419 of 538. The hash columns keep the values of the original frames, so hashing a zeroed
// frame need not reproduce them; hence the success line quoted here says "consistent" where the
// unredacted one says "intact". The note must hold no marker, as it goes in last and nothing after
// it would fill one.
constexpr const char* kRedactionNote = R"TXT(
This package is REDACTED
------------------------
The subject's name, address and vehicle plate and the driving licence
number are left out: their cells are empty, bytes 191 to 209 of every
frame (the licence number) are zero in frames.bin and in the Frame column,
and proofs.json withholds those fields (their commitments alone). SHA-256
and Chain are still the archive's values for the original frames. So this
package cannot offer the frame's SHA-256 or the chain value recomputed
from its frame. Every other field (the reading, the date, the time, the
officer, the rest of the frame) is still held against its commitment in
the archive's log, so verify_chain.py checks them all and ends with "N
records, chain values consistent".
)TXT";

// Continues the chain step, so it opens with three spaces to line up under that step's text and
// has no number of its own. It ends with a line break, and the break after the marker then makes
// the empty line before the next step. For a checkpoint of a record with Record id 950, the reader
// finds row 950 in chain.csv and compares the two Chain values; a head outside the ids that
// chain.csv spans has no row to compare with.
constexpr const char* kCheckpointsStep = R"TXT(   checkpoints.csv holds every head the central archive held of this
   archive when the package was made, as the server gave them; the checker
   holds each within chain.csv against the chain value there. By hand:
   the row of chain.csv of the checkpoint's Record id has its Chain.
   The central archive's keeper can confirm the same heads on the server
   (quillet-cli archive verify --central).
)TXT";

// Goes in at the same marker as the text above, with the same indent and final line break, so the
// step reads as complete either way. It holds an @ARCHIVE@ marker of its own, which gets filled
// only because Filled inserts this text before it replaces that marker.
constexpr const char* kNoCheckpointsStep = R"TXT(   This package carries no checkpoints of the central archive (it was
   made without asking one): ask the central archive's keeper for the heads
   it holds of archive @ARCHIVE@, if it has any.
)TXT";

// proofs.json's entry in DICTIONARY.txt: only a package with proofs has it.
constexpr const char* kProofsFile = R"TXT(proofs.json - the leaves of the archive's log this package proves (VERIFY.txt step 4)
  format          "quillet proofs 1"
  archive_id      the archive's id
  tree_head       the log when the package was made: tree_size (its leaves),
                  root_hash, text ("@N:ROOT/ARCHIVE"), taken_at (UTC)
  leaves          one per leaf: kind ("record", "download", "ledger entry",
                  "details change"), id (the entry's id in the archive),
                  leaf_index (its place in the log, from 0), fields (each
                  [salt, value] in hex, or the hex commitment of a field
                  withheld), inclusion_path (RFC 9162's, hex, the leaf's
                  neighbour first)
  earlier_heads   every earlier tree head the archive knew: why ("download
                  12", "upgrade", a central checkpoint), tree_size,
                  root_hash, taken_at, consistency_path (RFC 9162's, hex)

)TXT";

// Record id has two meanings here, told apart by Kind: in a "newest ledger entry pushed" row with
// Record id 7 it is ledger entry 7, and its Chain belongs to the ledger's own chain, so it must
// not be looked up as record 7 in chain.csv. The empty line at the end is part of the value: the
// marker has the next entry on its own line, and without that ending the two entries would run
// together.
constexpr const char* kCheckpointsFile = R"TXT(checkpoints.csv - the heads the central archive holds of this archive
  Record id   the record the head ends at (this archive's record id)
  Chain       that record's chain value as the server received it (64 hex
              digits)
  Station     the station (desk) that pushed it to the central archive
  Received    when the server received it (the server's time, UTC)
  Kind        checkpoint: a head a push sent (of a download, or the head it
              verified); newest record pushed: the newest record the server
              holds of this archive from that station, with its chain value;
              newest ledger entry pushed: the newest entry of this archive's
              instrument ledger the server holds from that station (Record
              id is then the entry's id, Chain its value in the ledger's own
              chain, which the package was checked against when it was made)
  One row per head, by record id (checkpoints first), then station; the
  title row alone when the server held none. VERIFY.txt step 5 says how
  to check them.

)TXT";

// The column numbers are used outside this text: DictionaryText names columns 9, 10, 13 and 14 as
// emptied by redaction, so a column added before them changes that wording too. Three markers
// stand at the start of an entry with no line break after them, so each of their values has to
// bring its own closing empty line. As an example of the record number, frame bytes B8 03 00 read
// low byte first as 0x0003B8, which is 952 and is written 000952; the largest value, 16777215,
// needs eight digits, hence "at least six".
constexpr const char* kDictionary = R"TXT(The files of this package and their columns
============================================

Every CSV file is RFC 4180: UTF-8 with a byte-order mark, comma-separated,
fields quoted when they hold a comma, a quote or a line end, lines ended by
CR LF. Days are YYYY-MM-DD; times of the archive are UTC, ISO 8601
(2026-12-16T09:30:00.123Z). Hex is lower case. The instrument's frame is
269 bytes; "bytes a-b" below are offsets in it, from 0.

records.csv - one row per record, ascending record id
  The columns of `quillet-cli archive list`, titled in the language the
  package was made in:
   1  line number of this listing
   2  instrument identifier: frame bytes 5-12, 8-bit text (Windows-1252) up
      to the first zero byte
   3  record number: frame bytes 13-15, unsigned 24-bit little-endian,
      written with at least six digits
   4  date: frame bytes 16-21, "pp/pp/20yy" as the instrument sent it (which
      pair is the day follows the instrument's setting)
   5  time: frame bytes 22-25, "hh:mm" (no seconds)
   6  test mode: frame byte 38; 0 active, 1 passive, other values refused
      (texts in the package's language)
   7  alcohol reading: frame bytes 39-52, text as the instrument formats it
      (the unit is the instrument's, part of the text)
   8  place of test: entered at the desk after the download (not in the frame)
   9  vehicle plate: entered at the desk (not in the frame)
  10  driving licence number: frame bytes 191-209, text up to the first zero
  11  officer number: frame bytes 210-268, text up to the first zero
  12  department: entered at the desk (not in the frame)
  13  name of the person tested: entered at the desk (not in the frame)
  14  address of the person tested: entered at the desk (not in the frame)
  15  Archived: when the record was first archived (UTC)
  16  SHA-256: of the 269-byte frame as received
  17  Calibration: the certificate of the calibration that covered the test
      on its day (see calibration.csv), empty when none did
  18  QA: the test's QA status on its day, "ok" or its reasons, in the
      package's language, worked out from the ledger entries in force
  then:
  Archive id   the archive file's identity (32 hex digits)
  Record id    the record's id in that archive (ascending, never reused)
  Frame        the 269 frame bytes as 538 hex digits
  Chain        the record's chain value (64 hex digits; VERIFY.txt step 4)
  Download     the id of the download that first brought the record
               (downloads.csv)
  QA reasons   the QA status as words: ok, or any of date-unread,
               no-calibration, calibration-expired, out-of-service,
               failed-check, no-recent-check, standard-not-on-instrument,
               standard-expired, standard-used-up, operator-unknown,
               operator-not-certified, operator-suspended; "; " between

@XLSX@frames.bin - the 269-byte frames back to back, in the order of records.csv

chain.csv - the records' hash chain around the package's records
  Record id       every id from the first record's predecessor to the last
  In package      yes: the record is in records.csv; no: only its chain
                  value is given (its frame is not disclosed)
  Previous chain  the chain value of the record before (64 zeros before id 1)
  Chain           the record's chain value

downloads.csv - the downloads that brought the records
  Download, Started, Ended (UTC), Port, Instrument (as the instrument
  answered), Received (records that came), New (of those, new to the
  archive), End (how it ended), First number and Last number (record
  numbers that came), Head ("#N:HEX": the archive's last record id and its
  chain value when the download ended), Head set (UTC), Download chain (the
  downloads' own hash chain value)

@CHECKPOINTS_FILE@@PROOFS_FILE@statement.json - what the package is, for the checker; STATEMENT.txt the same in words
  made_at, made_by (account, signer), quillet_version, archive_id,
  tree_head, chain_head; inclusion_proofs (false: no proofs.json, the
  package was made from a copy without the archive's log, and tree_head is
  empty); request (records by id, or instrument, from, to and
  neighbours); date_order (how the records' dates were read); redacted;
  mode_texts (the test mode column's texts for mode 0, 1, other) and
  report_mode_texts (the same as the reports print them); the ids
  of the leaves proved by kind (records, neighbours: tests around the range
  shown withheld, downloads, ledger_entries, details_changes); range (the
  record numbers held, the gaps between them each with the download that
  found it, whether a test before and after is shown); earlier_heads (how
  many); central_checkpoints; damage (what archive verify found, when the
  package was made despite it); reports

calibration.csv - the certificates in force on any record's day
  Entry (the ledger entry's id), Instrument, Certificate, Issued by,
  Calibrated on, Valid until (inclusive), Scan (its file in calibration/),
  Scan SHA-256, Notes, Supersedes (the entry this one corrected), Entered
  at (UTC), Entered by (the desk's account)
calibration/ - the certificates' scans, "ENTRY-NAME"

custody.csv - who held each instrument, every entry including corrected ones
  Entry, Instrument, Holder (unit, patrol or officer), From, To (empty:
  still held), Notes, Supersedes, Superseded by, Entered at, Entered by

checks.csv - accuracy checks and service, every entry including corrected ones
  Entry, Instrument, Kind (accuracy check, service, repair, out of service,
  back in service), Date, Result, Reference (gas cylinder or solution lot;
  of a check against a standard: the standard's lot, standards.csv),
  Reference expiry, By, Notes, Supersedes, Superseded by, Entered at,
  Entered by, Found (the value the instrument gave against the standard),
  Verdict (pass when Found lies within the standard's tolerance of its
  target, edges included, else fail; from the standard in force), Use (the
  how-manieth check with that standard), Scan (its file in ledger/), Scan
  SHA-256

standards.csv - the reference standards put on each instrument, every entry
  Entry, Instrument, Lot, Kind (wet-bath or dry-gas), Certificate (of
  analysis), Target, Unit, Tolerance (in the unit, or a percentage of the
  target), Expires (its last day in date), On and Off (put on and taken off
  the instrument), Uses allowed, Supplier, Notes, Supersedes, Superseded
  by, Entered at, Entered by, Scan, Scan SHA-256

instruments.csv - the instrument register, every entry
  Entry, Instrument, On (the day it holds from), Model, Serial, Firmware,
  Location, In service since, Notes, Supersedes, Superseded by, Entered at,
  Entered by, Scan, Scan SHA-256

operators.csv - every operator entry of the officers of the records
  Entry, Officer (as the instrument stores it), Event (certificate,
  suspended or reinstated), Certificate, Name, From (a certificate's first
  day, or the day suspended or reinstated), Until (a certificate's last
  day), Notes, Supersedes, Superseded by, Entered at, Entered by, Scan,
  Scan SHA-256
ledger/ - the scans of those entries, "ENTRY-NAME"

reports/ID.pdf  the one-record report of record ID, as Quillet prints it
                (its footer names the frame's SHA-256 and the archive time)
DICTIONARY.txt  this text
VERIFY.txt      how to check the package
verify_chain.py the checker VERIFY.txt describes
MANIFEST.sha256 the SHA-256 of every file above, as sha256sum writes it
MANIFEST.sha256.p7s  when present: a detached CMS signature (DER) of
                MANIFEST.sha256
@REDACTION@)TXT";

// Takes the template by value, so the constant becomes a string that is edited in place and
// returned. redaction and xlsxLine are parameters because the two callers word and space them
// differently; the other values come from facts or from wording kept in this file. Keys carry an @
// at both ends, so samples such as '@N:HEX' and "@N:ROOT/ARCHIVE" are left alone. A value may hold
// only markers that come later in this list; one that was already replaced would stay visible in
// the finished text.
std::string Filled(std::string text, const PackageFacts& facts, std::string_view redaction, std::string_view xlsxLine) {
    // Has to run before the @ARCHIVE@ replacement, since the text for a package without
    // checkpoints names the archive through that marker. Neither choice is empty, because the
    // marker stands on a line of its own and the step should say something about checkpoints in
    // both cases.
    Replace(text, "@CHECKPOINTS_STEP@", facts.checkpoints ? kCheckpointsStep : kNoCheckpointsStep);
    // The value brings its own comma because it continues a list: the template's "checks.csv"
    // becomes "checks.csv, checkpoints.csv", or stays as it is with no dangling comma.
    Replace(text, "@CHECKPOINTS_LIST@", facts.checkpoints ? ", checkpoints.csv" : "");
    // Completes a phrase in brackets about earlier tree heads, which then reads "(its receipts,
    // the upgrade's)" or "(its receipts, the central archive's checkpoints)". Both wordings must
    // fit after "its receipts," and before the closing bracket.
    Replace(text, "@CHECKPOINTS_HEADS@", facts.checkpoints ? "the central archive's checkpoints" : "the upgrade's");
    // This marker and the next stand side by side in the dictionary, directly before the
    // statement.json entry. With both values empty that entry simply follows downloads.csv; with
    // both present, checkpoints.csv is described first, then proofs.json.
    Replace(text, "@CHECKPOINTS_FILE@", facts.checkpoints ? kCheckpointsFile : "");
    // Tied to the same flag that picks the template in VerifyText, so the dictionary describes
    // proofs.json exactly when VERIFY.txt explains how its leaves are built.
    Replace(text, "@PROOFS_FILE@", facts.proofs ? kProofsFile : "");
    // The temporary string from to_string lives until the end of this statement, so the view that
    // Replace holds on it stays valid for the whole call. The count goes in without padding or
    // separators: 3 gives "3 record(s)".
    Replace(text, "@RECORDS@", std::to_string(facts.records));
    // Fills the archive id in the opening lines and, in a package without checkpoints, also in the
    // sentence that the first replacement brought in. That makes two places from one call, as
    // Replace goes on until no marker is left.
    Replace(text, "@ARCHIVE@", facts.archiveId);
    // Goes in directly after "Reports: ", as one unwrapped line whose break comes from the
    // template, so the note should not end with its own. The two replacements that follow still
    // scan it: an @XLSX@ or @REDACTION@ in the note would be filled, an @ARCHIVE@ would not.
    Replace(text, "@REPORTS@", facts.reportsNote);
    // The marker is glued to "frames.bin", so the value must end with the line break that puts
    // frames.bin back at the start of a line. Without a workbook the marker goes and leaves no gap
    // in the list.
    Replace(text, "@XLSX@", facts.xlsx ? xlsxLine : "");
    // Both templates' notes begin with a line break and the marker comes right after one, which
    // gives the empty line before the heading. For an unredacted package the empty view removes
    // the marker, and the text ends with the line break already before it.
    Replace(text, "@REDACTION@", facts.redacted ? redaction : std::string_view());
    return text;
}

}  // namespace

std::string DictionaryText(const PackageFacts& facts) {
    // The first wording names columns by their numbers in kDictionary's records.csv list: 9 plate,
    // 10 licence number, 13 name, 14 address. Columns 8 and 12, the place and the department, are
    // not redacted and so are not named. The workbook entry ends with two line breaks, because
    // entries in the dictionary are separated by an empty line.
    return Filled(kDictionary, facts,
                  "\nREDACTED: the cells of columns 9, 10, 13 and 14 are empty and frame bytes 191-209 are zero;\n"
                  "see VERIFY.txt.\n",
                  "records.xlsx - the same table as records.csv, every cell a text, as a workbook\n\n");
}

std::string VerifyText(const PackageFacts& facts) {
    // The choice follows facts.proofs, because the steps that rest on committed leaves and tree
    // heads mean nothing without proofs.json; the shorter text says so near its top and numbers
    // its steps anew, with the chain as step 5 and not 8. The workbook line ends with one line
    // break, as kVerify's file list has no empty lines between entries. The shorter text has no
    // such list and no @XLSX@ marker, so the line has no effect there.
    return Filled(facts.proofs ? kVerify : kVerifyNoProofs, facts, kRedactionNote,
                  "records.xlsx    the same table as records.csv, as a workbook\n");
}

// Builds the string from a character array, so the copy ends at the first zero character; the
// script must not hold one. No marker is replaced here, so an @ in the script comes out as it is.
std::string VerifyScript() { return kScript; }

}  // namespace quillet::disclose
