// entry_checks.h - what a ledger entry must hold to be kept, and why it is
// refused when it does not: the rules an archive applies before it stores
// an entry (archive.h, AddLedgerEntry), as plain functions over what the
// entry says and what the archive holds of the entry it corrects.
//
// Each check returns why the entry cannot be kept, as a clause a message
// ends with ("its date is not a calendar day"); empty when it holds. The
// checks that need the archive's rows (whether it holds records of the
// instrument) stay with the archive.
#pragma once

#include "crypto/sha256.h"
#include "ledger/ledger.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillet::ledger {

// Makes `entry` what is stored from what a caller gave with `scan` (a
// certificate's bytes, or none): with a scan, its scanSha is the scan's
// SHA-256; without one, an entry naming a scanSha keeps that scan by
// reference (`keepsScan`: only a correction may, CorrectionProblem says),
// and one that names none drops its scanName; a calibration without valid
// until is valid six months; a standard's numbers are kept as decimal.h
// writes them. Then why it cannot be kept as it stands: a scan larger than
// kMaxScanBytes, or EntryProblem.
std::string PrepareEntry(LedgerEntry& entry, std::span<const std::uint8_t> scan, bool& keepsScan);

// Why an entry cannot be kept as its own fields stand: an instrument (an
// officer, and no instrument, for an operator), real days (calendar.h), a
// calibration's certificate and a custody's holder given, valid until and a
// custody's end not before its start; a standard's lot, target, tolerance
// and expiry, taken off not before put on, at least one use; a value found
// that reads, on an accuracy check with its standard's lot only; an
// operator certificate's number and valid until; something in a register
// entry. Any kind may keep a scan.
std::string EntryProblem(const LedgerEntry& entry);

// Why `entry` cannot stand beside the current entries of the ledger
// (`current`, CurrentEntries; the one it supersedes is passed over): an
// accuracy check must name a standard its instrument holds, and a standard
// a lot its instrument holds no other standard of.
std::string LedgerProblem(const LedgerEntry& entry, std::span<const LedgerEntry> current);

// Why an accuracy check whose verdict a person stated (`passed`) cannot be
// kept: the verdict worked out from its standard (accuracy.h) is the other
// one. The clause names both ("it passed: 0.398 is within 0.010 of 0.400").
std::string StatedVerdictProblem(const LedgerEntry& check, std::span<const LedgerEntry> current, bool passed);

// What an archive holds of the entry a correction supersedes.
struct CorrectedEntry {
    std::u16string instrument;
    LedgerKind kind = LedgerKind::Calibration;
    std::optional<crypto::Sha256Digest> scanSha;  // none: it keeps no scan (or one not readable)
    bool superseded = false;                      // another entry supersedes it already
    std::u16string officer;                       // an operator entry's officer
};

// Why `entry` cannot supersede what it names: `corrected` is the entry of
// entry.supersedes as the archive holds it (none: there is no such entry).
// It must be an earlier entry of the same instrument (an operator's: of the
// same officer) and kind that no entry
// supersedes yet, and a scan kept by reference (`keepsScan`) must be the
// one it names. An entry that supersedes nothing may keep no scan by
// reference.
std::string CorrectionProblem(const LedgerEntry& entry, bool keepsScan,
                              const std::optional<CorrectedEntry>& corrected);

}  // namespace quillet::ledger
