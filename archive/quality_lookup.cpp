// Each record's QA status where the archive's statements ask it (see
// quality_lookup.h).
#include "archive/quality_lookup.h"

#include "lang/text_codec.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace quillet::archive {
namespace {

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
    if (sqlite3_value_type(args[1]) != SQLITE_NULL) day = sqlite3_value_int64(args[1]);
    return LookupOf(m).Of(m.qaCursor, sqlite3_value_int64(args[0]), day, ValueText(args[2]));
}

// quillet_qa(instrument id, day, officer): the record's reasons.
void QaCall(sqlite3_context* context, int, sqlite3_value** args) {
    auto& m = *static_cast<Archive::Impl*>(sqlite3_user_data(context));
    sqlite3_result_int64(context, ReasonsOfArgs(m, args));
}

// quillet_qa(instrument id, day, officer, reasons): 1 when the record has one
// of the reasons, else 0.
void QaHasCall(sqlite3_context* context, int, sqlite3_value** args) {
    auto& m = *static_cast<Archive::Impl*>(sqlite3_user_data(context));
    std::optional<std::int64_t> day;
    if (sqlite3_value_type(args[1]) != SQLITE_NULL) day = sqlite3_value_int64(args[1]);
    const auto wanted = static_cast<ledger::QaReasons>(sqlite3_value_int64(args[3]));
    sqlite3_result_int(context,
                       LookupOf(m).Has(m.qaCursor, sqlite3_value_int64(args[0]), day, ValueText(args[2]), wanted));
}

// quillet_qa_counts(instrument id, day, officer): a group's counts.
void QaCountsStep(sqlite3_context* context, int, sqlite3_value** args) {
    auto* counts = static_cast<statistics::QaCounts*>(sqlite3_aggregate_context(context, sizeof(statistics::QaCounts)));
    if (!counts) return sqlite3_result_error_nomem(context);
    auto& m = *static_cast<Archive::Impl*>(sqlite3_user_data(context));
    counts->AddTest(ReasonsOfArgs(m, args));
}

constexpr std::size_t kCountsBlobBytes = 8 * (1 + ledger::kQaReasonCount);

void QaCountsFinal(sqlite3_context* context) {
    // Over no record at all (a count of a filter that matches none) there is
    // nothing counted, as a page of such a filter holds no row either.
    const auto* counts = static_cast<const statistics::QaCounts*>(sqlite3_aggregate_context(context, 0));
    if (!counts) return sqlite3_result_null(context);
    std::array<std::uint8_t, kCountsBlobBytes> blob{};
    auto put = [&](std::size_t at, std::int64_t v) {
        for (int i = 0; i < 8; ++i) blob[at * 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    };
    put(0, counts->problems);
    for (std::size_t r = 0; r < counts->reasons.size(); ++r) put(1 + r, counts->reasons[r]);
    sqlite3_result_blob(context, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
}

// The reasons on `day` among `spans`, from `at` when the day lies in the
// span found last, else by a search that leaves its span in `at`. Before
// the first span nothing is said (ReasonsInSpans).
ledger::QaReasons ReasonsAt(const ledger::ReasonSpans& spans, std::int64_t day, QaSpanAt& at) {
    if (day >= at.first && day < at.next) return at.reasons;
    const auto after = std::upper_bound(spans.begin(), spans.end(), day,
                                        [](std::int64_t d, const ledger::ReasonSpan& span) { return d < span.first; });
    constexpr std::int64_t kEver = std::numeric_limits<std::int64_t>::max();
    if (after == spans.begin()) {
        at = {std::numeric_limits<std::int64_t>::min(), spans.empty() ? kEver : spans.front().first, 0};
    } else {
        at = {std::prev(after)->first, after == spans.end() ? kEver : after->first, std::prev(after)->reasons};
    }
    return at.reasons;
}

}  // namespace

QaLookup::QaLookup(std::shared_ptr<const ledger::QualityIndex> index,
                   const std::vector<std::pair<std::int64_t, std::u16string>>& instruments)
    : m_index(std::move(index)) {
    for (const auto& [id, identifier] : instruments) {
        const ledger::ReasonSpans& spans = m_index->InstrumentSpans(identifier);
        if (m_instruments.emplace(id, &spans).second) m_list.push_back({id, identifier, &spans});
    }
    for (const ledger::ReasonSpan& span : ledger::QualityIndex::NoOperatorEntries()) m_officerReasons |= span.reasons;
    for (const ledger::ReasonSpan& span : NoEntries()) m_instrumentReasons |= span.reasons;
    for (const Instrument& instrument : m_list)
        for (const ledger::ReasonSpan& span : *instrument.spans) m_instrumentReasons |= span.reasons;
    for (const std::u16string& officer : m_index->Officers()) {
        const ledger::ReasonSpans& spans = m_index->OperatorSpans(officer);
        m_officers.Add(ToUtf8(officer), &spans);
        for (const ledger::ReasonSpan& span : spans) m_officerReasons |= span.reasons;
    }
}

ledger::QaReasons QaLookup::Of(QaCursor& c, std::int64_t instrumentId, std::optional<std::int64_t> day,
                               std::string_view officer) const {
    if (!day) return ledger::QaBit(ledger::QaReason::DateUnread);
    if (!c.instrument || c.instrumentId != instrumentId) {
        const auto it = m_instruments.find(instrumentId);
        c.instrument = it != m_instruments.end() ? it->second : &m_index->InstrumentSpans({});
        c.instrumentId = instrumentId;
        c.instrumentSpan = {};
    }
    if (!c.officerSpans || c.officer != officer) {
        const ledger::ReasonSpans* found = m_officers.Find(officer);
        c.officerSpans = found ? found : &ledger::QualityIndex::NoOperatorEntries();
        c.officer.assign(officer);
    }
    return ReasonsAt(*c.instrument, *day, c.instrumentSpan) | ledger::ReasonsInSpans(*c.officerSpans, *day);
}

std::uint64_t QaLookup::OfficerTable::Hash(std::string_view text) {
    // FNV-1a: officer numbers are a few bytes long.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

void QaLookup::OfficerTable::Grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.spans) continue;
        std::size_t k = slot.hash & mask;
        while (m_slots[k].spans) k = (k + 1) & mask;
        m_slots[k] = slot;
    }
}

void QaLookup::OfficerTable::Add(std::string_view officer, const ledger::ReasonSpans* spans) {
    if (!spans || Find(officer)) return;
    // At most half full, so that a probe ends soon.
    if ((m_used + 1) * 2 > m_slots.size()) Grow();
    const std::uint64_t h = Hash(officer);
    const std::size_t mask = m_slots.size() - 1;
    std::size_t k = h & mask;
    while (m_slots[k].spans) k = (k + 1) & mask;
    m_slots[k] = {h, static_cast<std::uint32_t>(m_texts.size()), static_cast<std::uint32_t>(officer.size()), spans};
    m_texts.append(officer);
    ++m_used;
}

const ledger::ReasonSpans* QaLookup::OfficerTable::Find(std::string_view officer) const {
    if (m_slots.empty()) return nullptr;
    const std::uint64_t h = Hash(officer);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t k = h & mask;; k = (k + 1) & mask) {
        const Slot& slot = m_slots[k];
        if (!slot.spans) return nullptr;
        if (slot.hash == h && std::string_view(m_texts).substr(slot.at, slot.size) == officer) return slot.spans;
    }
}

bool QaLookup::Has(QaCursor& c, std::int64_t instrumentId, std::optional<std::int64_t> day, std::string_view officer,
                   ledger::QaReasons wanted) const {
    if (!day) return (wanted & ledger::QaBit(ledger::QaReason::DateUnread)) != 0;
    if (wanted & m_instrumentReasons) {
        if (!c.instrument || c.instrumentId != instrumentId) {
            const auto it = m_instruments.find(instrumentId);
            c.instrument = it != m_instruments.end() ? it->second : &m_index->InstrumentSpans({});
            c.instrumentId = instrumentId;
            c.instrumentSpan = {};
        }
        if (ReasonsAt(*c.instrument, *day, c.instrumentSpan) & wanted) return true;
    }
    if ((wanted & m_officerReasons) == 0) return false;
    if (!c.officerSpans || c.officer != officer) {
        const ledger::ReasonSpans* found = m_officers.Find(officer);
        c.officerSpans = found ? found : &ledger::QualityIndex::NoOperatorEntries();
        c.officer.assign(officer);
    }
    return (ledger::ReasonsInSpans(*c.officerSpans, *day) & wanted) != 0;
}

ledger::QaReasons RecordQa::Of(std::u16string_view instrument, std::optional<std::int32_t> day,
                              std::u16string_view officer) {
    if (!day) return ledger::QaBit(ledger::QaReason::DateUnread);
    if (!m_instrumentSpans || m_instrument != instrument) {
        m_instrument = instrument;
        m_instrumentSpans = &m_index.InstrumentSpans(instrument);
        m_instrumentSpan = {};
    }
    if (!m_officerSpans || m_officer != officer) {
        m_officer = officer;
        m_officerSpans = &m_index.OperatorSpans(officer);
    }
    return ReasonsAt(*m_instrumentSpans, *day, m_instrumentSpan) | ledger::ReasonsInSpans(*m_officerSpans, *day);
}

void AddQualityFunction(Archive::Impl& m) {
    sqlite3_create_function_v2(m.db.get(), kQaFunction, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m, QaCall, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(m.db.get(), kQaFunction, 4, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m, QaHasCall, nullptr,
                               nullptr, nullptr);
    sqlite3_create_function_v2(m.db.get(), kQaCountsFunction, 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, &m, nullptr,
                               QaCountsStep, QaCountsFinal, nullptr);
}

statistics::QaCounts QaCountsOfBlob(std::span<const std::uint8_t> blob) {
    statistics::QaCounts counts;
    if (blob.size() != kCountsBlobBytes) return counts;
    auto get = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{blob[at * 8 + static_cast<std::size_t>(i)]} << (8 * i);
        return static_cast<std::int64_t>(v);
    };
    counts.counted = true;
    counts.problems = get(0);
    for (std::size_t r = 0; r < counts.reasons.size(); ++r) counts.reasons[r] = get(1 + r);
    return counts;
}

}  // namespace quillet::archive
