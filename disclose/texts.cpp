// The package's texts: see texts.h.
#include "disclose/texts.h"

namespace quillet::disclose {
namespace {

void Replace(std::string& text, std::string_view key, std::string_view value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

constexpr const char* kScript = R"PY(#!/usr/bin/env python3
# verify_chain.py - checks this disclosure package of a Quillet archive.
# Run it with no arguments in the unpacked folder: python3 verify_chain.py
# Python 3's standard library only. VERIFY.txt says what it checks and what
# that proves; DICTIONARY.txt describes every file it reads.
import csv
import hashlib
import os
import sys

REDACTED = @REDACTED@
CHECKPOINTS = @CHECKPOINTS@
FRAME_SIZE = 269
MAGIC = b"TOVIR"
ZERO = "0" * 64


def fail(message):
    print(message)
    sys.exit(1)


def read_csv(name):
    try:
        with open(name, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        fail("cannot read %s: %s" % (name, e))
    if not rows:
        fail("%s is empty" % name)
    return rows[0], rows[1:]


def column(header, title, name):
    if title not in header:
        fail("%s has no column %r" % (name, title))
    return header.index(title)


def chain_value(previous, frame, instrument, archived_at, download):
    h = hashlib.sha256()
    h.update(bytes.fromhex(previous))
    h.update(frame)
    h.update(instrument.encode("utf-8"))
    h.update(b"\0")
    h.update(archived_at.encode("utf-8"))
    h.update(b"\0")
    h.update((download & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little"))
    return h.hexdigest()


def main():
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    # chain.csv: one row per record id, consecutive, each linking to the one before.
    header, rows = read_csv("chain.csv")
    c_id, c_in = column(header, "Record id", "chain.csv"), column(header, "In package", "chain.csv")
    c_prev, c_chain = column(header, "Previous chain", "chain.csv"), column(header, "Chain", "chain.csv")
    links = {}
    last = None
    for n, row in enumerate(rows, start=2):
        try:
            rid = int(row[c_id])
            prev, value = row[c_prev].lower(), row[c_chain].lower()
            bytes.fromhex(prev), bytes.fromhex(value)
        except (ValueError, IndexError):
            fail("chain.csv line %d does not read" % n)
        if len(prev) != 64 or len(value) != 64:
            fail("chain.csv line %d: a chain value is not 64 hex digits" % n)
        if last is not None:
            if rid != last[0] + 1:
                fail("chain.csv line %d: record id %d does not follow id %d" % (n, rid, last[0]))
            if prev != last[1]:
                fail("record id %d: its previous chain value in chain.csv is not record id %d's chain value"
                     % (rid, last[0]))
        links[rid] = (row[c_in] == "yes", prev, value)
        last = (rid, value)

    header, records = read_csv("records.csv")
    r_id, r_frame = column(header, "Record id", "records.csv"), column(header, "Frame", "records.csv")
    r_chain, r_download = column(header, "Chain", "records.csv"), column(header, "Download", "records.csv")
    r_sha, r_archived = column(header, "SHA-256", "records.csv"), column(header, "Archived", "records.csv")
    r_archive = column(header, "Archive id", "records.csv")
    r_instrument, r_number = 1, 2  # the listing's instrument and record number columns
    try:
        with open("frames.bin", "rb") as f:
            frames = f.read()
    except OSError as e:
        fail("cannot read frames.bin: %s" % e)
    if len(frames) != FRAME_SIZE * len(records):
        fail("frames.bin holds %d bytes, not %d frames of %d bytes (one per row of records.csv)"
             % (len(frames), len(records), FRAME_SIZE))
    archive_ids = set()
    seen = set()
    for i, row in enumerate(records):
        try:
            rid, download = int(row[r_id]), int(row[r_download])
        except (ValueError, IndexError):
            fail("records.csv line %d does not read" % (i + 2))
        name = "record id %d (line %d of records.csv)" % (rid, i + 2)
        frame = frames[i * FRAME_SIZE:(i + 1) * FRAME_SIZE]
        archive_ids.add(row[r_archive])
        seen.add(rid)
        if frame.hex() != row[r_frame].lower():
            fail("%s: its frame in frames.bin is not the Frame of records.csv" % name)
        if frame[:5] != MAGIC:
            fail("%s: its frame does not start with %r" % (name, MAGIC.decode()))
        if "%06d" % int.from_bytes(frame[13:16], "little") != row[r_number]:
            fail("%s: its record number is not the one its frame carries" % name)
        link = links.get(rid)
        if link is None or not link[0]:
            fail("%s: chain.csv has no row for it marked as in the package" % name)
        if row[r_chain].lower() != link[2]:
            fail("%s: its chain value in records.csv is not the one in chain.csv" % name)
        if REDACTED:
            continue
        if hashlib.sha256(frame).hexdigest() != row[r_sha].lower():
            fail("%s: its frame does not match its SHA-256" % name)
        if chain_value(link[1], frame, row[r_instrument], row[r_archived], download) != link[2]:
            fail("%s: its chain value is not the SHA-256 of the previous chain value and this record" % name)
    missing = sorted(rid for rid, link in links.items() if link[0] and rid not in seen)
    if missing:
        fail("record id %d: chain.csv marks it as in the package, but records.csv does not hold it" % missing[0])
    if len(archive_ids) > 1:
        fail("records.csv names more than one archive id")

    # Each download's head inside chain.csv's range must be the chain value there.
    header, downloads = read_csv("downloads.csv")
    d_id, d_head = column(header, "Download", "downloads.csv"), column(header, "Head", "downloads.csv")
    heads = 0
    for row in downloads:
        head = row[d_head] if len(row) > d_head else ""
        if not head:
            continue
        try:
            number, value = head[1:].split(":")
            number = int(number)
        except ValueError:
            fail("download %s: its head %r does not read" % (row[d_id], head))
        if number in links:
            heads += 1
            if links[number][2] != value.lower():
                fail("download %s: its head #%d is not record id %d's chain value in chain.csv"
                     % (row[d_id], number, number))

    # Each central checkpoint of a record in chain.csv must be its chain value there.
    checked = held = 0
    if CHECKPOINTS:
        if not os.path.exists("checkpoints.csv"):
            fail("checkpoints.csv is missing: this package was made with the central archive's checkpoints")
        header, checkpoints = read_csv("checkpoints.csv")
        k_id, k_chain = column(header, "Record id", "checkpoints.csv"), column(header, "Chain", "checkpoints.csv")
        k_station = column(header, "Station", "checkpoints.csv")
        k_received = column(header, "Received", "checkpoints.csv")
        k_kind = column(header, "Kind", "checkpoints.csv")
        for n, row in enumerate(checkpoints, start=2):
            try:
                rid, value = int(row[k_id]), row[k_chain].lower()
                name = "the %s #%d of station %r, received %s (checkpoints.csv line %d)" % (
                    row[k_kind], rid, row[k_station], row[k_received], n)
            except (ValueError, IndexError):
                fail("checkpoints.csv line %d does not read" % n)
            if row[k_kind] == "newest ledger entry pushed":
                continue  # an entry of the ledger's own chain, not of chain.csv
            held += 1
            if rid in links:
                checked += 1
                if links[rid][2] != value:
                    fail("%s: its chain value is not record id %d's chain value in chain.csv" % (name, rid))
        print("%d of %d central checkpoint(s) within chain.csv, each its chain value there" % (checked, held))

    if REDACTED:
        print("redacted package: the frames' SHA-256 and the chain links into the records cannot be "
              "recomputed (their licence bytes are blanked); checked: frames against records.csv, "
              "chain.csv's links one to the next, %d download head(s) within it" % heads)
        print("%d records, chain values consistent" % len(records))
    else:
        print("%d records, chain intact" % len(records))
    return 0


if __name__ == "__main__":
    sys.exit(main())
)PY";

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
   The scans of the other ledger entries (checks, standards, operators, the
   instrument register) are in ledger/, each SHA-256 in its entry's row.
   Each record's QA status (records.csv, QA and QA reasons) follows from
   the entries in force in those files, by the rules Quillet's
   documentation gives for each reason.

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
              holds of this archive from that station, with its chain value;
              newest ledger entry pushed: the newest entry of this archive's
              instrument ledger the server holds from that station (Record
              id is then the entry's id, Chain its value in the ledger's own
              chain, which the package was checked against when it was made)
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

std::string Filled(std::string text, const PackageFacts& facts, std::string_view redaction) {
    Replace(text, "@CHECKPOINTS@", facts.checkpoints ? "True" : "False");
    Replace(text, "@CHECKPOINTS_STEP@", facts.checkpoints ? kCheckpointsStep : kNoCheckpointsStep);
    Replace(text, "@CHECKPOINTS_FILE@", facts.checkpoints ? kCheckpointsFile : "");
    Replace(text, "@RECORDS@", std::to_string(facts.records));
    Replace(text, "@ARCHIVE@", facts.archiveId);
    Replace(text, "@REPORTS@", facts.reportsNote);
    Replace(text, "@XLSX@", facts.xlsx ? "records.xlsx - the same table as records.csv, every cell a text, as a workbook\n\n"
                                       : "");
    Replace(text, "@REDACTED@", facts.redacted ? "True" : "False");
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

std::string VerifyScript(const PackageFacts& facts) { return Filled(kScript, facts, {}); }

}  // namespace quillet::disclose
