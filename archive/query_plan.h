// query_plan.h - what SQLite chose for a statement of the archive, for the
// tests that hold every listing's and statistic's plan to what it should be
// (Archive::ObservePlans) and for a person looking into a slow query.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillet::archive {

struct QueryPlan {
    std::string sql;  // the statement as prepared, its values as ? (never pasted in)
    // The lines of EXPLAIN QUERY PLAN, in order, e.g. "SEARCH r USING
    // COVERING INDEX record_fields (instrument_id=?)"; each line inside
    // another (a subquery's) starts with two blanks more.
    std::vector<std::string> steps;
};

// Called with each statement as it starts, on the thread that runs it.
using QueryPlanObserver = std::function<void(const QueryPlan&)>;

}  // namespace quillet::archive
