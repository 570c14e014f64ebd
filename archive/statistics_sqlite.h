// statistics_sqlite.h - the local archive's statements for the statistics
// (statistics/tally.h); for the archive's own files only.
//
// Archive::Tally puts a statement together from the listing's own WHERE
// terms (so a statistic counts exactly the records the listing shows) and
// the pieces below: which groups, what each row counts. Every value is
// bound: the lists of alcohol texts above a threshold go in as one JSON
// array each, read by json_each, ahead of the filter's values.
#pragma once

#include "statistics/tally.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

// The whole statement for `key` with `where` (" WHERE ..." or empty) over the
// records (alias r). `dateKey` is the date key column of the filter's date
// order; `hasDetails` whether the file has the subject's details (version 2
// on). The first `thresholds` parameters are the JSON lists of
// JsonTextList(). Each row counts its tests not covered after the modes:
// with `eachUncovered`, by quillet_stat_uncovered(instrument id, date key),
// a function the caller gives the connection for the statement; otherwise
// every test (nothing is covered, or the filter keeps only tests not
// covered). The last column is the row's QA counts (quillet_qa_counts,
// quality_lookup.h), over the lookup the caller made ready.
std::string LocalTallySql(statistics::TallyKey key, std::string_view dateKey, std::size_t thresholds,
                          std::string_view where, bool hasDetails, bool eachUncovered);

// One row of that statement.
statistics::TallyRow ReadLocalTallyRow(sqlite3_stmt* statement, statistics::TallyKey key, std::size_t thresholds);

// `texts` as a JSON array of strings, for json_each.
std::string JsonTextList(const std::vector<std::u16string>& texts);

}  // namespace quillet::archive
