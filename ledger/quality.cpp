// Each test's QA status and its reasons (see quality.h).
#include "ledger/quality.h"

#include "calendar/calendar.h"
#include "ledger/accuracy.h"
#include "ledger/calibration_status.h"
#include "ledger/coverage.h"
#include "ledger/operators.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace quillet::ledger {
namespace {

// Days are numbers of the form yyyymmdd, so 1 January of a year is the year times 10000 plus 101
// (2024 gives 20240101). Such numbers compare correctly with <, but the days between two of them
// have to come from calendar::DaysBetween.
constexpr std::int32_t kFirstDay = calendar::kFirstYear * 10000 + 101;

// The rows follow the order of QaReason, because ReasonsOf lists reasons in row order while
// QaStatusText lists them by bit number, and the two must agree. A new reason needs its row here
// as well as a higher kQaReasonCount: a row left out would be filled with null words, which
// QaReasonFromWord would then compare against.
constexpr std::array<QaReasonName, kQaReasonCount> kNames = {{
    {QaReason::DateUnread, "date-unread", "QA_DATE_UNREAD"},
    {QaReason::NoCalibration, "no-calibration", "QA_NO_CALIBRATION"},
    {QaReason::CalibrationExpired, "calibration-expired", "QA_CALIBRATION_EXPIRED"},
    {QaReason::OutOfService, "out-of-service", "QA_OUT_OF_SERVICE"},
    {QaReason::FailedCheck, "failed-check", "QA_FAILED_CHECK"},
    {QaReason::NoRecentCheck, "no-recent-check", "QA_NO_RECENT_CHECK"},
    {QaReason::StandardNotOnInstrument, "standard-not-on-instrument", "QA_STANDARD_NOT_ON"},
    {QaReason::StandardExpired, "standard-expired", "QA_STANDARD_EXPIRED"},
    {QaReason::StandardUsedUp, "standard-used-up", "QA_STANDARD_USED_UP"},
    {QaReason::OperatorUnknown, "operator-unknown", "QA_OPERATOR_UNKNOWN"},
    {QaReason::OperatorNotCertified, "operator-not-certified", "QA_OPERATOR_NOT_CERTIFIED"},
    {QaReason::OperatorSuspended, "operator-suspended", "QA_OPERATOR_SUSPENDED"},
}};

// The entries of one instrument (for an officer's: of one officer), the
// rest passed over, so that the rules below read only those.
std::vector<LedgerEntry> EntriesOf(std::span<const LedgerEntry> current, std::u16string_view instrument) {
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : current)
        if (!IsOperatorEntry(e) && e.instrument == instrument) out.push_back(e);
    return out;
}

// The calibration state sets at most one bit, and Due counts as good as Valid. The register is
// asked separately and can add OutOfService to any of the states, so an instrument may be both
// without calibration and out of service.
QaReasons CalibrationReasons(std::span<const LedgerEntry> mine, std::u16string_view instrument, std::int32_t day) {
    QaReasons reasons = 0;
    switch (StatusOfCurrent(mine, day, 0).state) {
        case CalibrationState::Valid:
        case CalibrationState::Due: break;
        case CalibrationState::Expired: reasons |= QaBit(QaReason::CalibrationExpired); break;
        case CalibrationState::OutOfService: reasons |= QaBit(QaReason::OutOfService); break;
        case CalibrationState::Unknown: reasons |= QaBit(QaReason::NoCalibration); break;
    }
    // The day of coming into service is itself in service: with 20240310 in the register, a test
    // on 20240309 gets the reason and one on 20240310 does not.
    if (const std::optional<InstrumentRegister> reg = RegisterOn(mine, instrument, day);
        reg && reg->inServiceSince && day < *reg->inServiceSince)
        reasons |= QaBit(QaReason::OutOfService);
    return reasons;
}

// One instrument's standard checks in check order, each with its standard,
// verdict and use, worked out once for every day asked.
class CheckTimeline {
public:
    // The timeline keeps pointers to the checks in `mine`, so the entries behind that span must
    // outlive it. Standards are copied into m_standards, and all of them are gathered before the
    // first lookup, since a later push_back could move the entries that the checks' facts point
    // to.
    explicit CheckTimeline(std::span<const LedgerEntry> mine) {
        for (const LedgerEntry& e : mine) {
            if (IsStandardCheck(e)) m_checks.push_back({&e});
            else if (e.kind == LedgerKind::Standard) m_standards.push_back(e);
        }
        // On searches the checks by date, and the use counts and last passes below are running
        // values, so all three rest on this order.
        std::sort(m_checks.begin(), m_checks.end(),
                  [](const Facts& a, const Facts& b) { return CheckBefore(*a.check, *b.check); });
        std::map<std::u16string, std::int64_t, std::less<>> uses;  // per lot, so far
        std::size_t passed = kNone;
        // Every check counts as a use of its lot, a failed one or one without a standard too. Each
        // check also remembers the latest pass up to itself: verdicts failed, passed, failed,
        // passed give lastPassed kNone, 1, 1, 3, which spares On a search backwards.
        for (std::size_t k = 0; k < m_checks.size(); ++k) {
            Facts& f = m_checks[k];
            f.standard = StandardOfLot(m_standards, f.check->instrument, f.check->reference);
            f.verdict = f.standard ? VerdictOf(f.check->found, *f.standard) : CheckVerdict::None;
            f.use = ++uses[f.check->reference];
            if (f.verdict == CheckVerdict::Passed) passed = k;
            f.lastPassed = passed;
        }
    }

    // Only the last check on or before the day is judged for its standard and verdict, while the
    // interval looks to the last one that passed. A failed check may therefore give FailedCheck
    // alone as long as an earlier pass is recent enough.
    QaReasons On(std::int32_t day, const QualitySettings& settings) const {
        // The checks on or before the day are those before the first after it.
        const auto after = std::upper_bound(m_checks.begin(), m_checks.end(), day,
                                            [](std::int32_t d, const Facts& f) { return d < f.check->date; });
        const Facts* last = after == m_checks.begin() ? nullptr : &*std::prev(after);
        const Facts* lastPassed = last && last->lastPassed != kNone ? &m_checks[last->lastPassed] : nullptr;
        QaReasons reasons = 0;
        // With an interval of 7, a pass on 20240301 serves through 20240307; on 20240308 the
        // difference is 7 and the reason appears. An instrument that never passed a check has it
        // on every day.
        if (settings.checkIntervalDays > 0 &&
            (!lastPassed || calendar::DaysBetween(lastPassed->check->date, day) >= settings.checkIntervalDays))
            reasons |= QaBit(QaReason::NoRecentCheck);
        // Without an interval, an instrument never checked gets no reason from its checks.
        if (!last) return reasons;
        const LedgerEntry* standard = last->standard;
        const std::int32_t checked = last->check->date;
        // The standard's days on the instrument are held against the check's date, not the test's
        // day, so taking a standard off later does not undo a check made with it. A standard date
        // of 0 sets no lower bound. Returning here means that a check without a usable standard is
        // not also reported as failed.
        if (!standard || (standard->date != 0 && checked < standard->date) ||
            (standard->until && checked > *standard->until))
            return reasons | QaBit(QaReason::StandardNotOnInstrument);
        // Any verdict other than Passed counts as failed, and the standard's expiry and uses are
        // then left out of the answer.
        if (last->verdict != CheckVerdict::Passed) return reasons | QaBit(QaReason::FailedCheck);
        // Expiry is held against the test's day, so a passed check stops vouching once its
        // standard expires; the expiry day itself still counts as good.
        if (standard->referenceExpiry && *standard->referenceExpiry < day) reasons |= QaBit(QaReason::StandardExpired);
        // With 50 uses allowed, the check that is use 50 of its lot is in order and use 51 sets
        // the reason.
        if (standard->usesAllowed && last->use > *standard->usesAllowed) reasons |= QaBit(QaReason::StandardUsedUp);
        return reasons;
    }

private:
    // The largest size_t, which cannot be the index of a check.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Facts {
        const LedgerEntry* check = nullptr;
        const LedgerEntry* standard = nullptr;
        CheckVerdict verdict = CheckVerdict::None;
        std::int64_t use = 0;               // the how-manieth use of its lot
        std::size_t lastPassed = kNone;     // the last check up to this one that passed
    };
    std::vector<Facts> m_checks;
    std::vector<LedgerEntry> m_standards;  // the instrument's, which the checks name
};

// `mine` serves only the calibration and register rules here. The checks come from the timeline,
// so a caller may pass a reduced `mine` provided the timeline was built from all the instrument's
// entries.
QaReasons InstrumentReasonsOfOwn(std::span<const LedgerEntry> mine, const CheckTimeline& checks,
                                 std::u16string_view instrument, std::int32_t day,
                                 const QualitySettings& settings) {
    return CalibrationReasons(mine, instrument, day) | checks.On(day, settings);
}

QaReasons OperatorReasonsOfOwn(std::span<const LedgerEntry> mine, std::u16string_view officer, std::int32_t day) {
    const OperatorStatus s = OperatorStatusOn(mine, officer, day);
    // An unknown officer gets this reason alone, not OperatorNotCertified as well. For a known one
    // the two reasons below can stand together.
    if (!s.known) return QaBit(QaReason::OperatorUnknown);
    QaReasons reasons = 0;
    if (!s.certified) reasons |= QaBit(QaReason::OperatorNotCertified);
    if (s.suspended) reasons |= QaBit(QaReason::OperatorSuspended);
    return reasons;
}

// The spans of the reasons `at` gives, from the days they may change on.
template <typename At>
ReasonSpans SpansFromTurns(std::vector<std::int32_t> turns, At at) {
    // The first day is always a turn, so the spans begin there and ReasonsInSpans finds one for
    // every day of the calendar. A turn too many costs only one call of `at`, but a missing one
    // would leave the old reasons standing past their end.
    turns.push_back(kFirstDay);
    std::sort(turns.begin(), turns.end());
    turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
    ReasonSpans spans;
    for (const std::int32_t day : turns) {
        // Turns outside the calendar are dropped, but their entries still count: `at` reads them
        // when it is asked about the first day.
        if (day < kFirstDay || day > calendar::kLastDay) continue;
        const QaReasons reasons = at(day);
        // Neighbouring spans always differ. If `at` gives 0, 0 and 4 on three turns, two spans
        // result, so the next span's first day is a real change, as OutlookOf reports it.
        if (spans.empty() || spans.back().reasons != reasons) spans.push_back({day, reasons});
    }
    return spans;
}

// The day after `day`, kept within the calendar (none past its last day).
void AddDayAfter(std::vector<std::int32_t>& turns, std::int32_t day, std::int64_t days = 1) {
    if (calendar::DaysBetween(day, calendar::kLastDay) >= days) turns.push_back(calendar::AddDays(day, days));
}

ReasonSpans InstrumentSpansOfOwn(std::span<const LedgerEntry> mine, std::u16string_view instrument,
                                 const QualitySettings& settings) {
    // The instrument's reasons change only on these days: between two of
    // them they are what the first says.
    std::vector<std::int32_t> turns;
    for (const LedgerEntry& e : mine) {
        switch (e.kind) {
            case LedgerKind::Calibration:
                turns.push_back(e.date);
                // The last valid day still belongs to the calibration, so the reasons can change
                // only on the day after it.
                AddDayAfter(turns, ValidUntil(e));
                break;
            case LedgerKind::Check:
                turns.push_back(e.date);
                // The turn is the first day on which the check is too old: date plus interval,
                // such as 20240308 for a check on 20240301 and an interval of 7. It is added for
                // failed checks too, where it changes nothing and is merged away.
                if (IsStandardCheck(e) && settings.checkIntervalDays > 0)
                    AddDayAfter(turns, e.date, settings.checkIntervalDays);
                break;
            case LedgerKind::Standard:
                // The days a standard is put on or taken off need no turn, because On compares
                // them with the check's date, and every check's date is a turn already.
                if (e.referenceExpiry) AddDayAfter(turns, *e.referenceExpiry);
                break;
            case LedgerKind::Register:
                turns.push_back(e.date);
                if (e.inServiceSince) turns.push_back(*e.inServiceSince);
                break;
            case LedgerKind::Custody:
            case LedgerKind::Operator: break;
        }
    }
    // Built once from all the entries, before they are narrowed to `status` below, because the use
    // counts and last passes need every check.
    const CheckTimeline checks(mine);
    // The calibration's and the register's reasons rest on few entries of
    // the many a programme keeps (those CoverageIndex keeps): those alone
    // are read at every turn.
    std::vector<LedgerEntry> status;
    for (const LedgerEntry& e : mine)
        if (CoverageIndex::Kept(e)) status.push_back(e);
    return SpansFromTurns(std::move(turns), [&](std::int32_t day) {
        return InstrumentReasonsOfOwn(status, checks, instrument, day, settings);
    });
}

ReasonSpans OperatorSpansOfOwn(std::span<const LedgerEntry> mine, std::u16string_view officer) {
    std::vector<std::int32_t> turns;
    for (const LedgerEntry& e : mine) {
        turns.push_back(e.date);
        if (e.operatorEvent == OperatorEvent::Certificate && e.until) AddDayAfter(turns, *e.until);
    }
    return SpansFromTurns(std::move(turns), [&](std::int32_t day) { return OperatorReasonsOfOwn(mine, officer, day); });
}

}  // namespace

std::span<const QaReasonName> QaReasonNames() { return kNames; }

// The word must match exactly, case included.
std::optional<QaReason> QaReasonFromWord(std::string_view word) {
    for (const QaReasonName& n : kNames)
        if (word == n.word) return n.reason;
    return std::nullopt;
}

// Bits beyond the known reasons are ignored, and an empty set gives an empty list.
std::vector<QaReason> ReasonsOf(QaReasons reasons) {
    std::vector<QaReason> out;
    for (const QaReasonName& n : kNames)
        if (reasons & QaBit(n.reason)) out.push_back(n.reason);
    return out;
}

QaTexts LookUpQaTexts(const std::function<std::u16string(std::u16string_view key)>& text) {
    // Widens the key one char at a time, which is right only while the keys are plain ASCII.
    auto key = [](const char* k) { return std::u16string(k, k + std::char_traits<char>::length(k)); };
    QaTexts texts;
    texts.ok = text(key(kQaOkKey));
    // Placed by the reason's number rather than by row, since QaStatusText picks texts by bit
    // number.
    for (const QaReasonName& n : kNames) texts.reasons[static_cast<std::size_t>(n.reason)] = text(key(n.key));
    return texts;
}

// For the bits of NoCalibration (1) and FailedCheck (4) the result is texts.reasons[1], "; " and
// texts.reasons[4]. The separator goes in only once something has been written, so none leads or
// trails.
std::u16string QaStatusText(QaReasons reasons, const QaTexts& texts) {
    if (reasons == 0) return texts.ok;
    std::u16string out;
    for (int r = 0; r < kQaReasonCount; ++r) {
        if (!(reasons & (QaReasons{1} << r))) continue;
        if (!out.empty()) out += u"; ";
        out += texts.reasons[static_cast<std::size_t>(r)];
    }
    return out;
}

QaReasons InstrumentReasonsOn(std::span<const LedgerEntry> current, std::u16string_view instrument,
                              std::int32_t day, const QualitySettings& settings) {
    // The copy has to stay in a local variable, as the timeline built from it points into it.
    const std::vector<LedgerEntry> mine = EntriesOf(current, instrument);
    return InstrumentReasonsOfOwn(mine, CheckTimeline(mine), instrument, day, settings);
}

QaReasons OperatorReasonsOn(std::span<const LedgerEntry> current, std::u16string_view officer, std::int32_t day) {
    return OperatorReasonsOfOwn(current, officer, day);
}

QaReasons TestReasons(std::span<const LedgerEntry> current, std::u16string_view instrument,
                      std::u16string_view officer, std::optional<std::int32_t> day,
                      const QualitySettings& settings) {
    if (!day) return QaBit(QaReason::DateUnread);
    return InstrumentReasonsOn(current, instrument, *day, settings) | OperatorReasonsOn(current, officer, *day);
}

// upper_bound finds the first span that begins after the day, so the one before it holds the day.
// With spans beginning on 20240110 and 20240401, 20240315 falls to the first and 20240401 to the
// second. A day before all spans gives 0.
QaReasons ReasonsInSpans(const ReasonSpans& spans, std::int64_t day) {
    const auto after = std::upper_bound(spans.begin(), spans.end(), day,
                                        [](std::int64_t d, const ReasonSpan& span) { return d < span.first; });
    return after == spans.begin() ? 0 : std::prev(after)->reasons;
}

QaOutlook OutlookOf(const ReasonSpans& spans, std::int32_t day) {
    QaOutlook outlook;
    const auto after = std::upper_bound(spans.begin(), spans.end(), day,
                                        [](std::int32_t d, const ReasonSpan& span) { return d < span.first; });
    if (after != spans.begin()) {
        outlook.today = std::prev(after)->reasons;
        outlook.since = std::prev(after)->first;
    }
    // When `day` lies in the last span, changesOn stays empty and `then` stays 0, so `then` means
    // something only when changesOn is set.
    if (after != spans.end()) {
        outlook.changesOn = after->first;
        outlook.then = after->reasons;
    }
    return outlook;
}

ReasonSpans InstrumentSpansOf(std::span<const LedgerEntry> current, std::u16string_view instrument,
                              const QualitySettings& settings) {
    const std::vector<LedgerEntry> mine = EntriesOf(current, instrument);
    return InstrumentSpansOfOwn(mine, instrument, settings);
}

ReasonSpans OperatorSpansOf(std::span<const LedgerEntry> current, std::u16string_view officer) {
    std::vector<LedgerEntry> mine;
    for (const LedgerEntry& e : current)
        if (IsOperatorEntry(e) && e.officer == officer) mine.push_back(e);
    return OperatorSpansOfOwn(mine, officer);
}

QualityIndex::QualityIndex() : QualityIndex({}, QualitySettings{}) {}

// Spans are worked out once for each owner, so that a later lookup needs no ledger entries.
// m_noEntries is made with the same settings because a check interval adds NoRecentCheck even for
// an instrument without entries.
QualityIndex::QualityIndex(std::span<const LedgerEntry> current, const QualitySettings& settings)
    : m_settings(settings), m_noEntries(InstrumentSpansOfOwn({}, u"", settings)) {
    // Each owner's entries as one range: as the archives hand them
    // (ledger::OwnerBefore, then id order), or so ordered here in a copy.
    std::vector<LedgerEntry> ordered;
    std::span<const LedgerEntry> entries = current;
    // Entries already in order are read in place without a copy. Otherwise the stable sort keeps
    // each owner's entries in the order given, and `ordered` must live as long as the loop, since
    // `entries` then points into it.
    if (!std::is_sorted(current.begin(), current.end(), OwnerBefore)) {
        ordered.assign(current.begin(), current.end());
        std::stable_sort(ordered.begin(), ordered.end(), OwnerBefore);
        entries = ordered;
    }
    for (std::size_t at = 0; at < entries.size();) {
        // In sorted order, an entry that does not come after the first of its range has the same
        // owner, so the range ends at the next owner's first entry.
        std::size_t end = at + 1;
        while (end < entries.size() && !OwnerBefore(entries[at], entries[end])) ++end;
        const std::span<const LedgerEntry> mine = entries.subspan(at, end - at);
        const LedgerEntry& first = entries[at];
        if (IsOperatorEntry(first)) m_officers.emplace(first.officer, OperatorSpansOfOwn(mine, first.officer));
        else m_instruments.emplace(first.instrument, InstrumentSpansOfOwn(mine, first.instrument, settings));
        at = end;
    }
}

const ReasonSpans& QualityIndex::NoOperatorEntries() {
    static const ReasonSpans spans = {{kFirstDay, QaBit(QaReason::OperatorUnknown)}};
    return spans;
}

// The reference points into the index, or to its m_noEntries, and must not be kept longer than the
// index.
const ReasonSpans& QualityIndex::InstrumentSpans(std::u16string_view instrument) const {
    const auto it = m_instruments.find(instrument);
    return it == m_instruments.end() ? m_noEntries : it->second;
}

const ReasonSpans& QualityIndex::OperatorSpans(std::u16string_view officer) const {
    const auto it = m_officers.find(officer);
    return it == m_officers.end() ? NoOperatorEntries() : it->second;
}

QaReasons QualityIndex::Of(std::u16string_view instrument, std::u16string_view officer,
                           std::optional<std::int32_t> day) const {
    // Without a day neither set of spans can be searched, so DateUnread stands alone, just as in
    // TestReasons.
    if (!day) return QaBit(QaReason::DateUnread);
    return ReasonsInSpans(InstrumentSpans(instrument), *day) | ReasonsInSpans(OperatorSpans(officer), *day);
}

std::vector<std::u16string> QualityIndex::Instruments() const {
    std::vector<std::u16string> out;
    // The map already holds its keys in order, so no sort is needed here.
    for (const auto& [instrument, spans] : m_instruments) out.push_back(instrument);
    return out;
}

std::vector<std::u16string> QualityIndex::Officers() const {
    std::vector<std::u16string> out;
    for (const auto& [officer, spans] : m_officers) out.push_back(officer);
    // The hash map has no useful order, so the promised one is made here.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quillet::ledger
