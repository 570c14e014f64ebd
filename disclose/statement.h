// statement.h - what a disclosure package says it is: statement.json, which
// the package's checker holds against the proofs and the records, and
// STATEMENT.txt, the same in words for people.
//
// statement.json:
//   {"format": "quillet disclosure statement 1",
//    "made_at": "2027-01-05T10:00:00.000Z",   the package's time (UTC)
//    "made_by": {"account": "anna", "signer": "CN=records-office"},  signer "" unsigned
//    "quillet_version": "1.0.0",
//    "archive_id": "...", "tree_head": "@N:.../...", "chain_head": "#N:HEX",
//    "request": {"records": [5, 7]}  or
//               {"instrument": "AL000123", "from": "2026-09-01", "to": "2026-09-30", "neighbours": 1},
//    "date_order": "day/month" or "month/day",  how the records' dates were read
//    "redacted": false,
//    "mode_texts": ["...", "...", "..."],       the test mode column's texts for mode 0, 1, other
//    "report_mode_texts": ["...", "...", "..."],  the same as the reports print them
//    "records": [ids], "neighbours": [ids], "downloads": [ids], "ledger_entries": [ids],
//    "details_changes": [ids],                  the leaves the package proves, by kind
//    "range": {"instrument": "AL000123", "numbers_held": "000001-000950,000960",
//              "gaps": [{"numbers": "000951-000959", "found_by_download": 12}],
//              "before": "neighbour" or "none", "after": "neighbour" or "none"},   requests by range only
//    "earlier_heads": 4,
//    "central_checkpoints": false,              checkpoints.csv is there
//    "damage": ["..."],                         what archive verify found, when made despite it
//    "reports": "..."}
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::disclose {

struct StatementGap {
    std::int64_t first = 0, last = 0;
    std::optional<std::int64_t> foundBy;  // the download that first found it missing
};

struct PackageStatement {
    std::string madeAt, account, signer, version;  // UTF-8
    std::string archiveId, treeHead, chainHead;  // treeHead empty without inclusion proofs
    // proofs.json is there: false for a package made from a source without
    // the archive's log (the central archive's copy).
    bool inclusionProofs = true;
    // The request: records by id, or one instrument's days.
    std::vector<std::int64_t> requestedRecords;
    std::string instrument, from, to;  // UTF-8, days as YYYY-MM-DD
    std::int64_t neighboursAsked = 0;
    std::string dateOrder;  // "day/month" or "month/day"
    bool redacted = false;
    std::array<std::string, 3> modeTexts, reportModeTexts;
    std::vector<std::int64_t> records, neighbours, downloads, ledgerEntries, detailsChanges;
    // A range's: the numbers the disclosed records carry, the gaps between,
    // and whether tests before and after it are shown.
    bool range = false;
    std::vector<std::int64_t> numbersHeld;
    std::vector<StatementGap> gaps;
    bool before = false, after = false;
    std::int64_t earlierHeads = 0;
    bool checkpoints = false;  // checkpoints.csv is there (the central archive's heads)
    std::vector<std::string> damage;
    std::string reports;
};

std::vector<std::uint8_t> StatementJson(const PackageStatement& s);
std::vector<std::uint8_t> StatementText(const PackageStatement& s);

// "000001-000950,000960": ascending numbers as runs.
std::string NumberRuns(const std::vector<std::int64_t>& numbers);

}  // namespace quillet::disclose
