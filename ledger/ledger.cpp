// The instrument ledger's entry: six months on, which entries count (see ledger.h).
#include "ledger/ledger.h"

#include "calendar/calendar.h"

#include <algorithm>
#include <set>

namespace quillet::ledger {

// Answers questions about entries from their fields alone: how long a certificate runs, which
// entries still count, and what the register says on a day. CurrentEntries comes first in use,
// since RegisterOn takes its input as current and does not look at supersedes itself.
std::int32_t SixMonthsAfter(std::int32_t day) { return calendar::MonthsAfter(day, 6); }

std::int32_t ValidUntil(const LedgerEntry& calibration) {
    return calibration.until.value_or(SixMonthsAfter(calibration.date));
}

// Relies on the later kinds having the higher enum numbers. Enum fields show only when they differ
// from their defaults, so a WetBath on an old kind goes unnoticed.
bool HoldsLaterFields(const LedgerEntry& e) {
    return static_cast<int>(e.kind) >= static_cast<int>(LedgerKind::Standard) ||
           e.standardKind != StandardKind::WetBath || !e.target.empty() || !e.unit.empty() || !e.tolerance.empty() ||
           e.usesAllowed || !e.found.empty() || !e.officer.empty() || e.operatorEvent != OperatorEvent::Certificate ||
           !e.model.empty() || !e.serial.empty() || !e.firmware.empty() || !e.location.empty() ||
           e.inServiceSince.has_value();
}

bool IsStandardCheck(const LedgerEntry& e) {
    return e.kind == LedgerKind::Check && e.check == CheckKind::AccuracyCheck && !e.found.empty();
}

namespace {

// Of two dated entries, which holds from earlier: their days, then the
// order they were entered.
bool EnteredBefore(const LedgerEntry& a, const LedgerEntry& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; }

}  // namespace

// Replays the entries from oldest to newest, each non-empty field overwriting the one before. When
// all are dated after the day, the result is present but has since 0 and empty texts.
std::optional<InstrumentRegister> RegisterOn(std::span<const LedgerEntry> current, std::u16string_view instrument,
                                             std::int32_t day) {
    std::vector<const LedgerEntry*> entries;
    for (const LedgerEntry& e : current)
        if (e.kind == LedgerKind::Register && e.instrument == instrument) entries.push_back(&e);
    if (entries.empty()) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const LedgerEntry* a, const LedgerEntry* b) { return EnteredBefore(*a, *b); });
    InstrumentRegister reg;
    for (const LedgerEntry* e : entries) {
        // Stands before the date test so that an entry dated after the day asked still gives the
        // in-service day.
        if (e->inServiceSince) reg.inServiceSince = e->inServiceSince;
        if (e->date > day) continue;
        reg.since = e->date;
        for (auto [field, value] : {std::pair{&reg.model, &e->model}, std::pair{&reg.serial, &e->serial},
                                    std::pair{&reg.firmware, &e->firmware}, std::pair{&reg.location, &e->location}})
            if (!value->empty()) *field = *value;
    }
    return reg;
}

std::vector<LedgerEntry> CurrentEntries(std::span<const LedgerEntry> entries) {
    // Collected in a full pass first, as a correction may stand anywhere in the span. Superseded
    // entries count here too: if 8 corrects 5 and 9 corrects 8, only 9 is left.
    std::set<std::int64_t> superseded;
    for (const LedgerEntry& e : entries)
        if (e.supersedes) superseded.insert(*e.supersedes);
    std::vector<LedgerEntry> out;
    for (const LedgerEntry& e : entries)
        if (!superseded.count(e.id)) out.push_back(e);
    std::sort(out.begin(), out.end(), [](const LedgerEntry& a, const LedgerEntry& b) { return a.id < b.id; });
    return out;
}

}  // namespace quillet::ledger
