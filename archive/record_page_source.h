// record_page_source.h - what a window needs from an archive, whichever it is.
//
// The archive window reads through this interface only: a count for a filter,
// one page of rows for a query, the instruments, and the subject's details
// with their history. LocalPageSource (below) serves it from the SQLite file
// of archive.h; a central archive on a server can serve the same rows with the
// same meaning and be chosen instead without touching the window.
//
// Meaning every source keeps:
//   - Count(filter) and Page(query) agree: the rows of Page(query) with
//     offset 0 and no limit are exactly Count(query.filter) rows.
//   - Every order is total (ties broken by id, see SortKey), so pages do not
//     overlap or skip rows while nothing is added.
//   - Rows carry the latest SubjectDetails (ArchivedRecord::details).
//   - Texts are UTF-16, times UTC ISO 8601, as in archive.h.
//
// Threads: a source is one connection with one owner, like Archive. A window
// that queries off its UI thread makes its own source there through a
// PageSourceFactory. Errors are values; nothing throws.
#pragma once

#include "archive/archive.h"
#include "ledger/coverage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::archive {

class RecordPageSource {
public:
    virtual ~RecordPageSource() = default;

    // For a person: where the rows come from (a file name, a server).
    virtual std::u16string Describe() const = 0;

    // How many records match `filter`.
    virtual ArchiveStatus Count(const RecordFilter& filter, std::int64_t& count) = 0;
    // The rows of `query` (its offset and limit are the page), details filled.
    virtual ArchiveStatus Page(const ListQuery& query, std::vector<ArchivedRecord>& out) = 0;
    // Every row of `query`, one at a time (exports); return false to stop.
    virtual ArchiveStatus ForEach(const ListQuery& query,
                                  const std::function<bool(const ArchivedRecord&)>& each) = 0;
    // The same rows as ForEach as UTF-8 views (see RecordTextView): for
    // exports that write UTF-8. This default reads them through ForEach; a
    // source that holds UTF-8 itself hands its texts out without a copy.
    virtual ArchiveStatus ForEachText(const ListQuery& query,
                                      const std::function<bool(const RecordTextView&)>& each);
    // Every instrument, ordered by identifier.
    virtual ArchiveStatus Instruments(std::vector<InstrumentSummary>& out) = 0;
    // The highest record id, 0 when empty: polled to notice new records.
    virtual ArchiveStatus LastId(std::int64_t& id) = 0;
    // One record by id (details filled); none when there is no such record.
    virtual ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) = 0;

    // The latest details of a record (all empty when never entered).
    virtual ArchiveStatus Details(std::int64_t recordId, SubjectDetails& out) = 0;
    // Stores `details` for the record; each field that changed is kept in
    // the history with `who` and the time. `changed` says whether any did.
    virtual ArchiveStatus SaveDetails(std::int64_t recordId, const SubjectDetails& details,
                                      std::u16string_view who, bool& changed) = 0;
    // Every change of the record's details, oldest first.
    virtual ArchiveStatus DetailsHistory(std::int64_t recordId, std::vector<DetailsChange>& out) = 0;

    // Checks the whole archive's integrity (see Archive::Verify).
    virtual VerifyResult Verify(const VerifyProgress& progress) = 0;
    // The instruments' ledgers (ledger/coverage.h), for the calibration covering a
    // test; `held` false when this source keeps none (the default: a
    // central archive).
    virtual ArchiveStatus Coverage(ledger::CoverageIndex& out, bool& held) {
        out = {};
        held = false;
        return {};
    }
    // Every test's QA status (ledger/quality.h) with `settings`; `held` false
    // from a source that works none out (this default).
    virtual ArchiveStatus Quality(const ledger::QualitySettings& settings,
                                  std::shared_ptr<const ledger::QualityIndex>& out, bool& held) {
        (void)settings;
        out.reset();
        held = false;
        return {};
    }
};

// Makes a new source (one per thread); null with the reason in `status`.
using PageSourceFactory = std::function<std::unique_ptr<RecordPageSource>(ArchiveStatus& status)>;

// The local SQLite archive as a page source. ReadWrite is needed to save
// details (and upgrades an older file); ReadOnly never changes the file.
std::unique_ptr<RecordPageSource> OpenLocalPageSource(const std::filesystem::path& file, OpenMode mode,
                                                      ArchiveStatus& status);

// A factory opening `file` anew for each thread.
PageSourceFactory LocalPageSourceFactory(std::filesystem::path file, OpenMode mode);

// The archived record a listed record came from: the same instrument, record
// number, date and time (the latest archived when a cleared instrument gave
// the same ones twice). None when the archive does not hold it.
ArchiveStatus FindArchived(RecordPageSource& source, const Record& record, std::optional<ArchivedRecord>& out);

// The report's five subject fields filled from `details`.
void ApplyDetails(Record& record, const SubjectDetails& details);

}  // namespace quillet::archive
