// package_source.h - where a disclosure package (package.h) reads its
// records, chain values, downloads and ledger from: a desk's own archive
// file (LocalPackageSource), or the central archive's copy of one desk's
// file as a login may read it (the portal's, portal/central_package.h).
// The package is the same whichever source it comes from: the same files,
// the same checks in verify_chain.py, the same checkpoints.
//
// The calls are the archive's (archive/archive.h) with the same meaning;
// ids are the desk file's own record ids. A source that does not hold
// downloads (the central archive keeps their heads only, as checkpoints)
// answers every DownloadById with none, and downloads.csv then names each
// download without its row.
#pragma once

#include "archive/archive.h"

#include <memory>

namespace quillet::disclose {

class PackageSource {
public:
    virtual ~PackageSource() = default;
    virtual archive::ArchiveStatus Id(archive::ArchiveId& out) = 0;
    virtual archive::ArchiveStatus Coverage(ledger::CoverageIndex& out) = 0;
    virtual archive::ArchiveStatus RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out) = 0;
    // One instrument's records of some days, in id order (the query of
    // ReadRecords in package.cpp: instrument, days, date order, ArchiveOrder).
    virtual archive::ArchiveStatus List(const archive::ListQuery& query, std::vector<archive::ArchivedRecord>& out) = 0;
    // Records after `afterId` in id order, at most `limit`; only id and chain
    // are read of them.
    virtual archive::ArchiveStatus RecordsAfter(std::int64_t afterId, std::size_t limit,
                                                std::vector<archive::ArchivedRecord>& out) = 0;
    virtual archive::ArchiveStatus DownloadById(std::int64_t id, std::optional<archive::DownloadInfo>& out) = 0;
    virtual archive::ArchiveStatus LedgerEntries(std::u16string_view instrument,
                                                 std::vector<ledger::LedgerEntry>& out) = 0;
    virtual archive::ArchiveStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) = 0;
    // Each test's QA status under `settings`, from the ledger entries in force.
    virtual archive::ArchiveStatus Quality(const ledger::QualitySettings& settings,
                                           std::shared_ptr<const ledger::QualityIndex>& out) = 0;
};

// A desk's own archive as a source (the archive is borrowed, not owned).
std::unique_ptr<PackageSource> LocalPackageSource(archive::Archive& archive);

}  // namespace quillet::disclose
