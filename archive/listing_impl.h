// listing_impl.h - what the listing's three files share; not for other
// files. listing.h says how a query becomes SQL; the work is cut so:
//   listing_sql.cpp    filters and sorts as SQL: terms, ORDER BY, whole listings
//   listing_pages.cpp  a page's ids: the index walks, the details walks, the
//                      "not covered" test of each record, the order cache
//   listing.cpp        rows as read and Archive's listing calls
#pragma once

#include "archive/archive_impl.h"
#include "archive/listing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillet::archive {

namespace shared_sql {
// The subject's latest details beside a record (alias d), from version 2.
inline constexpr const char* kDetailsFrom = " LEFT JOIN subject_details d ON d.record_id = r.id";
// A count of a filter's records: its WHERE clause follows.
inline constexpr const char* kCountFrom = "SELECT count(*) FROM record r";
inline constexpr const char* kLastRecordId = "SELECT coalesce(max(id), 0) FROM record";
// "Not covered" tested on each record: a function a page gives its
// connection for the statement (listing_pages.cpp), over the record's
// instrument id and day.
inline constexpr const char* kUncoveredFunction = "quillet_uncovered";
}  // namespace shared_sql

// --- listing_sql.cpp --------------------------------------------------------

// True when a filter picks its records through an index (instrument, date):
// SQLite should then find them that way and sort them, rather than walk the
// whole table in the sort's order looking for them.
bool NarrowedByIndex(const RecordFilter& f);
// What a record query selects and joins, by the file's version: the columns
// ReadRecordRow reads (Whole), or those ForEachText reads, at the same places
// (Texts: no frame, download id or chain value).
enum class RecordColumns { Whole, Texts };
std::string RecordSelect(const Archive::Impl& m, RecordColumns columns = RecordColumns::Whole);
// From version 3 the file says whether every record's archived-at time is at
// least its predecessor's (the writer clears the mark when the clock went
// back); then archive order is also archived-at order.
bool ArchivedAtFollowsId(Archive::Impl& m);
bool SortsByDetails(SortKey key);
bool SortsByIdentifier(SortKey key);
// The details column a sort by details reads ("name", "address", ...).
const char* DetailsColumn(SortKey key);
// The ORDER BY clause of a sort, ending with the id. `plain` marks every
// column with unary + so that no index serves the order (NarrowedByIndex).
std::string SortClause(Archive::Impl& m, SortKey key, bool descending, calendar::DateOrder order, bool plain = false);
// The statement of a whole listing (no limit; an offset skips rows).
std::string ListingSql(Archive::Impl& m, const ListQuery& q, std::vector<Binding>& binds,
                       RecordColumns columns = RecordColumns::Whole);

// --- listing_pages.cpp ------------------------------------------------------

// The ids of one page of a listing (q.limit > 0), in its order. Only the
// indexed columns are read (most sorts are then a walk over one index); the
// page's rows are read afterwards by id. Deep pages come from the order
// cache.
ArchiveStatus PageIds(Archive::Impl& m, const ListQuery& q, std::vector<std::int64_t>& out);

}  // namespace quillet::archive
