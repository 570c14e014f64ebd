// The package's texts: see texts.h.
#include "disclose/texts.h"

namespace quillet::disclose {
namespace {

void Replace(std::string& text, std::string_view key, std::string_view value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

// The checker, from disclose/verify_chain.py (the build makes this include).
constexpr const char kScript[] =
#include "verify_chain_py.inc"
    ;

constexpr const char* kVerify = R"TXT(How to check this package
=========================

This package holds @RECORDS@ record(s) of the Quillet archive @ARCHIVE@,
as its archive kept them. Everything below runs with standard tools
(GNU coreutils' sha256sum, OpenSSL, Python 3) and without Quillet.

1. Unpack it into an empty folder and go there:
       mkdir package && cd package && unzip ../FILE.zip
   (or python3 -m zipfile -e ../FILE.zip .)

2. Every file is the one the package was made with:
       sha256sum -c MANIFEST.sha256
   Every line must say OK. MANIFEST.sha256 names every file of the package
   but itself and its signature: a file in the folder it does not name was
   not part of the package.

3. When MANIFEST.sha256.p7s is there, the manifest was signed by the holder
   of the certificate the issuing office gives you apart from the package
   (CERT.pem below):
       openssl cms -verify -binary -inform DER -in MANIFEST.sha256.p7s \
           -content MANIFEST.sha256 -CAfile CERT.pem -out /dev/null
   It must say "Verification successful" (CMS Verification successful).
   With step 2 this proves that no file was changed since it was signed.

4. The records and their chain:
       python3 verify_chain.py
   It ends with "N records, chain intact" and exit status 0, or names the
   first record that fails and exits with 1. It checks, for every record:
   its frame in frames.bin is the Frame of records.csv and starts with
   "TOVIR"; its record number is the frame's; the frame's SHA-256 is the
   SHA-256 column; and its chain value is
       SHA-256(previous chain value || frame (269 bytes) || instrument
               identifier (UTF-8) || 0x00 || Archived (the text as in
               records.csv) || 0x00 || download id (8 bytes, little-endian))
   with the previous chain value from chain.csv. chain.csv holds every
   record id from the first record's predecessor to the last record, the
   records not in the package with their chain values only; the script
   checks that each row's previous chain value is the row before's chain
   value, and that every head in downloads.csv within that range is the
   chain value there.

5. Compare the heads (downloads.csv, "Head", "#N:HEX") with heads kept
   outside the archive file: the receipts printed at each download, or the
   checkpoints the central archive holds of archive @ARCHIVE@. A head that
   matches proves that the chain up to it was not rewritten since that
   receipt or checkpoint was made. The chain has no key: without such a
   head, steps 2 to 4 prove the records agree with each other and with
   their chain, not that the whole chain was not computed anew.
@CHECKPOINTS_STEP@
6. calibration.csv names the certificates in force on the records' days;
   each scan's SHA-256 is in calibration.csv and the scan in calibration/.

7. Reports: @REPORTS@
   A report is drawn from the record's fields; it is a view of the record,
   not evidence beside it: the frame and its chain are.
@REDACTION@)TXT";

constexpr const char* kRedactionNote = R"TXT(
This package is REDACTED
------------------------
The subject's name, address and vehicle plate and the driving licence
number are left out: their cells are empty, and bytes 191 to 209 of every
frame (the licence number) are zero in frames.bin and in the Frame column.
SHA-256 and Chain are still the archive's values for the original frames.
So this package cannot offer:
  - the check that a frame matches its SHA-256;
  - the recomputation of any record's chain value from its frame;
  - therefore any proof from the package alone that a frame's other bytes
    (the reading, the date, the time) are the ones the instrument sent.
It still offers: steps 2 and 3 (nothing was changed since the package was
made and signed); that frames.bin is records.csv's Frame column; that the
chain values in chain.csv link one to the next and reach the heads of
downloads.csv (step 5). verify_chain.py then ends with "N records, chain
values consistent". The unredacted package of the same records, or the
archive itself, gives the full checks.
)TXT";

constexpr const char* kCheckpointsStep = R"TXT(   checkpoints.csv holds every head the central archive held of this
   archive when the package was made, as the server gave them. To check one
   by hand: find the row of chain.csv whose Record id is the checkpoint's
   Record id; its Chain must be the checkpoint's Chain. verify_chain.py does
   this for every checkpoint whose record chain.csv covers and names the
   first that differs. Checkpoints of records after the last row of
   chain.csv cover records not in this package. The file is a copy: the
   central archive's keeper can confirm the same heads on the server
   (quillet-cli archive verify --central checks an archive file against
   them).
)TXT";

constexpr const char* kNoCheckpointsStep = R"TXT(   This package carries no checkpoints of the central archive (it was
   made without asking one): ask the central archive's keeper for the heads
   it holds of archive @ARCHIVE@, if it has any.
)TXT";

constexpr const char* kCheckpointsFile = R"TXT(checkpoints.csv - the heads the central archive holds of this archive
  Record id   the record the head ends at (this archive's record id)
  Chain       that record's chain value as the server received it (64 hex
              digits)
  Station     the station (desk) that pushed it to the central archive
  Received    when the server received it (the server's time, UTC)
  Kind        checkpoint: a head a push sent (of a download, or the head it
              verified); newest record pushed: the newest record the server
              holds of this archive from that station, with its chain value
  One row per head, by record id (checkpoints first), then station; the
  title row alone when the server held none. VERIFY.txt step 5 says how
  to check them.

)TXT";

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
  then:
  Archive id   the archive file's identity (32 hex digits)
  Record id    the record's id in that archive (ascending, never reused)
  Frame        the 269 frame bytes as 538 hex digits
  Chain        the record's chain value (64 hex digits; VERIFY.txt step 4)
  Download     the id of the download that first brought the record
               (downloads.csv)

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

@CHECKPOINTS_FILE@calibration.csv - the certificates in force on any record's day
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
  back in service), Date, Result, Reference (gas cylinder or solution lot),
  Reference expiry, By, Notes, Supersedes, Superseded by, Entered at,
  Entered by

reports/ID.pdf  the one-record report of record ID, as Quillet prints it
                (its footer names the frame's SHA-256 and the archive time)
DICTIONARY.txt  this text
VERIFY.txt      how to check the package
verify_chain.py the checker VERIFY.txt describes
MANIFEST.sha256 the SHA-256 of every file above, as sha256sum writes it
MANIFEST.sha256.p7s  when present: a detached CMS signature (DER) of
                MANIFEST.sha256
@REDACTION@)TXT";

std::string Filled(std::string text, const PackageFacts& facts, std::string_view redaction) {
    Replace(text, "@CHECKPOINTS_STEP@", facts.checkpoints ? kCheckpointsStep : kNoCheckpointsStep);
    Replace(text, "@CHECKPOINTS_FILE@", facts.checkpoints ? kCheckpointsFile : "");
    Replace(text, "@RECORDS@", std::to_string(facts.records));
    Replace(text, "@ARCHIVE@", facts.archiveId);
    Replace(text, "@REPORTS@", facts.reportsNote);
    Replace(text, "@XLSX@", facts.xlsx ? "records.xlsx - the same table as records.csv, every cell a text, as a workbook\n\n"
                                       : "");
    Replace(text, "@REDACTION@", facts.redacted ? redaction : std::string_view());
    return text;
}

}  // namespace

std::string DictionaryText(const PackageFacts& facts) {
    return Filled(kDictionary, facts,
                  "\nREDACTED: the cells of columns 9, 10, 13 and 14 are empty and frame bytes 191-209 are zero;\n"
                  "see VERIFY.txt.\n");
}

std::string VerifyText(const PackageFacts& facts) { return Filled(kVerify, facts, kRedactionNote); }

std::string VerifyScript() { return kScript; }

}  // namespace quillet::disclose
