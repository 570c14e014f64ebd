// statistics_sqlite.h - the local archive's statement for the departments
// (statistics/tally.h); for the archive's own files only.
//
// Archive::Tally counts every other key in one pass (group_tally.h); the
// departments come from the details, a few records in a hundred, and are
// grouped by SQL. Both put their statements together from the listing's
// own WHERE terms, so a statistic counts exactly the records the listing
// shows. Every value is bound: the lists of alcohol texts above a threshold
// go in as one JSON array each, read by json_each, ahead of the filter's
// values.
#pragma once

#include "statistics/tally.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

// The statement of a Department tally with `where` (" WHERE ..." or empty)
// over the records (alias r): only records with details and a department
// are read. `dateKey` is the date key column of the filter's date order;
// `hasDetails` whether the file has the subject's details (version 2 on).
// The first `thresholds` parameters are the JSON lists of JsonTextList().
// Each row counts its tests not covered after the modes: with
// `eachUncovered`, by quillet_stat_uncovered(instrument id, date key), a
// function the caller gives the connection for the statement; otherwise
// every test (nothing is covered, or the filter keeps only tests not
// covered). The last column is the row's QA counts (quillet_qa_counts,
// quality_lookup.h), over the lookup the caller made ready.
std::string DepartmentTallySql(std::string_view dateKey, std::size_t thresholds, std::string_view where,
                               bool hasDetails, bool eachUncovered);

// One row of that statement.
statistics::TallyRow ReadDepartmentRow(sqlite3_stmt* statement, std::size_t thresholds);

// `texts` as a JSON array of strings, for json_each.
std::string JsonTextList(const std::vector<std::u16string>& texts);

}  // namespace quillet::archive
