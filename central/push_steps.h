// push_steps.h - what the parts of a push (push.h: the records, the changes
// of details, the ledger) share; not for other folders.
//
// Each part goes on from a mark: the newest row the server holds of this
// station's file, else (records and details only) of the station's pushes
// from before files had ids. Each sends its rows in batches through a
// temporary table of the session's own, filled by COPY and moved into the
// server's tables by one statement (the records' by the server's own
// quillet.push_records, which also makes their table); the table's columns
// are written once, as data (StagingTable), and the statements that create,
// fill and empty it are made from them.
//   push.cpp          the records, then the other parts, then the heads
//   details_push.cpp  the changes of subject details
//   ledger_push.cpp   the ledger entries and their scans
#pragma once

#include "central/central_impl.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillet::central {

// One column of a staging table. `asIs`: the insert into the server's table
// takes it under the same name; the others the statement maps (an
// instrument's identifier to its id, a local id into the provenance).
struct StagedColumn {
    std::string_view name;
    std::string_view type;
    bool asIs = true;
};

struct StagingTable {
    std::string_view name;
    std::span<const StagedColumn> columns;

    // CREATE TEMPORARY TABLE IF NOT EXISTS, its rows gone at every commit.
    std::string Create() const;
    // COPY into it, every column in order; in COPY's binary format when
    // `binary`, else its text format.
    std::string Copy(bool binary) const;
    // `statement` with "{columns}" replaced by the names of the columns taken
    // as they are and "{staged}" by the same read from the table as `b`
    // ("b.name, ..."), so that an insert names them once.
    std::string WithColumns(std::string_view statement) const;
};

// The statements that read a part's mark: `file` with $1 the station's id
// and $2 the archive id (ArchiveIdParam), `legacy` with $1 alone (empty
// where the part has none); and what each reads, in the words of a message
// ("this archive's details", "this station's details").
struct MarkReads {
    std::string_view file;
    std::string_view legacy;
    std::string_view what;
    std::string_view legacyWhat;
};

// Where the mark that was read came from.
enum class MarkFrom { None, File, Legacy };

// The newest mark of the station's file, else its legacy one: the server's
// row in `mark` (read only when `from` is not None).
CentralStatus ReadMark(CentralArchive::Impl& c, const MarkReads& reads, const std::string& stationId,
                       const std::string& archiveId, pq::Result& mark, MarkFrom& from);

// The changes of details after the server's newest one of this station and
// file, in batches of `batchSize` changes, each in one transaction; and how
// many a push would send (details_push.cpp).
CentralStatus PushDetails(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                          const std::string& archiveId, std::size_t batchSize, PushResult& result);
CentralStatus DetailsWaiting(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                             const std::string& archiveId, std::int64_t& waiting);

// The instrument ledger's part (ledger_push.cpp): the entries of the file
// after the server's newest one of this station and file (which the file
// must hold with the same chain value, else Damaged), with the scans they
// name, in batches of `batchSize` entries, each in one transaction; and how
// many a push would send.
CentralStatus PushLedger(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                         const std::string& archiveId, std::size_t batchSize, PushResult& result);
CentralStatus LedgerWaiting(CentralArchive::Impl& c, archive::Archive& local, const std::string& stationId,
                            const std::string& archiveId, std::int64_t& waiting);

}  // namespace quillet::central
