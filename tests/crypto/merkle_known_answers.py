#!/usr/bin/env python3
"""Known answers for the crypto room's tests, computed here and not by the
code under test: the Merkle tree hash, PATH and PROOF written straight from
their definitions in RFC 9162 (recursive, over lists, with
Python's hashlib), and HMAC-SHA256 from Python's own hmac module.

Prints a C++ include for tests/crypto/merkle_test.cpp (the build runs this
and writes merkle_known_answers.inc beside the test's objects)."""
import hashlib
import hmac
import sys


def sha256(data):
    return hashlib.sha256(data).digest()


def mth(entries):
    n = len(entries)
    if n == 0:
        return sha256(b"")
    if n == 1:
        return sha256(b"\x00" + entries[0])
    k = largest_power_of_two_below(n)
    return sha256(b"\x01" + mth(entries[:k]) + mth(entries[k:]))


def largest_power_of_two_below(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def path(m, entries):
    n = len(entries)
    if n == 1:
        return []
    k = largest_power_of_two_below(n)
    if m < k:
        return path(m, entries[:k]) + [mth(entries[k:])]
    return path(m - k, entries[k:]) + [mth(entries[:k])]


def subproof(m, entries, whole):
    n = len(entries)
    if m == n:
        return [] if whole else [mth(entries)]
    k = largest_power_of_two_below(n)
    if m <= k:
        return subproof(m, entries[:k], whole) + [mth(entries[k:])]
    return subproof(m - k, entries[k:], False) + [mth(entries[:k])]


def proof(m, entries):
    return subproof(m, entries, True)


# The eight entries of the trees: byte strings of growing length, the empty
# one first (so an empty entry's leaf is among them).
ENTRIES = [bytes.fromhex(h) for h in (
    "", "00", "10", "2021", "3031", "40414243", "5051525354555657",
    "606162636465666768696a6b6c6d6e6f")]

# Two roots published with these entries (RFC 6962's reference tests), as a
# check of this script itself.
assert mth(ENTRIES[:1]).hex() == "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"
assert mth(ENTRIES).hex() == "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"


def joined(hashes):
    return '"' + " ".join(h.hex() for h in hashes) + '"'


def main():
    out = ["// Made by tests/crypto/merkle_known_answers.py; do not edit."]
    out.append("constexpr const char* kEntries[] = {" + ", ".join('"%s"' % e.hex() for e in ENTRIES) + "};")
    out.append("constexpr const char* kRoots[] = {")
    for n in range(len(ENTRIES) + 1):
        out.append('    "%s",' % mth(ENTRIES[:n]).hex())
    out.append("};")
    out.append("constexpr KnownPath kInclusion[] = {")
    for n in range(1, len(ENTRIES) + 1):
        for m in range(n):
            out.append("    {%d, %d, %s}," % (m, n, joined(path(m, ENTRIES[:n]))))
    out.append("};")
    out.append("constexpr KnownPath kConsistency[] = {")
    for n in range(1, len(ENTRIES) + 1):
        for m in range(1, n):
            out.append("    {%d, %d, %s}," % (m, n, joined(proof(m, ENTRIES[:n]))))
    out.append("};")
    out.append("constexpr KnownMac kMacs[] = {")
    messages = [b"", b"Hi There", b"what do ya want for nothing?", bytes(range(200))]
    for key in (b"", b"\x0b" * 20, b"Jefe", bytes(range(64)), bytes(range(65)), b"\xaa" * 131):
        for message in messages:
            mac = hmac.new(key, message, hashlib.sha256).hexdigest()
            out.append('    {"%s", "%s", "%s"},' % (key.hex(), message.hex(), mac))
    out.append("};")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
