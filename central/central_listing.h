// central_listing.h - how the central archive lists records: the local
// archive's query shapes (archive/listing.h) with the same meaning, plus the
// station that pushed them, and each record's provenance.
//
// CentralArchive::ForEach, List, Count, Instruments, Stations, ProvenanceOf,
// RecordById, LastId and Verify (central.h) answer these; central_listing.cpp
// holds them and their statements. What keeps the two archives alike:
//   - Filters are the same terms, every value a parameter; a filter by
//     download is refused (a download belongs to one desk's file).
//   - A search folds the typed text with the local archive's own
//     archive::FoldForSearch (full Unicode case folding), and the server
//     folds each column with that function's own table, sent along with
//     the statement (archive::ServerFoldingTable: translate() and a look-up
//     for the letters that fold to several, such as ß to "ss"), never with
//     lower(), whose result depends on the database's collation: so it
//     matches what the local search matches whatever the server's locale.
//   - Texts sort by their bytes (COLLATE "C"), records without a date first,
//     no details like empty details, and every sort ends with the central id.
//   - Rows come one at a time (libpq's single-row mode), so a listing of a
//     million records streams; stopping early cancels the rest on the server.
#pragma once

#include "archive/heads.h"
#include "archive/listing.h"
#include "crypto/sha256.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::central {

// A listing of the central archive: the local archive's query shapes, plus
// the station that pushed the records. `query.filter.downloadId` has no
// meaning here (downloads are per desk) and is refused.
struct CentralQuery {
    archive::ListQuery query;
    std::u16string station;  // only records this station pushed; empty: every station
};

// One station's part in a record: one per archive file of that station that
// held it.
struct Provenance {
    std::u16string station;
    std::optional<archive::ArchiveId> archiveId;  // the file; none when pushed before files had ids
    std::int64_t localId = 0;     // the record's id in that station's archive
    std::string archivedAt;       // when that station archived it (UTC, ISO 8601)
    std::int64_t downloadId = 0;  // its download there
    crypto::Sha256Digest chain{};
    std::string pushedAt;         // when the server received it (the server's text)
};

}  // namespace quillet::central
