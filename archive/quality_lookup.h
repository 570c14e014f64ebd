// quality_lookup.h - each record's QA status (ledger/quality.h) where the
// archive's own statements ask it; not for other folders.
//
// The QA status of a test is its instrument's reasons on its day together
// with its officer's (ledger::QualityIndex keeps both as spans of days). A
// statement asks it of every record it reads through the SQL function
//   quillet_qa(instrument id, day, officer)  -> the reasons, a bit each
// which every connection of the archive has (Archive::Open gives it): a
// filter's "QA problems" term (listing_sql.cpp) and the statistics' counts
// call it with the record's own columns, all of them in the index of the
// listed columns, so that no record row is read for it. The function reads
// the lookup its connection holds (Impl::ledger, ReadyQuality), made once
// for each state of the ledger and each check interval.
#pragma once

#include "archive/archive_impl.h"
#include "ledger/quality.h"
#include "statistics/tally.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::archive {

class QaLookup {
public:
    // Over `index`, with the archive's ids of the instruments it has entries of.
    QaLookup(std::shared_ptr<const ledger::QualityIndex> index,
             const std::vector<std::pair<std::int64_t, std::u16string>>& instruments);

    // A record's reasons from its columns as stored (the officer in UTF-8;
    // no day: its date does not read).
    ledger::QaReasons Of(QaCursor& cursor, std::int64_t instrumentId, std::optional<std::int64_t> day,
                         std::string_view officer) const;
    const ledger::QualityIndex& Index() const { return *m_index; }

private:
    std::shared_ptr<const ledger::QualityIndex> m_index;
    std::unordered_map<std::int64_t, const ledger::ReasonSpans*> m_instruments;
    // By the officer's text as stored, looked up without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, const ledger::ReasonSpans*, TextHash, std::equal_to<>> m_officers;
};

// A record's reasons from its texts, for the rows a listing hands out
// whole: the instrument and officer looked up last are kept.
class RecordQa {
public:
    explicit RecordQa(const ledger::QualityIndex& index) : m_index(index) {}
    ledger::QaReasons Of(std::u16string_view instrument, std::optional<std::int32_t> day, std::u16string_view officer);

private:
    const ledger::QualityIndex& m_index;
    std::u16string m_instrument, m_officer;
    const ledger::ReasonSpans* m_instrumentSpans = nullptr;
    const ledger::ReasonSpans* m_officerSpans = nullptr;
};

// The name of the SQL function above, and of the aggregate
//   quillet_qa_counts(instrument id, day, officer)  -> a blob
// that counts the reasons of a group's records for the statistics
// (statistics::QaCounts): 1 + kQaReasonCount integers of 8 bytes, little
// endian, the tests with problems then those with each reason; NULL over no
// record.
inline constexpr const char* kQaFunction = "quillet_qa";
inline constexpr const char* kQaCountsFunction = "quillet_qa_counts";

// Gives the connection of `m` both functions over its lookup.
void AddQualityFunction(Archive::Impl& m);

// The counts of a quillet_qa_counts blob (NULL or a blob of another length:
// none counted).
statistics::QaCounts QaCountsOfBlob(std::span<const std::uint8_t> blob);

// The ledger's entries in force and the QA index for `settings`, read again
// only when the ledger changed (entries are only ever added: its highest id
// and its number tell); `m`'s lookup is made ready for quillet_qa with them.
ArchiveStatus ReadyQuality(Archive::Impl& m, const ledger::QualitySettings& settings);

// The entries in force (CurrentEntries of the whole ledger, each owner's
// together: ledger::OwnerBefore, then id order), from the same cache; empty
// before schema version 5.
ArchiveStatus CurrentLedger(Archive::Impl& m, std::shared_ptr<const std::vector<ledger::LedgerEntry>>& out);
// The calibration index over them (Archive::Coverage's), from the same cache.
ArchiveStatus CachedCoverage(Archive::Impl& m, std::shared_ptr<const ledger::CoverageIndex>& out);

}  // namespace quillet::archive
