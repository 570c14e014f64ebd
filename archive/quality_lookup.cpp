// Each record's QA status where the archive's statements ask it (see
// quality_lookup.h).
#include "archive/quality_lookup.h"

#include "lang/text_codec.h"

#include <array>

namespace quillet::archive {
namespace {

// Finds the QA reasons of a record as the union of its instrument's and its officer's on its day.
// The SQL functions pass their arguments through ReasonsOfArgs to the connection's QaLookup, while
// RecordQa does the same for UTF-16 texts straight from the index. Both remember the spans found
// last, so runs of records alike skip the search. The counting aggregate packs its sums into a
// blob that QaCountsOfBlob unpacks, so the two must agree on the layout.
std::string_view ValueText(sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The lookup of the connection of `m`.
const QaLookup& LookupOf(Archive::Impl& m) {
    if (!m.qaLookup) {
        // Never made ready: the reasons of an empty ledger, as a reader
        // without entries would say.
        static const std::shared_ptr<const QaLookup> empty =
            std::make_shared<QaLookup>(std::make_shared<ledger::QualityIndex>(),
                                       std::vector<std::pair<std::int64_t, std::u16string>>{});
        m.qaLookup = empty;
    }
    return *m.qaLookup;
}

ledger::QaReasons ReasonsOfArgs(Archive::Impl& m, sqlite3_value** args) {
    std::optional<std::int64_t> day;
    // NULL has to be told apart first, since sqlite3_value_int64 would read it as day 0.
    if (sqlite3_value_type(args[1]) != SQLITE_NULL) day = sqlite3_value_int64(args[1]);
    return LookupOf(m).Of(m.qaCursor, sqlite3_value_int64(args[0]), day, ValueText(args[2]));
}

// quillet_qa(instrument id, day, officer): the record's reasons.
void QaCall(sqlite3_context* context, int, sqlite3_value** args) {
    auto& m = *static_cast<Archive::Impl*>(sqlite3_user_data(context));
    sqlite3_result_int64(context, ReasonsOfArgs(m, args));
}

// quillet_qa_counts(instrument id, day, officer): a group's counts.
void QaCountsStep(sqlite3_context* context, int, sqlite3_value** args) {
    // SQLite hands out this block zeroed at a group's first record and the same one after that. No
    // constructor or destructor runs, so all zero bytes must stay a valid empty QaCounts.
    auto* counts = static_cast<statistics::QaCounts*>(sqlite3_aggregate_context(context, sizeof(statistics::QaCounts)));
    if (!counts) return sqlite3_result_error_nomem(context);
    auto& m = *static_cast<Archive::Impl*>(sqlite3_user_data(context));
    counts->AddTest(ReasonsOfArgs(m, args));
}

// Used by the writer and the reader of the blob alike, so another reason lengthens both together.
constexpr std::size_t kCountsBlobBytes = 8 * (1 + ledger::kQaReasonCount);

void QaCountsFinal(sqlite3_context* context) {
    // Over no record at all (a count of a filter that matches none) there is
    // nothing counted, as a page of such a filter holds no row either.
    const auto* counts = static_cast<const statistics::QaCounts*>(sqlite3_aggregate_context(context, 0));
    if (!counts) return sqlite3_result_null(context);
    std::array<std::uint8_t, kCountsBlobBytes> blob{};
    auto put = [&](std::size_t at, std::int64_t v) {
        // Lowest byte first, whatever the machine's own order: 258 is stored as 2, 1 and six
        // zeros.
        for (int i = 0; i < 8; ++i) blob[at * 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    };
    put(0, counts->problems);
    for (std::size_t r = 0; r < counts->reasons.size(); ++r) put(1 + r, counts->reasons[r]);
    // The blob is a local array, so SQLite is told to take its own copy before this returns.
    sqlite3_result_blob(context, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
}

}  // namespace

QaLookup::QaLookup(std::shared_ptr<const ledger::QualityIndex> index,
                   const std::vector<std::pair<std::int64_t, std::u16string>>& instruments)
    : m_index(std::move(index)) {
    // The maps hold bare pointers into the index, which m_index keeps alive for as long as the
    // lookup lives.
    for (const auto& [id, identifier] : instruments) m_instruments.emplace(id, &m_index->InstrumentSpans(identifier));
    for (const std::u16string& officer : m_index->Officers())
        m_officers.emplace(ToUtf8(officer), &m_index->OperatorSpans(officer));
}

ledger::QaReasons QaLookup::Of(QaCursor& c, std::int64_t instrumentId, std::optional<std::int64_t> day,
                               std::string_view officer) const {
    // Without a day no span can be searched, so this is the only reason given, whatever the
    // instrument and officer have.
    if (!day) return ledger::QaBit(ledger::QaReason::DateUnread);
    // The cursor keeps pointers into this lookup's index, so it must not be carried over to
    // another lookup. A null pointer marks it as unfilled, whatever id it holds.
    if (!c.instrument || c.instrumentId != instrumentId) {
        const auto it = m_instruments.find(instrumentId);
        c.instrument = it != m_instruments.end() ? it->second : &m_index->InstrumentSpans({});
        c.instrumentId = instrumentId;
    }
    if (!c.officerSpans || c.officer != officer) {
        const auto it = m_officers.find(officer);
        c.officerSpans = it != m_officers.end() ? it->second : &ledger::QualityIndex::NoOperatorEntries();
        // The text is copied, as the view may point into an SQLite value that is gone by the next
        // record.
        c.officer.assign(officer);
    }
    // Reasons are bits, so one that both sides give counts once: 0b011 and 0b110 make 0b111.
    return ledger::ReasonsInSpans(*c.instrument, *day) | ledger::ReasonsInSpans(*c.officerSpans, *day);
}

ledger::QaReasons RecordQa::Of(std::u16string_view instrument, std::optional<std::int32_t> day,
                              std::u16string_view officer) {
    if (!day) return ledger::QaBit(ledger::QaReason::DateUnread);
    // The null test matters for the first record: m_instrument starts out empty and would equal an
    // empty identifier.
    if (!m_instrumentSpans || m_instrument != instrument) {
        m_instrument = instrument;
        m_instrumentSpans = &m_index.InstrumentSpans(instrument);
    }
    if (!m_officerSpans || m_officer != officer) {
        m_officer = officer;
        m_officerSpans = &m_index.OperatorSpans(officer);
    }
    return ledger::ReasonsInSpans(*m_instrumentSpans, *day) | ledger::ReasonsInSpans(*m_officerSpans, *day);
}

void AddQualityFunction(Archive::Impl& m) {
    // The address of m goes in as user data, so it must stay put for as long as the connection can
    // call the functions. SQLITE_DIRECTONLY keeps them out of views and triggers.
    sqlite3_create_function_v2(m.db.get(), kQaFunction, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m, QaCall, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(m.db.get(), kQaCountsFunction, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m, nullptr,
                               QaCountsStep, QaCountsFinal, nullptr);
}

statistics::QaCounts QaCountsOfBlob(std::span<const std::uint8_t> blob) {
    statistics::QaCounts counts;
    if (blob.size() != kCountsBlobBytes) return counts;
    auto get = [&](std::size_t at) {
        std::uint64_t v = 0;
        // Each byte is widened to 64 bits before the shift, which goes up to 56 and would overrun
        // an int.
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{blob[at * 8 + static_cast<std::size_t>(i)]} << (8 * i);
        return static_cast<std::int64_t>(v);
    };
    // Set only for a blob of the right length, so that a count with no problems differs from no
    // count at all.
    counts.counted = true;
    counts.problems = get(0);
    for (std::size_t r = 0; r < counts.reasons.size(); ++r) counts.reasons[r] = get(1 + r);
    return counts;
}

}  // namespace quillet::archive
