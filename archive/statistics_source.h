// statistics_source.h - where statistics (statistics/statistics.h) are
// counted: the local archive or the central one, each a TallySource that
// answers a tally over the records of a listing's filter; and the
// statistics::Selection that binds one to a filter, which is all the
// statistics see.
//
// A source counts inside its database engine over the records its filter
// matches - the same filter, and so the same records, as its listings: the
// central archive with SQL aggregates, the local one in one pass of an
// aggregate function of its own (archive/group_tally.h, page_tally.h) - and
// returns one row per group: never a record. Errors are values (ArchiveStatus); a
// source is one connection with one owner, but Interrupt() may be called
// from any thread to stop the query running on it.
#pragma once

#include "archive/archive_status.h"
#include "archive/listing.h"
#include "statistics/readings.h"
#include "statistics/tally.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::archive {

// Which records a statistic counts.
struct StatisticsFilter {
    RecordFilter records;
    std::u16string station;  // the central archive only: records this station pushed; empty: all
};

// One tally over a filter's records (statistics/tally.h says what each key
// groups by).
struct TallyQuery {
    RecordFilter filter;
    std::u16string station;  // as StatisticsFilter::station
    statistics::TallyKey key = statistics::TallyKey::All;
    statistics::AboveTexts aboveTexts;
};

// Where the counting happens: the local archive or the central one.
class TallySource {
public:
    virtual ~TallySource() = default;
    // The groups of `query`, in no particular order.
    virtual ArchiveStatus Tally(const TallyQuery& query, std::vector<statistics::TallyRow>& out) = 0;
    // The tallies of statistics::PageTallies over `query`'s records in one
    // pass, `above` per threshold by statistics::IsAbove (query.key and
    // query.aboveTexts unused). `counted` false, and nothing done, from a
    // source that cannot: its caller then asks for each with Tally.
    virtual ArchiveStatus TallyPage(const TallyQuery&, const std::vector<statistics::Threshold>&,
                                    statistics::PageTallies&, bool& counted) {
        counted = false;
        return {};
    }
    // Each instrument `query`'s records hold tests of, with its calibration
    // on `day` (statistics::Selection::Instruments; query.key and
    // query.aboveTexts unused). `counted` false, and nothing done, from a
    // source that cannot.
    virtual ArchiveStatus Instruments(const TallyQuery&, std::int32_t day, int dueDays,
                                      std::vector<statistics::InstrumentFacts>& out, bool& counted) {
        (void)day;
        (void)dueDays;
        out.clear();
        counted = false;
        return {};
    }
    // Stops the Tally running on another thread (it then fails); safe from
    // any thread while the source lives.
    virtual void Interrupt() = 0;
};

// Makes a new source (one per thread); null with the reason in `status`.
using TallySourceFactory = std::function<std::unique_ptr<TallySource>(ArchiveStatus& status)>;

// The records `filter` selects on `source`, as the statistics count them:
// each tally a TallyQuery of the filter on the source, a failure the
// source's message. Lives no longer than the source.
class SelectedRecords final : public statistics::Selection {
public:
    SelectedRecords(TallySource& source, StatisticsFilter filter) : m_source(source), m_filter(std::move(filter)) {}

    statistics::CountStatus Tally(statistics::TallyKey key, const statistics::AboveTexts& aboveTexts,
                                  std::vector<statistics::TallyRow>& out) const override;
    statistics::CountStatus TallyPage(const std::vector<statistics::Threshold>& thresholds,
                                      statistics::PageTallies& out, bool& counted) const override;
    statistics::CountStatus Instruments(std::int32_t day, int dueDays, std::vector<statistics::InstrumentFacts>& out,
                                        bool& counted) const override;

private:
    TallySource& m_source;
    StatisticsFilter m_filter;
};

// When the local archive splits a count (Archive::Tally, Archive::TallyPage)
// into parts counted side by side, each on a read connection and a thread of
// its own: when the records it walks - those of the instruments the filter
// names, or of all, as the archive keeps their counts - number more than
// `above`, into ranges of instruments of about equal records, at most
// `parts` of them (0: one per processor the machine has, and no more than
// one per `perPart` records: each part opens a connection and counts its
// own groups, which a part of fewer records does not repay). A filter with
// a search, licence, download or record id is never split: it finds its
// records through other indexes than the instruments'. Each part reads the
// archive as it is when that part begins, so records added while counting
// may be in one instrument's counts and not yet in another's; never twice.
struct PageTallySplit {
    std::int64_t above = 100000;
    unsigned parts = 0;
    std::int64_t perPart = 250000;
};

// The local archive `file`, opened read-only; its page tallies split as
// `split` says (statistics_sqlite.cpp).
std::unique_ptr<TallySource> OpenLocalTallySource(const std::filesystem::path& file, ArchiveStatus& status,
                                                  PageTallySplit split = {});
TallySourceFactory LocalTallySourceFactory(std::filesystem::path file, PageTallySplit split = {});

}  // namespace quillet::archive
