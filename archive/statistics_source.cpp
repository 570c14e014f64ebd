// A filter's records as the statistics count them (see statistics_source.h).
#include "archive/statistics_source.h"

#include <utility>

namespace quillet::archive {
namespace {

// Only the message crosses over: the error kind and SQLite code stay behind, so a tally stopped by
// Interrupt() reaches the statistics as a failure like any other.
statistics::CountStatus CountStatusOf(const ArchiveStatus& status) {
    if (status.Ok()) return {};
    return {true, status.message};
}

}  // namespace

// Const covers the binding only: m_source is a reference, so each call still runs a query on its
// one connection and needs that connection's owner.
statistics::CountStatus SelectedRecords::Tally(statistics::TallyKey key, const statistics::AboveTexts& aboveTexts,
                                               std::vector<statistics::TallyRow>& out) const {
    TallyQuery query;
    query.filter = m_filter.records;
    query.station = m_filter.station;
    query.key = key;
    query.aboveTexts = aboveTexts;
    return CountStatusOf(m_source.Tally(query, out));
}

statistics::CountStatus SelectedRecords::TallyPage(const std::vector<statistics::Threshold>& thresholds,
                                                   statistics::PageTallies& out, bool& counted) const {
    TallyQuery query;
    query.filter = m_filter.records;
    query.station = m_filter.station;
    // An Ok status with `counted` false means nothing was tallied; the local source sets `counted`
    // true even when it fails, so callers need both.
    return CountStatusOf(m_source.TallyPage(query, thresholds, out, counted));
}

statistics::CountStatus SelectedRecords::Instruments(std::int32_t day, int dueDays,
                                                     std::vector<statistics::InstrumentFacts>& out,
                                                     bool& counted) const {
    TallyQuery query;
    query.filter = m_filter.records;
    query.station = m_filter.station;
    return CountStatusOf(m_source.Instruments(query, day, dueDays, out, counted));
}

}  // namespace quillet::archive
