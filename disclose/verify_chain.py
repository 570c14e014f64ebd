#!/usr/bin/env python3
"""verify_chain.py - checks a Quillet disclosure package on its own.

Run it in the unpacked folder, with Python 3's standard library alone:

    python3 verify_chain.py                      # the package, as it is
    python3 verify_chain.py --receipt 'HEAD'     # also against a receipt you hold

A receipt's HEAD is written as it was printed: a tree head '@N:HEX' (64 hex
digits, or the first 16 as on paper; '/ARCHIVE' after it if printed) or an
older receipt's head '#N:HEX'. --receipt may be given more than once.

It prints what it checked, one line a step, and ends with "N records, chain
intact" (exit 0), or names the first thing that does not hold (exit 1).
VERIFY.txt says what each step proves and what it cannot; DICTIONARY.txt and
the steps below say how every file is laid out. The script reads nothing but
the package and, for the reports, runs pdftotext where it is installed.
"""
import csv
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ElementTree
from datetime import date

FRAME_SIZE = 269


class Failed(Exception):
    """The first thing in the package that does not hold."""


def fail(message):
    raise Failed(message)


def say(message):
    print(message)


def sha256(data):
    return hashlib.sha256(data).digest()


# ---------------------------------------------------------------------------
# The Merkle tree hash of RFC 9162 and its two verifiers, as the
# RFC writes them (the inclusion proof's check, the consistency proof's).

def leaf_hash(entry):
    return sha256(b"\x00" + entry)


def node_hash(left, right):
    return sha256(b"\x01" + left + right)


def root_from_inclusion(index, size, leaf, path):
    """The root `path` leads to from `leaf` as entry `index` of `size`, or None."""
    if index >= size:
        return None
    fn, sn, r = index, size - 1, leaf
    for p in path:
        if sn == 0:
            return None
        if fn & 1 or fn == sn:
            r = node_hash(p, r)
            if not fn & 1:
                while fn and not fn & 1:
                    fn, sn = fn >> 1, sn >> 1
        else:
            r = node_hash(r, p)
        fn, sn = fn >> 1, sn >> 1
    return r if sn == 0 else None


def consistent(first, second, first_root, second_root, path):
    """Whether `path` proves the tree of `first` entries the start of the one of `second`."""
    if first > second:
        return False
    if first == second:
        return not path and first_root == second_root
    if first == 0:
        return not path and first_root == sha256(b"")
    if not path:
        return False
    if first & (first - 1) == 0:  # a power of two: the old root is the proof's first node
        path = [first_root] + list(path)
    fn, sn = first - 1, second - 1
    while fn & 1:
        fn, sn = fn >> 1, sn >> 1
    fr = sr = path[0]
    for c in path[1:]:
        if sn == 0:
            return False
        if fn & 1 or fn == sn:
            fr, sr = node_hash(c, fr), node_hash(c, sr)
            if not fn & 1:
                while fn and not fn & 1:
                    fn, sn = fn >> 1, sn >> 1
        else:
            sr = node_hash(sr, c)
        fn, sn = fn >> 1, sn >> 1
    return sn == 0 and fr == first_root and sr == second_root


# ---------------------------------------------------------------------------
# The log's leaves. Each field of an entry is committed to with a salt of its
# own: commitment = SHA-256(salt || value); the leaf is kind (1 byte) || item
# id (8 bytes, little-endian) || field count (1 byte) || the commitments.
# proofs.json opens a field as [salt, value] and withholds one as its
# commitment.

KINDS = {"record": 1, "download": 2, "ledger entry": 3, "details change": 4}
FIELDS = {"record": 12, "download": 12, "ledger entry": 2, "details change": 7}

# A record's fields: the frame's bytes in pieces, then what the archive adds.
FRAME_FIELDS = [("instrument", 5, 8), ("number", 13, 3), ("date", 16, 6), ("time", 22, 4), ("mode", 38, 1),
                ("alcohol", 39, 14), ("licence", 191, 19), ("officer", 210, 59)]
OTHER_BYTES = [(0, 5), (26, 12), (53, 138)]  # field 8: every other byte of the frame
ARCHIVED, DOWNLOAD, PLACE = 9, 10, 11


class Leaf:
    def __init__(self, entry, where):
        try:
            self.kind, self.id, self.index = entry["kind"], int(entry["id"]), int(entry["leaf_index"])
            fields, path = entry["fields"], [bytes.fromhex(h) for h in entry["inclusion_path"]]
            if self.kind not in KINDS or len(fields) != FIELDS[self.kind]:
                fail("%s: a leaf of no kind this checker knows, or of the wrong number of fields" % where)
            self.values, commitments = {}, []
            for number, field in enumerate(fields):
                if isinstance(field, list):
                    salt, value = bytes.fromhex(field[0]), bytes.fromhex(field[1])
                    if len(salt) != 32:
                        fail("%s: field %d's salt is not 32 bytes" % (where, number))
                    self.values[number] = value
                    commitments.append(sha256(salt + value))
                else:
                    commitments.append(bytes.fromhex(field))
            if any(len(c) != 32 for c in commitments):
                fail("%s: a commitment is not 32 bytes" % where)
        except (KeyError, TypeError, ValueError):
            fail("%s does not read as a leaf" % where)
        self.bytes = (bytes([KINDS[self.kind]]) + self.id.to_bytes(8, "little") + bytes([len(commitments)]) +
                      b"".join(commitments))
        self.hash = leaf_hash(self.bytes)
        self.path = path

    def opened(self, field):
        return field in self.values

    def value(self, field):
        if field not in self.values:
            fail("%s %d: its field %d is withheld, and this check needs it" % (self.kind, self.id, field))
        return self.values[field]

    def integer(self, field):
        v = self.value(field)
        return None if v == b"\xff" * 8 else int.from_bytes(v, "little", signed=True)

    def text(self, field):
        return self.value(field).decode("utf-8")


# ---------------------------------------------------------------------------
# Reading the instrument's bytes as the archive reads them: 8-bit text in
# Windows-1252 up to the first zero byte (its five unassigned bytes stand for
# the control characters of the same value).

def cp1252(data):
    out = []
    for b in data:
        if b == 0:
            break
        out.append(chr(b) if b < 0x80 or b >= 0xA0 or b in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else bytes([b]).decode("cp1252"))
    return "".join(out)


def frame_of(leaf, fallback=None):
    """The frame the record's leaf opens; withheld bytes from `fallback` (or zero)."""
    frame = bytearray(fallback if fallback else bytes(FRAME_SIZE))
    for number, (_, start, width) in enumerate(FRAME_FIELDS):
        if leaf.opened(number):
            frame[start:start + width] = leaf.values[number]
    if leaf.opened(8):
        other, at = leaf.values[8], 0
        for start, width in OTHER_BYTES:
            frame[start:start + width] = other[at:at + width]
            at += width
    return bytes(frame)


def shown_fields(frame, mode_texts):
    """The listing's texts of a frame, as records.csv shows them."""
    d, t = frame[16:22], frame[22:26]
    return {"instrument": cp1252(frame[5:13]),
            "number": "%06d" % int.from_bytes(frame[13:16], "little"),
            "date": cp1252(bytes([d[0], d[1], 0x2F, d[2], d[3], 0x2F, 0x32, 0x30, d[4], d[5]])),
            "time": cp1252(bytes([t[0], t[1], 0x3A, t[2], t[3]])),
            "mode": mode_texts[min(frame[38], 2)],
            "alcohol": cp1252(frame[39:53]),
            "licence": cp1252(frame[191:]),  # it may run on into the officer's bytes
            "officer": cp1252(frame[210:])}


def day_of(text, order):
    """A record's date 'pp/pp/yyyy' as a date, read day/month or month/day; None if it does not read."""
    m = re.fullmatch(r"(\d\d)/(\d\d)/(\d\d\d\d)", text)
    if not m:
        return None
    a, b, year = int(m.group(1)), int(m.group(2)), int(m.group(3))
    day, month = (b, a) if order == "month/day" else (a, b)
    try:
        return date(year, month, day) if year >= 1900 else None
    except ValueError:
        return None


def iso_day(n):
    """yyyymmdd as a date."""
    return date(n // 10000, n // 100 % 100, n % 100)


def months_after(day, months):
    """The same day `months` later, or that month's last day (the ledger's six months)."""
    index = day.month - 1 + months
    year, month = day.year + index // 12, index % 12 + 1
    following = date(year + 1, 1, 1) if month == 12 else date(year, month + 1, 1)
    return date(year, month, min(day.day, (following - date(year, month, 1)).days))


# ---------------------------------------------------------------------------
# The ledger's entries: their bytes as the ledger's chain hashes them, its
# layout's tag first, then every field in order. An integer is 8 bytes
# little-endian (8 bytes 0xFF: none), a text its 8-byte length then UTF-8, a
# digest 32 bytes (zeros: none). Entries of the first layout stop after
# "entered_by"; those of the second (reference standards, operators, the
# instrument register and every entry made since) hold the rest too.

LEDGER_LAYOUT = [("id", "int"), ("instrument", "text"), ("kind", "int"), ("supersedes", "maybe"),
                 ("date", "int"), ("until", "maybe"), ("check", "int"), ("certificate", "text"),
                 ("party", "text"), ("result", "text"), ("reference", "text"), ("expiry", "maybe"),
                 ("notes", "text"), ("scan_sha", "digest"), ("scan_name", "text"), ("entered_at", "text"),
                 ("entered_by", "text")]
LEDGER_LAYOUT_2 = [("standard_kind", "int"), ("target", "text"), ("unit", "text"), ("tolerance", "text"),
                   ("uses_allowed", "maybe"), ("found", "text"), ("officer", "text"), ("operator_event", "int"),
                   ("model", "text"), ("serial", "text"), ("firmware", "text"), ("location", "text"),
                   ("in_service_since", "maybe")]
LEDGER_TAGS = {"quillet ledger": LEDGER_LAYOUT, "quillet ledger 2": LEDGER_LAYOUT + LEDGER_LAYOUT_2}
LEDGER_KINDS = ["calibration", "check", "custody", "standard", "operator", "register"]
CHECK_KINDS = ["accuracy check", "service", "repair", "out of service", "back in service"]
STANDARD_KINDS = ["wet-bath", "dry-gas"]
OPERATOR_EVENTS = ["certificate", "suspended", "reinstated"]
# The fields an entry of the first layout lacks, as the archive reads them.
LAYOUT_2_NONE = {"standard_kind": 0, "target": "", "unit": "", "tolerance": "", "uses_allowed": None, "found": "",
                 "officer": "", "operator_event": 0, "model": "", "serial": "", "firmware": "", "location": "",
                 "in_service_since": None}


def ledger_entry(leaf):
    data, at, entry = leaf.value(0), 0, dict(LAYOUT_2_NONE)

    def take(kind):
        nonlocal at
        if kind == "digest":
            raw = data[at:at + 32]
            if len(raw) != 32:
                raise ValueError
            at += 32
            return raw.hex() if raw != bytes(32) else ""
        raw = data[at:at + 8]
        if len(raw) != 8:
            raise ValueError
        at += 8
        if kind == "text":
            n = int.from_bytes(raw, "little")
            if at + n > len(data):
                raise ValueError
            text = data[at:at + n].decode("utf-8")
            at += n
            return text
        return None if kind == "maybe" and raw == b"\xff" * 8 else int.from_bytes(raw, "little", signed=True)

    try:
        layout = LEDGER_TAGS.get(take("text"))
        if layout is None:
            raise ValueError
        for name, kind in layout:
            entry[name] = take(kind)
        if not 0 <= entry["kind"] < len(LEDGER_KINDS) or not 0 <= entry["check"] < len(CHECK_KINDS):
            raise ValueError
    except (ValueError, UnicodeDecodeError):
        at = -1
    if at != len(data) or entry.get("id") != leaf.id:
        fail("ledger entry %d: its committed bytes are not an entry this checker can read" % leaf.id)
    entry["place"] = leaf.integer(1)
    return entry


def owner_of(e):
    """Whose entries an entry's place counts among: its instrument's, an operator entry its officer's."""
    return ("officer", e["officer"]) if LEDGER_KINDS[e["kind"]] == "operator" else ("instrument", e["instrument"])


def millionths(text, places=6, sign=True):
    """A decimal as the ledger writes it ("0.400", "-0.005", "12") in 10^-places; None when it does not read."""
    m = re.fullmatch(r"([-+]?)(\d{1,6})(?:[.,](\d+))?", text.strip(" \t"))
    if not m or (m.group(1) and not sign) or len(m.group(3) or "") > places:
        return None
    units = int(m.group(2) + (m.group(3) or "").ljust(places, "0"))
    return -units if m.group(1) == "-" else units


def verdict_of(found, standard):
    """pass when `found` lies within the standard's tolerance of its target, edges included; "" when unread."""
    value, target = millionths(found), millionths(standard["target"])
    tolerance, percent = standard["tolerance"].strip(" \t"), False
    if tolerance.endswith("%"):
        percent, tolerance = True, tolerance[:-1]
    allowed = millionths(tolerance, 2 if percent else 6, sign=False)
    if value is None or target is None or allowed is None or (percent and allowed > 10000):
        return ""
    off = abs(value - target)
    return "pass" if (off * 10000 <= abs(target) * allowed if percent else off <= allowed) else "fail"


def is_standard_check(e):
    return LEDGER_KINDS[e["kind"]] == "check" and e["check"] == 0 and e["found"] != ""


def iso(n):
    return "" if n is None else "%04d-%02d-%02d" % (n // 10000, n // 100 % 100, n % 100)


def valid_until(e):
    return iso_day(e["until"]) if e["until"] is not None else months_after(iso_day(e["date"]), 6)


def certificate_on(entries, day):
    """The certificate that covers `day` as the archive decides it: none out of service, else the one valid longest."""
    superseded = {e["supersedes"] for e in entries if e["supersedes"] is not None}
    current = sorted((e for e in entries if e["id"] not in superseded), key=lambda e: e["id"])
    service = None
    for e in current:
        if LEDGER_KINDS[e["kind"]] == "check" and e["check"] in (3, 4) and iso_day(e["date"]) <= day:
            if service is None or (e["date"], e["id"]) > (service["date"], service["id"]):
                service = e
    if service is not None and service["check"] == 3:
        return ""
    covering = None
    for e in current:
        if LEDGER_KINDS[e["kind"]] != "calibration" or iso_day(e["date"]) > day:
            continue
        if valid_until(e) >= day and (covering is None or valid_until(e) > valid_until(covering)):
            covering = e
    return covering["certificate"] if covering else ""


# ---------------------------------------------------------------------------
# The package's files

def read_csv(name, required=True):
    if not os.path.exists(name) and not required:
        return None, None
    try:
        with open(name, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        fail("cannot read %s: %s" % (name, e))
    if not rows:
        fail("%s is empty" % name)
    return rows[0], rows[1:]


def read_json(name):
    try:
        with open(name, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        fail("cannot read %s: %s" % (name, e))


def column(header, title, name):
    if title not in header:
        fail("%s has no column %r" % (name, title))
    return header.index(title)


def check_manifest():
    """Step 1: every file is the one the package was made with."""
    try:
        lines = open("MANIFEST.sha256", encoding="utf-8").read().splitlines()
    except OSError as e:
        fail("cannot read MANIFEST.sha256: %s" % e)
    listed = {}
    for line in lines:
        m = re.fullmatch(r"([0-9a-f]{64})  (.+)", line)
        if not m:
            fail("MANIFEST.sha256: a line that is not 'SHA-256  name': %r" % line)
        listed[m.group(2)] = m.group(1)
    for name, digest in listed.items():
        if not os.path.isfile(name):
            fail("%s is named in MANIFEST.sha256 but not in the package" % name)
        if hashlib.sha256(open(name, "rb").read()).hexdigest() != digest:
            fail("%s is not the file MANIFEST.sha256 names (its SHA-256 differs)" % name)
    extra = []
    for root, dirs, files in os.walk("."):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for f in files:
            name = os.path.relpath(os.path.join(root, f)).replace(os.sep, "/")
            if name not in listed and name not in ("MANIFEST.sha256", "MANIFEST.sha256.p7s"):
                extra.append(name)
    # proofs.json is held to the manifest here when there; its absence is
    # taken only where statement.json says the package carries no proofs.
    for name in ("statement.json", "records.csv", "frames.bin", "verify_chain.py"):
        if name not in listed:
            fail("MANIFEST.sha256 does not name %s" % name)
    say("manifest: %d file(s), each as MANIFEST.sha256 names it%s" %
        (len(listed), "; not part of the package: " + ", ".join(sorted(extra)) if extra else ""))
    if os.path.exists("MANIFEST.sha256.p7s"):
        say("signature: MANIFEST.sha256.p7s is there: check it with openssl and the signer's certificate "
            "(VERIFY.txt, step 3); this script does not")
    else:
        say("signature: none (the package is not signed)")


def check_log(statement):
    """Step 2: every leaf is in the log at the package's tree head; every earlier head is one it extends."""
    proofs = read_json("proofs.json")
    try:
        head = proofs["tree_head"]
        size, root = int(head["tree_size"]), bytes.fromhex(head["root_hash"])
        archive = proofs["archive_id"]
    except (KeyError, TypeError, ValueError):
        fail("proofs.json has no tree head that reads")
    if archive != statement.get("archive_id") or head.get("text") != statement.get("tree_head"):
        fail("proofs.json and statement.json name different archives or tree heads")
    leaves, by_index = {}, {}
    for n, entry in enumerate(proofs.get("leaves", [])):
        leaf = Leaf(entry, "leaf %d of proofs.json" % (n + 1))
        if root_from_inclusion(leaf.index, size, leaf.hash, leaf.path) != root:
            fail("%s %d: its inclusion proof does not lead to the package's tree head: the leaf was changed, "
                 "or it is not in this archive's log" % (leaf.kind, leaf.id))
        if (leaf.kind, leaf.id) in leaves or leaf.index in by_index:
            fail("%s %d is in proofs.json twice" % (leaf.kind, leaf.id))
        leaves[(leaf.kind, leaf.id)] = leaf
        by_index[leaf.index] = leaf
    earlier = []
    for entry in proofs.get("earlier_heads", []):
        try:
            h = {"why": entry["why"], "size": int(entry["tree_size"]), "root": bytes.fromhex(entry["root_hash"]),
                 "at": entry.get("taken_at", ""), "path": [bytes.fromhex(p) for p in entry["consistency_path"]]}
        except (KeyError, TypeError, ValueError):
            fail("an earlier tree head of proofs.json does not read")
        if not consistent(h["size"], size, h["root"], root, h["path"]):
            fail("the tree head of %s (%d leaves) is not one the package's tree head extends" % (h["why"], h["size"]))
        earlier.append(h)
    say("log: %d leaves, each proved in the tree head %s" % (len(leaves), head["text"]))
    say("log: %d earlier tree head(s) the archive knew (its receipts, its checkpoints), each extended by it" %
        len(earlier))
    return {"size": size, "root": root, "archive": archive, "leaves": leaves, "by_index": by_index,
            "earlier": earlier}


def leaves_of(log, kind):
    return sorted((l for (k, _), l in log["leaves"].items() if k == kind), key=lambda l: l.id)


def check_records(log, statement):
    """Step 3: every row of records.csv and its frame are what the record's leaf commits to."""
    header, rows = read_csv("records.csv")
    try:
        frames = open("frames.bin", "rb").read()
    except OSError as e:
        fail("cannot read frames.bin: %s" % e)
    if len(frames) != FRAME_SIZE * len(rows):
        fail("frames.bin holds %d bytes, not %d frames of %d bytes (one per row of records.csv)"
             % (len(frames), len(rows), FRAME_SIZE))
    c_id, c_frame = column(header, "Record id", "records.csv"), column(header, "Frame", "records.csv")
    c_archive, c_download = column(header, "Archive id", "records.csv"), column(header, "Download", "records.csv")
    redacted, modes, order = statement.get("redacted"), statement.get("mode_texts"), statement.get("date_order")
    if not isinstance(modes, list) or len(modes) != 3:
        fail("statement.json names no test mode texts")
    ids = []
    records = {}
    for i, row in enumerate(rows):
        where = "records.csv line %d" % (i + 2)
        if len(row) != len(header):
            fail("%s has %d cells, not %d" % (where, len(row), len(header)))
        try:
            rid = int(row[c_id])
        except ValueError:
            fail("%s: its record id does not read" % where)
        where = "record id %d (%s)" % (rid, where)
        leaf = log["leaves"].get(("record", rid))
        if leaf is None:
            fail("%s: proofs.json proves no such record" % where)
        frame = frames[i * FRAME_SIZE:(i + 1) * FRAME_SIZE]
        if frame.hex() != row[c_frame].lower():
            fail("%s: its frame in frames.bin is not the Frame of records.csv" % where)
        for number, (name, start, width) in enumerate(FRAME_FIELDS):
            if leaf.opened(number):
                if frame[start:start + width] != leaf.values[number]:
                    fail("%s: its frame's %s is not the bytes the archive's log commits to" % (where, name))
            elif not (redacted and name == "licence") or frame[start:start + width] != bytes(width):
                fail("%s: its %s is withheld, though the package is not redacted there" % (where, name))
        if frame != frame_of(leaf, frame):
            fail("%s: its frame's other bytes are not the ones the archive's log commits to" % where)
        shown = shown_fields(frame, modes)
        cells = {"instrument": 1, "number": 2, "date": 3, "time": 4, "mode": 5, "alcohol": 6, "licence": 9,
                 "officer": 10}
        if row[0] != str(i + 1):
            fail("%s: its line number is %r, not %d" % (where, row[0], i + 1))
        for name, c in cells.items():
            want = "" if redacted and name == "licence" else shown[name]
            if row[c] != want:
                fail("%s: its %s in records.csv is %r; the committed frame says %r" % (where, name, row[c], want))
        if row[14] != leaf.text(ARCHIVED):
            fail("%s: its archive time is %r; the log says %r" % (where, row[14], leaf.text(ARCHIVED)))
        if row[c_download] != str(leaf.integer(DOWNLOAD)):
            fail("%s: its download is %r; the log says %d" % (where, row[c_download], leaf.integer(DOWNLOAD)))
        if row[c_archive] != log["archive"]:
            fail("%s: it names the archive %r, not the package's %s" % (where, row[c_archive], log["archive"]))
        if not redacted and row[15] != hashlib.sha256(frame).hexdigest():
            fail("%s: its SHA-256 is not its frame's" % where)
        ids.append(rid)
        records[rid] = {"row": row, "leaf": leaf, "frame": frame, "shown": shown,
                        "day": day_of(shown["date"], order), "download": leaf.integer(DOWNLOAD)}
    if ids != sorted(set(ids)):
        fail("records.csv does not list its records once each, by ascending id")
    if ids != statement.get("records"):
        fail("records.csv holds the records %s; statement.json says %s" % (ids, statement.get("records")))
    extra = [l.id for l in leaves_of(log, "record") if l.id not in records and l.id not in
             statement.get("neighbours", [])]
    if extra:
        fail("proofs.json proves record %d, which the package neither discloses nor shows around its range" % extra[0])
    say("records: %d, every shown field as the archive's log commits to it%s" %
        (len(ids), " (licences withheld)" if redacted else ""))
    return header, rows, records


def check_records_alone(statement):
    """Step 3 of a package without proofs.json: every row of records.csv is what its own frame says."""
    header, rows = read_csv("records.csv")
    try:
        frames = open("frames.bin", "rb").read()
    except OSError as e:
        fail("cannot read frames.bin: %s" % e)
    if len(frames) != FRAME_SIZE * len(rows):
        fail("frames.bin holds %d bytes, not %d frames of %d bytes (one per row of records.csv)"
             % (len(frames), len(rows), FRAME_SIZE))
    c_id, c_frame = column(header, "Record id", "records.csv"), column(header, "Frame", "records.csv")
    c_archive, c_download = column(header, "Archive id", "records.csv"), column(header, "Download", "records.csv")
    redacted, modes = statement.get("redacted"), statement.get("mode_texts")
    if not isinstance(modes, list) or len(modes) != 3:
        fail("statement.json names no test mode texts")
    ids, records = [], {}
    for i, row in enumerate(rows):
        where = "records.csv line %d" % (i + 2)
        if len(row) != len(header):
            fail("%s has %d cells, not %d" % (where, len(row), len(header)))
        try:
            rid, download = int(row[c_id]), int(row[c_download])
        except ValueError:
            fail("%s: its record id or download does not read" % where)
        where = "record id %d (%s)" % (rid, where)
        frame = frames[i * FRAME_SIZE:(i + 1) * FRAME_SIZE]
        if frame.hex() != row[c_frame].lower():
            fail("%s: its frame in frames.bin is not the Frame of records.csv" % where)
        if frame[:5] != b"TOVIR":
            fail("%s: its frame does not start as an instrument's frame does" % where)
        if redacted and frame[191:210] != bytes(19):
            fail("%s: the package is redacted, but its frame's licence bytes are not zero" % where)
        shown = shown_fields(frame, modes)
        if row[0] != str(i + 1):
            fail("%s: its line number is %r, not %d" % (where, row[0], i + 1))
        cells = {"instrument": 1, "number": 2, "date": 3, "time": 4, "mode": 5, "alcohol": 6, "licence": 9,
                 "officer": 10}
        for name, c in cells.items():
            want = "" if redacted and name == "licence" else shown[name]
            if row[c] != want:
                fail("%s: its %s in records.csv is %r; its frame says %r" % (where, name, row[c], want))
        if row[c_archive] != statement.get("archive_id"):
            fail("%s: it names the archive %r, not the package's %s" % (where, row[c_archive],
                                                                       statement.get("archive_id")))
        if not redacted and row[15] != hashlib.sha256(frame).hexdigest():
            fail("%s: its SHA-256 is not its frame's" % where)
        ids.append(rid)
        records[rid] = {"row": row, "frame": frame, "shown": shown, "download": download}
    if ids != sorted(set(ids)):
        fail("records.csv does not list its records once each, by ascending id")
    if ids != statement.get("records"):
        fail("records.csv holds the records %s; statement.json says %s" % (ids, statement.get("records")))
    say("records: %d, every shown field as its own frame says (no log to hold them against)" % len(ids))
    return header, rows, records


# What a package without proofs.json cannot prove, said in its output.
NO_PROOFS = ("inclusion proofs: NONE - the package was made from the central archive's copy, which keeps no "
             "log; so it proves less: not that the archive's log held these records, not that no test of a "
             "range was left out, not its ledger files, downloads or subject details, and not that it is "
             "the archive a receipt's tree head saw (VERIFY.txt)")


def check_without_proofs(statement, receipts):
    """A package without the archive's log: the records against their frames, the chain, the heads."""
    if statement.get("inclusion_proofs") is not False:
        fail("proofs.json is missing, though statement.json does not say the package carries no proofs")
    if receipts:
        fail("a receipt cannot be held against this package: it carries no inclusion proofs")
    say(NO_PROOFS)
    if statement.get("central_checkpoints") and not os.path.exists("checkpoints.csv"):
        fail("checkpoints.csv is missing: this package was made with the central archive's checkpoints")
    redacted = bool(statement.get("redacted"))
    header, rows, records = check_records_alone(statement)
    for r in records.values():
        r["header"] = header
    links = check_chain(None, records, redacted)
    check_heads(None, links)
    report_modes = statement.get("report_mode_texts")
    if not isinstance(report_modes, list) or len(report_modes) != 3:
        fail("statement.json names no test mode texts of the reports")
    check_reports(records, report_modes)
    check_xlsx(header, rows)
    return redacted, records


def check_details(log, records, redacted):
    """Step 4: each record's place, plate, department, name and address are its latest committed changes."""
    changes = {}
    for leaf in leaves_of(log, "details change"):
        changes.setdefault(leaf.integer(0), []).append(leaf)
    cells = {0: 12, 1: 13, 2: 7, 3: 8, 4: 11}  # field -> column: name, address, place, plate, department
    hidden = {0, 1, 3}
    for rid, leaves in changes.items():
        if rid not in records:
            fail("details change %d names record %d, which the package does not disclose" % (leaves[0].id, rid))
        places = [l.integer(6) for l in leaves]
        if places != list(range(1, len(places) + 1)):
            fail("record id %d: its details changes in the package are not all of them (their places are %s)"
                 % (rid, places))
    for rid, r in records.items():
        latest = {}
        for leaf in changes.get(rid, []):
            latest[leaf.integer(1)] = leaf
        for field, c in cells.items():
            leaf = latest.get(field)
            if redacted and field in hidden:
                want = ""
            else:
                want = leaf.text(5) if leaf else ""
            if r["row"][c] != want:
                fail("record id %d: records.csv shows %r in column %d; its latest committed details give %r"
                     % (rid, r["row"][c], c + 1, want))
    say("details: %d change(s), every record's shown details the latest committed" %
        sum(len(v) for v in changes.values()))


QA_WORDS = ["date-unread", "no-calibration", "calibration-expired", "out-of-service", "failed-check",
            "no-recent-check", "standard-not-on-instrument", "standard-expired", "standard-used-up",
            "operator-unknown", "operator-not-certified", "operator-suspended"]
LEDGER_FILES = [("calibration.csv", "calibration"), ("custody.csv", "custody"), ("checks.csv", "check"),
                ("standards.csv", "standard"), ("instruments.csv", "register"), ("operators.csv", "operator")]


def check_scan(name, e, scan, folder):
    """A row's scan: none when its entry commits to none, else the file in `folder` of the SHA-256 committed."""
    if not scan and not e["scan_sha"]:
        return
    if not scan or not e["scan_sha"]:
        fail("%s: entry %d names the scan %r; the committed entry %s" %
             (name, e["id"], scan, "has one" if e["scan_sha"] else "has none"))
    if not scan.startswith("%s/%d-" % (folder, e["id"])) or ".." in scan or not os.path.isfile(scan):
        fail("%s: entry %d's scan %r is not in %s/" % (name, e["id"], scan, folder))
    if hashlib.sha256(open(scan, "rb").read()).hexdigest() != e["scan_sha"]:
        fail("%s is not the scan entry %d commits to" % (scan, e["id"]))


def check_ledger(log, records, order):
    """Step 5: the ledger's rows are its committed entries; every record's calibration follows from them."""
    entries = {}
    for leaf in leaves_of(log, "ledger entry"):
        entries[leaf.id] = ledger_entry(leaf)
    by_owner = {}
    for e in sorted(entries.values(), key=lambda e: e["id"]):
        by_owner.setdefault(owner_of(e), []).append(e)
    for (what, owner), es in by_owner.items():
        if [e["place"] for e in es] != list(range(1, len(es) + 1)):
            fail("%s %s: the package does not carry all its ledger entries (their places are %s)"
                 % (what, owner, [e["place"] for e in es]))
    superseded_by = {e["supersedes"]: e["id"] for e in entries.values() if e["supersedes"] is not None}
    current = [e for e in sorted(entries.values(), key=lambda e: e["id"]) if e["id"] not in superseded_by]

    def standard_of(check):
        """The standard in force the check's lot names on its instrument (the last entered)."""
        found = None
        for e in current:
            if LEDGER_KINDS[e["kind"]] == "standard" and e["instrument"] == check["instrument"] and \
                    e["reference"] == check["reference"]:
                found = e
        return found

    def use_of(check):
        """The how-manieth check with its standard: by day, then by the order entered."""
        return 1 + sum(1 for e in current if is_standard_check(e) and e["id"] != check["id"] and
                       e["instrument"] == check["instrument"] and e["reference"] == check["reference"] and
                       (e["date"], e["id"]) < (check["date"], check["id"]))

    def matches(name, row, e, cells):
        if len(row) != len(cells):
            fail("%s: entry %d's row has %d cells, not %d" % (name, e["id"], len(row), len(cells)))
        for c, want in enumerate(cells):
            if row[c] != want:
                fail("%s: entry %d's cell %d is %r; the committed entry gives %r" % (name, e["id"], c + 1, row[c], want))

    def opt(n):
        return "" if n is None else str(n)

    listed = {}
    for name, kind in LEDGER_FILES:
        header, rows = read_csv(name)
        for row in rows:
            try:
                e = entries[int(row[0])]
            except (ValueError, KeyError, IndexError):
                fail("%s: entry %r is not one proofs.json proves" % (name, row[0] if row else ""))
            if LEDGER_KINDS[e["kind"]] != kind:
                fail("%s: entry %d is not a %s entry" % (name, e["id"], kind))
            if e["id"] in listed:
                fail("%s: entry %d is listed twice" % (name, e["id"]))
            by = opt(superseded_by.get(e["id"]))
            kept = [e["entered_at"], e["entered_by"]]
            scan = {"calibration": row[6:7], "custody": [""]}.get(kind, row[-2:-1])
            scan = scan[0] if scan else ""
            if kind == "calibration":
                matches(name, row, e, [str(e["id"]), e["instrument"], e["certificate"], e["party"], iso(e["date"]),
                                       valid_until(e).isoformat(), scan, e["scan_sha"], e["notes"],
                                       opt(e["supersedes"])] + kept)
            elif kind == "custody":
                matches(name, row, e, [str(e["id"]), e["instrument"], e["party"], iso(e["date"]), iso(e["until"]),
                                       e["notes"], opt(e["supersedes"]), by] + kept)
            elif kind == "check":
                standard = standard_of(e) if is_standard_check(e) else None
                matches(name, row, e, [str(e["id"]), e["instrument"], CHECK_KINDS[e["check"]], iso(e["date"]),
                                       e["result"], e["reference"], iso(e["expiry"]), e["party"], e["notes"],
                                       opt(e["supersedes"]), by] + kept +
                        [e["found"], verdict_of(e["found"], standard) if standard else "",
                         str(use_of(e)) if is_standard_check(e) else "", scan, e["scan_sha"]])
            elif kind == "standard":
                if not 0 <= e["standard_kind"] < len(STANDARD_KINDS):
                    fail("%s: entry %d is of no kind of standard this checker knows" % (name, e["id"]))
                matches(name, row, e, [str(e["id"]), e["instrument"], e["reference"],
                                       STANDARD_KINDS[e["standard_kind"]], e["certificate"], e["target"], e["unit"],
                                       e["tolerance"], iso(e["expiry"]), iso(e["date"] or None), iso(e["until"]),
                                       opt(e["uses_allowed"]), e["party"], e["notes"], opt(e["supersedes"]), by] +
                        kept + [scan, e["scan_sha"]])
            elif kind == "register":
                matches(name, row, e, [str(e["id"]), e["instrument"], iso(e["date"]), e["model"], e["serial"],
                                       e["firmware"], e["location"], iso(e["in_service_since"]), e["notes"],
                                       opt(e["supersedes"]), by] + kept + [scan, e["scan_sha"]])
            else:
                if not 0 <= e["operator_event"] < len(OPERATOR_EVENTS):
                    fail("%s: entry %d is of no operator event this checker knows" % (name, e["id"]))
                matches(name, row, e, [str(e["id"]), e["officer"], OPERATOR_EVENTS[e["operator_event"]],
                                       e["certificate"], e["party"], iso(e["date"]), iso(e["until"]), e["notes"],
                                       opt(e["supersedes"]), by] + kept + [scan, e["scan_sha"]])
            if kind != "custody":  # custody.csv names no scans
                check_scan(name, e, scan, "calibration" if kind == "calibration" else "ledger")
            listed[e["id"]] = name
    for e in entries.values():
        kind = LEDGER_KINDS[e["kind"]]
        if kind != "calibration" and e["id"] not in listed:
            fail("ledger entry %d (%s) is committed but not listed in %s" %
                 (e["id"], kind, dict((k, n) for n, k in LEDGER_FILES)[kind]))
    for rid, r in records.items():
        es = by_owner.get(("instrument", r["shown"]["instrument"]), [])
        want = certificate_on(es, r["day"]) if r["day"] else ""
        if r["row"][16] != want:
            fail("record id %d: its calibration in records.csv is %r; its instrument's committed ledger gives %r"
                 % (rid, r["row"][16], want))
        if want:
            cert = [e for e in es if e["certificate"] == want and e["id"] not in superseded_by]
            if not any(listed.get(e["id"]) == "calibration.csv" for e in cert):
                fail("record id %d: its certificate %s is not in calibration.csv" % (rid, want))
    check_quality(records, by_owner)
    say("ledger: %d entries, every row as committed, every record's calibration as they give it" % len(entries))


def check_quality(records, by_owner):
    """records.csv's QA columns: the reasons in their words and order, the status the same text for the same
    reasons, and the reasons that the package's entries decide by themselves as they decide them."""
    header = next(iter(records.values()))["header"] if records else []
    if "QA reasons" not in header:
        return  # a package of a Quillet before the QA programme
    c_words = column(header, "QA reasons", "records.csv")
    texts = {}
    for rid, r in records.items():
        words = r["row"][c_words]
        reasons = [] if words == "ok" else words.split("; ")
        if any(w not in QA_WORDS for w in reasons) or not words or \
                reasons != sorted(set(reasons), key=QA_WORDS.index):
            fail("record id %d: its QA reasons %r are not 'ok' or reasons in their order" % (rid, words))
        # The archive's listing shows the status in column 18 (DICTIONARY.txt).
        status = r["row"][17]
        if texts.setdefault(words, status) != status:
            fail("record id %d: its QA status %r differs from another record's of the same reasons %r"
                 % (rid, status, texts[words]))
        if r["day"] is None:
            if reasons != ["date-unread"]:
                fail("record id %d: its date does not read, so its QA reasons are date-unread alone, not %r"
                     % (rid, words))
            continue
        if "date-unread" in reasons:
            fail("record id %d: its date reads, but its QA reasons say date-unread" % rid)
        # An officer's entries are all in the package (their places show it) or none are.
        known = ("officer", r["shown"]["officer"]) in by_owner
        if known == ("operator-unknown" in reasons):
            fail("record id %d: its QA reasons %s operator-unknown, but the package holds %s operator entries "
                 "of officer %r" % (rid, "say" if known else "do not say", "some" if known else "no",
                                    r["shown"]["officer"]))
    if len(set(texts.values())) != len(texts):
        fail("records.csv shows the same QA status for different QA reasons")


DOWNLOAD_ENDS = ["running or not ended", "complete", "link lost", "cut off", "program closed"]


def check_downloads(log, records):
    """Step 6: downloads.csv is the committed downloads; every record's download is among them."""
    header, rows = read_csv("downloads.csv")
    seen = set()
    for row in rows:
        try:
            did = int(row[0])
        except (ValueError, IndexError):
            fail("downloads.csv: a row whose download does not read")
        leaf = log["leaves"].get(("download", did))
        if leaf is None:
            say("download %d never ended, so the archive's log holds no leaf of it: its row is not checked" % did)
            continue
        seen.add(did)
        first, last = leaf.integer(7), leaf.integer(8)
        head = leaf.value(10)
        head_text = "" if head[:8] == b"\xff" * 8 else "#%d:%s" % (int.from_bytes(head[:8], "little"), head[8:].hex())
        how = leaf.integer(4)
        want = [str(did), leaf.text(0), leaf.text(1), leaf.text(2), leaf.text(3), str(leaf.integer(5)),
                str(leaf.integer(6)), DOWNLOAD_ENDS[how] if 0 <= how < len(DOWNLOAD_ENDS) else "unknown",
                "" if first is None else str(first), "" if last is None else str(last), head_text]
        for c, w in enumerate(want):
            if c >= len(row) or row[c] != w:
                fail("downloads.csv: download %d's %s is %r; the log says %r" %
                     (did, header[c], row[c] if c < len(row) else "", w))
    for leaf in leaves_of(log, "download"):
        if leaf.id not in seen:
            fail("download %d is proved but not in downloads.csv" % leaf.id)
    for rid, r in records.items():
        d = r["leaf"].integer(DOWNLOAD)
        if str(d) not in [row[0] for row in rows]:
            fail("record id %d: its download %d is not in downloads.csv" % (rid, d))
    say("downloads: %d, each as its leaf in the log commits to it" % len(seen))


def check_range(log, statement, records):
    """Step 7: the package holds every test of its range, from the test before it to the test after it."""
    request = statement.get("request", {})
    if "instrument" not in request:
        asked = sorted(set(request.get("records", [])))
        if asked != sorted(records):
            fail("the package holds the records %s, not the ones asked for: %s" % (sorted(records), asked))
        say("request: records %s, each one disclosed" % ", ".join(str(i) for i in asked))
        return None
    instrument, order = request["instrument"], statement.get("date_order")
    try:
        first_day, last_day = date.fromisoformat(request["from"]), date.fromisoformat(request["to"])
    except (KeyError, ValueError):
        fail("statement.json: the request's days do not read")
    rng = statement.get("range", {})
    shown = []  # (place, record id, in range)
    for rid, r in records.items():
        if r["shown"]["instrument"] != instrument or not r["day"] or not first_day <= r["day"] <= last_day:
            fail("record id %d is not a test of %s dated %s to %s" % (rid, instrument, first_day, last_day))
        shown.append((r["leaf"].integer(PLACE), rid, True))
    for rid in statement.get("neighbours", []):
        leaf = log["leaves"].get(("record", rid))
        if leaf is None:
            fail("the test shown around the range, record id %d, is not in proofs.json" % rid)
        frame = frame_of(leaf)
        seen = shown_fields(frame, ["", "", ""])
        if seen["instrument"] != instrument:
            fail("record id %d, shown around the range, is not a test of %s" % (rid, instrument))
        day = day_of(seen["date"], order)
        if day and first_day <= day <= last_day:
            fail("record id %d (%s) is dated in the range, yet withheld: a test of the range was left out"
                 % (rid, seen["number"]))
        shown.append((leaf.integer(PLACE), rid, False))
    shown.sort()
    places = [p for p, _, _ in shown]
    for a, b in zip(places, places[1:]):
        if b != a + 1:
            fail("the instrument's tests %d to %d (in the order the archive took them) are not in the package: "
                 "a test was left out" % (a + 1, b - 1))
    if rng.get("before") == "neighbour":
        if shown[0][2]:
            fail("the statement says a test before the range is shown, but the package starts inside it")
    elif places[0] != 1:
        fail("the range starts at the instrument's test %d, and no test before it is shown: the range was cut "
             "at its start" % places[0])
    downloads = [l for l in leaves_of(log, "download") if l.text(3) == instrument]
    vouched = max([l.integer(11) for l in downloads] + [0])
    if rng.get("after") == "neighbour":
        if shown[-1][2]:
            fail("the statement says a test after the range is shown, but the package ends inside it")
    elif places[-1] < vouched:
        fail("a download of %s vouches for %d of its tests, but the package ends at test %d with no test after "
             "it: the range was cut at its end" % (instrument, vouched, places[-1]))
    # As many tests each side as were asked for, where the instrument has them:
    # fewer before the range than the places before it allow, or fewer after it
    # than the downloads vouch for, is a thinned border.
    asked = request.get("neighbours", 1)
    inside = [p for p, _, disclosed in shown if disclosed]
    if inside and isinstance(asked, int):
        before = sum(1 for p, _, disclosed in shown if not disclosed and p < inside[0])
        after = sum(1 for p, _, disclosed in shown if not disclosed and p > inside[-1])
        if before < min(asked, inside[0] - 1):
            fail("%d test(s) before the range are shown, not the %d asked for that the instrument has: the range's "
                 "start was thinned" % (before, min(asked, inside[0] - 1)))
        if after < min(asked, vouched - inside[-1]):
            fail("%d test(s) after the range are shown, not the %d asked for that the downloads vouch for: the "
                 "range's end was thinned" % (after, min(asked, vouched - inside[-1])))
    # The numbers held and the gaps between them.
    numbers = sorted({int(r["shown"]["number"]) for r in records.values()})
    runs, missing = [], []
    for n in numbers:
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    text = ",".join("%06d" % a if a == b else "%06d-%06d" % (a, b) for a, b in runs)
    if rng.get("numbers_held") != text:
        fail("statement.json says the range holds the numbers %s; its records carry %s" % (rng.get("numbers_held"), text))
    for (_, b), (a, _) in zip(runs, runs[1:]):
        missing.extend(range(b + 1, a))
    declared = []
    gaps_of = {l.id: l.text(9) for l in downloads}
    for gap in rng.get("gaps", []):
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", gap.get("numbers", ""))
        if not m:
            fail("statement.json: a gap that does not read")
        a, b = int(m.group(1)), int(m.group(2) or m.group(1))
        declared.extend(range(a, b + 1))
        by = gap.get("found_by_download")
        if by is None:
            say("the gap %s is found missing by no download the package proves" % gap["numbers"])
            continue
        if by not in gaps_of:
            fail("the gap %s: download %s, said to have found it, is not a download of %s the package proves"
                 % (gap["numbers"], by, instrument))
        found = []
        for part in filter(None, gaps_of[by].split(",")):
            lo, _, hi = part.partition("-")
            found.append((int(lo), int(hi or lo)))
        if any(not any(lo <= n <= hi for lo, hi in found) for n in range(a, b + 1)):
            fail("the gap %s: download %d's committed gaps (%s) do not hold it" % (gap["numbers"], by, gaps_of[by] or "none"))
    if declared != missing:
        fail("statement.json's gaps name the numbers %s; between its records the range misses %s"
             % (declared[:10], missing[:10]))
    say("range: every test of %s dated %s to %s, places %d to %d with %d around it shown withheld; %d number(s) "
        "missing between its records" % (instrument, first_day, last_day, places[0], places[-1],
                                           len(statement.get("neighbours", [])), len(missing)))
    return {"instrument": instrument, "last_place": places[-1], "after": rng.get("after")}


def check_chain(log, records, redacted):
    """Step 8: chain.csv links one row to the next, and each record's chain value is its own."""
    header, rows = read_csv("chain.csv")
    c_id, c_in = column(header, "Record id", "chain.csv"), column(header, "In package", "chain.csv")
    c_prev, c_chain = column(header, "Previous chain", "chain.csv"), column(header, "Chain", "chain.csv")
    links, last = {}, None
    for n, row in enumerate(rows, start=2):
        try:
            rid, prev, value = int(row[c_id]), row[c_prev].lower(), row[c_chain].lower()
            bytes.fromhex(prev), bytes.fromhex(value)
        except (ValueError, IndexError):
            fail("chain.csv line %d does not read" % n)
        if len(prev) != 64 or len(value) != 64:
            fail("chain.csv line %d: a chain value is not 64 hex digits" % n)
        if last is not None and (rid != last[0] + 1 or prev != last[1]):
            fail("chain.csv line %d: record id %d does not follow record id %d's chain value" % (n, rid, last[0]))
        links[rid] = (row[c_in] == "yes", prev, value)
        last = (rid, value)
    for rid, r in records.items():
        link = links.get(rid)
        if link is None or not link[0]:
            fail("record id %d: chain.csv has no row for it marked as in the package" % rid)
        if r["row"][column(r["header"], "Chain", "records.csv")].lower() != link[2]:
            fail("record id %d: its chain value in records.csv is not the one in chain.csv" % rid)
        if redacted:
            continue
        h = hashlib.sha256()
        h.update(bytes.fromhex(link[1]) + r["frame"] + r["shown"]["instrument"].encode("utf-8") + b"\0" +
                 r["row"][14].encode("utf-8") + b"\0" + (r["download"] & (2 ** 64 - 1)).to_bytes(8, "little"))
        if h.hexdigest() != link[2]:
            fail("record id %d: its chain value is not the SHA-256 of the previous one and this record" % rid)
    marked = sorted(rid for rid, link in links.items() if link[0])
    if marked != sorted(records):
        fail("chain.csv marks the records %s as in the package; records.csv holds %s" % (marked, sorted(records)))
    return links


def check_heads(log, links):
    """Step 9: every download's head inside chain.csv, and every central checkpoint, is the chain value there."""
    header, rows = read_csv("downloads.csv")
    d_id, d_head = column(header, "Download", "downloads.csv"), column(header, "Head", "downloads.csv")
    heads = 0
    for row in rows:
        head = row[d_head] if len(row) > d_head else ""
        if not head:
            continue
        m = re.fullmatch(r"#(\d+):([0-9a-fA-F]{64})", head)
        if not m:
            fail("download %s: its head %r does not read" % (row[d_id], head))
        number = int(m.group(1))
        if number in links:
            heads += 1
            if links[number][2] != m.group(2).lower():
                fail("download %s: its head #%d is not record id %d's chain value in chain.csv"
                     % (row[d_id], number, number))
    header, rows = read_csv("checkpoints.csv", required=False)
    checked = held = 0
    if header is not None:
        k_id, k_chain = column(header, "Record id", "checkpoints.csv"), column(header, "Chain", "checkpoints.csv")
        k_station, k_received = column(header, "Station", "checkpoints.csv"), column(header, "Received", "checkpoints.csv")
        k_kind = column(header, "Kind", "checkpoints.csv")
    for n, row in enumerate(rows or [], start=2):
        try:
            rid, value = int(row[k_id]), row[k_chain].lower()
            name = "the %s #%d of station %r, received %s (checkpoints.csv line %d)" % (
                row[k_kind], rid, row[k_station], row[k_received], n)
        except (ValueError, IndexError):
            fail("checkpoints.csv line %d does not read" % n)
        if row[k_kind] == "newest ledger entry pushed":
            continue  # a value of the ledger's own chain, checked when the package was made, not of chain.csv
        held += 1
        if rid in links:
            checked += 1
            if links[rid][2] != value:
                fail("%s: its chain value is not record id %d's chain value in chain.csv" % (name, rid))
    say("chain: %d record(s) linked, %d download head(s) within it%s" %
        (len(links), heads, "" if header is None else
         ", %d of %d central checkpoint(s) within chain.csv, each its chain value there" % (checked, held)))


def check_reports(records, report_modes):
    """Step 10: each report's text shows its record's fields, where pdftotext can read it.

    A report prints the test mode in its own words (report_mode_texts), which
    may differ from the listing's column; every other cell is the listing's."""
    if not os.path.isdir("reports"):
        say("reports: none in the package (VERIFY.txt says why)")
        return
    names = sorted(os.listdir("reports"))
    for name in names:
        m = re.fullmatch(r"(\d+)\.pdf", name)
        if not m or int(m.group(1)) not in records:
            fail("reports/%s is the report of no record in the package" % name)
    if not shutil.which("pdftotext"):
        say("reports: pdftotext is not installed: the %d report(s) were not compared with the records" % len(names))
        return
    squeeze = lambda s: re.sub(r"\s+", "", s)
    for name in names:
        rid = int(name[:-4])
        done = subprocess.run(["pdftotext", "-enc", "UTF-8", os.path.join("reports", name), "-"],
                              capture_output=True)
        if done.returncode:
            fail("reports/%s does not read as a PDF" % name)
        text = squeeze(done.stdout.decode("utf-8", "replace"))
        row = list(records[rid]["row"])
        row[5] = report_modes[min(records[rid]["frame"][38], 2)]
        for c in range(1, 17):  # every field of the listing but the line number
            if row[c] and squeeze(row[c]) not in text:
                fail("reports/%s does not show record id %d's %r (column %d of records.csv): the report is not "
                     "this record's, or was changed" % (name, rid, row[c], c + 1))
    say("reports: %d, each showing its record's fields" % len(names))


def check_xlsx(header, rows):
    """Step 11: records.xlsx, where it is there, is records.csv."""
    if not os.path.exists("records.xlsx"):
        return
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    try:
        book = zipfile.ZipFile("records.xlsx")
        shared = []
        if "xl/sharedStrings.xml" in book.namelist():
            for si in ElementTree.fromstring(book.read("xl/sharedStrings.xml")).findall("m:si", ns):
                shared.append("".join(t.text or "" for t in si.iter("{%s}t" % ns["m"])))
        sheet = ElementTree.fromstring(book.read("xl/worksheets/sheet1.xml"))
    except (OSError, KeyError, zipfile.BadZipFile, ElementTree.ParseError):
        fail("records.xlsx does not read as a workbook")
    table = []
    for r in sheet.iter("{%s}row" % ns["m"]):
        cells = {}
        for c in r.findall("m:c", ns):
            ref = re.match(r"([A-Z]+)", c.get("r", "")).group(1)
            col = 0
            for ch in ref:
                col = col * 26 + ord(ch) - 64
            if c.get("t") == "s":
                value = shared[int(c.find("m:v", ns).text)]
            elif c.get("t") == "inlineStr":
                value = "".join(t.text or "" for t in c.iter("{%s}t" % ns["m"]))
            else:
                v = c.find("m:v", ns)
                value = v.text if v is not None else ""
            cells[col - 1] = value
        table.append([cells.get(i, "") for i in range(max(cells) + 1 if cells else 0)])
    want = [header] + rows
    for i, (got, exp) in enumerate(zip(table, want)):
        got = got + [""] * (len(exp) - len(got))
        if got != exp:
            fail("records.xlsx row %d is not records.csv's line %d" % (i + 1, i + 1))
    if len(table) != len(want):
        fail("records.xlsx holds %d rows; records.csv %d" % (len(table), len(want)))
    say("records.xlsx: every cell as records.csv")


def check_receipt(text, log, records, span, links):
    """--receipt: the receipt's head is in this archive's history, and which records the receipt saw."""
    text = text.strip().split()[0] if text.strip() else ""
    m = re.fullmatch(r"@(\d+):([0-9a-fA-F]{64}|[0-9a-fA-F]{16})(?:/([0-9a-fA-F]{32}|[0-9a-fA-F]{8}))?", text)
    if m:
        size, digits, archive = int(m.group(1)), m.group(2).lower(), m.group(3)
        if archive and not log["archive"].startswith(archive.lower()):
            fail("the receipt %s is of another archive (this package is of %s)" % (text, log["archive"]))
        if size > log["size"]:
            fail("the receipt %s names %d leaves; the archive's log held %d when this package was made: it is "
                 "newer than the package" % (text, size, log["size"]))
        if size == log["size"]:
            root = log["root"]
        else:
            match = [h for h in log["earlier"] if h["size"] == size]
            if not match:
                fail("the package proves no earlier tree head of %d leaves, so it cannot show that its archive "
                     "is the one the receipt %s saw" % (size, text))
            root = match[0]["root"]
        if not root.hex().startswith(digits):
            fail("the receipt %s is not this archive's log at %d leaves (its root there is %s...): the archive was "
                 "rewritten after the receipt, or the receipt is another archive's" % (text, size, root.hex()[:16]))
        seen = sorted(rid for rid, r in records.items() if r["leaf"].index < size)
        later = sorted(rid for rid in records if rid not in seen)
        say("receipt %s: the archive's log at the receipt is the start of the package's; %d disclosed record(s) "
            "were in the archive it saw%s" % (text, len(seen), "" if not later else
                                              ", %d archived after it (%s)" % (len(later), ", ".join(map(str, later)))))
        last = log["by_index"].get(size - 1)
        if span and last is not None and last.kind == "download" and last.text(3) == span["instrument"]:
            if span["after"] != "neighbour" and span["last_place"] < last.integer(11):
                fail("the receipt's download %d vouches for %d tests of %s; the package ends its range at test %d "
                     "with no test after it: tests were left out" % (last.id, last.integer(11), span["instrument"],
                                                                      span["last_place"]))
        return
    m = re.fullmatch(r"#(\d+):([0-9a-fA-F]{64}|[0-9a-fA-F]{16})", text)
    if not m:
        fail("--receipt %r is neither a tree head '@N:HEX' nor a head '#N:HEX'" % text)
    rid, digits = int(m.group(1)), m.group(2).lower()
    if rid in links:
        if not links[rid][2].startswith(digits):
            fail("the receipt %s is not record id %d's chain value in chain.csv: the archive was rewritten after it, "
                 "or it is another archive's" % (text, rid))
        say("receipt %s: record id %d's chain value in chain.csv" % (text, rid))
        return
    for leaf in leaves_of(log, "download"):
        head = leaf.value(10)
        if int.from_bytes(head[:8], "little") == rid and head[8:].hex().startswith(digits):
            say("receipt %s: the head download %d ended at, as its leaf in the log commits to it" % (text, leaf.id))
            return
    fail("the package cannot check the receipt %s: record id %d is outside chain.csv and no download it proves "
         "ended there" % (text, rid))


def main(argv):
    receipts = []
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--receipt" and args:
            receipts.append(args.pop(0))
        elif a.startswith("--receipt="):
            receipts.append(a.split("=", 1)[1])
        else:
            print(__doc__)
            return 2
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    try:
        check_manifest()
        statement = read_json("statement.json")
        say("statement: made %s by %r with Quillet %s, of archive %s" %
            (statement.get("made_at"), statement.get("made_by", {}).get("account"), statement.get("quillet_version"),
             statement.get("archive_id")))
        for damage in statement.get("damage", []):
            say("THE ARCHIVE WAS DAMAGED when the package was made: %s" % damage)
        if not os.path.exists("proofs.json"):
            redacted, records = check_without_proofs(statement, receipts)
            return finish(statement, redacted, records, proofs=False)
        if statement.get("inclusion_proofs") is False:
            fail("statement.json says the package carries no proofs, yet proofs.json is there")
        log = check_log(statement)
        for kind, key in (("record", "records"), ("download", "downloads"), ("ledger entry", "ledger_entries"),
                          ("details change", "details_changes")):
            proved = sorted(l.id for l in leaves_of(log, kind))
            named = sorted(statement.get(key, []) + (statement.get("neighbours", []) if kind == "record" else []))
            if proved != named:
                fail("statement.json names the %s leaves %s; proofs.json proves %s" % (kind, named, proved))
        if statement.get("central_checkpoints") and not os.path.exists("checkpoints.csv"):
            fail("checkpoints.csv is missing: this package was made with the central archive's checkpoints")
        redacted = bool(statement.get("redacted"))
        header, rows, records = check_records(log, statement)
        for r in records.values():
            r["header"] = header
        check_details(log, records, redacted)
        check_ledger(log, records, statement.get("date_order"))
        check_downloads(log, records)
        span = check_range(log, statement, records)
        links = check_chain(log, records, redacted)
        check_heads(log, links)
        report_modes = statement.get("report_mode_texts")
        if not isinstance(report_modes, list) or len(report_modes) != 3:
            fail("statement.json names no test mode texts of the reports")
        check_reports(records, report_modes)
        check_xlsx(header, rows)
        for receipt in receipts:
            check_receipt(receipt, log, records, span, links)
    except Failed as e:
        print("FAILED: %s" % e)
        return 1
    return finish(statement, redacted, records, proofs=True)


def finish(statement, redacted, records, proofs):
    """The last line: what held, or why the package is no better than its archive."""
    if statement.get("damage"):
        print("FAILED: the package was made from a damaged archive (above); what it shows is only as good as that")
        return 1
    if not proofs:
        print("no inclusion proofs: the records hold against their frames and the chain alone, not against "
              "the archive's log")
    if redacted:
        print("redacted package: the frames' SHA-256 and the chain links into the records cannot be recomputed "
              "(their licence bytes are withheld); every other field checks against %s" %
              ("the archive's log" if proofs else "its frame"))
        print("%d records, chain values consistent" % len(records))
    else:
        print("%d records, chain intact" % len(records))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
