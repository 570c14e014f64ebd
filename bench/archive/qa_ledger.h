// qa_ledger.h - a full quality-assurance ledger for a benchmark's archive:
// what a programme keeps over years for every instrument and officer, so
// that the QA column, the "QA problems" filter and the statistics' QA
// counts are measured against a ledger of the size a force has.
//
// For each instrument, over the days its records span: the register from
// the first day; a calibration each year from 1 January, valid to 30
// November (so that every December is not covered); a reference standard
// each quarter (its own lot, on the instrument for the quarter, expiring ten
// days after it, 60 uses); an accuracy check against it every seven days,
// every thirteenth found out of tolerance (the next one passes again); and
// for one instrument in ten a fortnight out of service each year. For each
// officer P0000 to P(officers - 1): an operator certificate for eighteen
// months from the first day, renewed for the rest but for one officer in ten
// (whose later tests then have no certificate), and one officer in fifty suspended for a
// month each year. About 260 entries an instrument and two an officer,
// added in batches (Archive::AddLedgerEntries) as an import would add them.
#pragma once

#include "archive/archive.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillet::bench {

struct QaLedgerShape {
    std::vector<std::u16string> instruments;
    std::int32_t firstDay = 0, lastDay = 0;  // yyyymmdd: the days the records span
    int officers = 10000;                    // P0000 to P(officers - 1)
};

// Adds the ledger above to `archive` (ReadWrite); the number of entries in
// `entries`. False, why in `error`, when the archive refused an entry.
bool AddQaLedger(archive::Archive& archive, const QaLedgerShape& shape, std::int64_t& entries, std::string& error);

// The pair of archives the QA benchmarks compare, made once in the
// temporary folder and kept for later runs (and for the other benchmarks):
// `records` records of 50 instruments ("AL000001" ...; sample_archive.h's,
// about 30 tests a day each from 1 January 2020) without any ledger
// (`plain`: today's listing), and a copy of it with the ledger above
// (`withLedger`). False, why on standard error, when they cannot be made.
inline constexpr int kQaInstruments = 50;
bool KeptQaArchives(std::size_t records, std::filesystem::path& plain, std::filesystem::path& withLedger);

}  // namespace quillet::bench
