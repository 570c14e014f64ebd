// quality.h - each test's QA status: "ok", or the reasons from a fixed set
// why the quality-assurance programme's records do not vouch for it, worked
// out from the ledger whenever it is asked and never stored per record.
//
// A test is its instrument, its officer number and its day. Its reasons
// (docs/ledger.md gives each one's source):
//   DateUnread             its date does not read in the date order set:
//                          nothing else can be said of it;
//   NoCalibration          no calibration of its instrument began on or
//                          before its day;
//   CalibrationExpired     the last one that did had ended before it;
//   OutOfService           an out-of-service entry on or before its day and
//                          no later back-in-service, or its day before the
//                          day the instrument register says it came into
//                          service;
//   FailedCheck            the last accuracy check on or before its day
//                          failed (a check keeps no time of day, so a test
//                          on a failed check's day is in question too): every
//                          test is in question until a check passes, whatever
//                          the interval;
//   NoRecentCheck          with a check interval of N days set, no passing
//                          accuracy check in the N days before its day (its
//                          own day included);
//   StandardNotOnInstrument the last accuracy check on or before its day
//                          names a lot the instrument holds no standard of,
//                          or one not on the instrument that day (put on
//                          after it, or taken off before it);
//   StandardExpired        that check's standard expired before the test's
//                          day (an instrument falls out when its standard
//                          does, until it is checked with another);
//   StandardUsedUp         that check used its standard more often than the
//                          standard's uses allow;
//   OperatorUnknown        the ledger holds no operator entry for its officer;
//   OperatorNotCertified   none of the officer's certificates is valid on
//                          its day;
//   OperatorSuspended      the officer stood suspended on its day.
// Accuracy checks are those made against a standard of the ledger
// (IsStandardCheck); older checks kept as free text pass and fail nothing.
// A check's verdict is accuracy.h's. The instrument's reasons depend on its
// day alone and the officer's on the officer and the day, so both are kept
// as spans of days (QualityIndex) that a listing or a count of a million
// records looks each record up in.
#pragma once

#include "ledger/ledger.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillet::ledger {

enum class QaReason {
    DateUnread = 0,
    NoCalibration,
    CalibrationExpired,
    OutOfService,
    FailedCheck,
    NoRecentCheck,
    StandardNotOnInstrument,
    StandardExpired,
    StandardUsedUp,
    OperatorUnknown,
    OperatorNotCertified,
    OperatorSuspended,
};
inline constexpr int kQaReasonCount = 12;

// A set of reasons, a bit each (1 << reason); 0 is "ok".
using QaReasons = std::uint32_t;
inline constexpr QaReasons kQaOk = 0;
inline constexpr QaReasons kEveryQaReason = (QaReasons{1} << kQaReasonCount) - 1;
constexpr QaReasons QaBit(QaReason reason) { return QaReasons{1} << static_cast<int>(reason); }

// A reason's names: the word the command line takes (--qa-problems WORD)
// and the key of its text in the language files.
struct QaReasonName {
    QaReason reason;
    const char* word;  // "no-calibration"
    const char* key;   // "QA_NO_CALIBRATION"
};
// Every reason, in the order of QaReason (the order a status lists them in).
std::span<const QaReasonName> QaReasonNames();
// The key of the text of "ok".
inline constexpr char kQaOkKey[] = "QA_OK";
// The reason the word names; none for another word.
std::optional<QaReason> QaReasonFromWord(std::string_view word);
// The reasons of a set, in order.
std::vector<QaReason> ReasonsOf(QaReasons reasons);
// The texts of "ok" and of each reason in the language in force, looked up
// once for a whole listing: `text` gives the text of a language key
// (lang/language.h's LookupText, or a window's own).
struct QaTexts {
    std::u16string ok;
    std::array<std::u16string, kQaReasonCount> reasons;
};
QaTexts LookUpQaTexts(const std::function<std::u16string(std::u16string_view key)>& text);
// A status as a person reads it: "ok", or the texts of its reasons in
// order, separated by "; ".
std::u16string QaStatusText(QaReasons reasons, const QaTexts& texts);

// What a desk sets in [Quality] of quillet.ini.
struct QualitySettings {
    int checkIntervalDays = 0;  // CheckIntervalDays=: 0 (the default) leaves the interval unchecked
    friend bool operator==(const QualitySettings&, const QualitySettings&) = default;
};

// The rules themselves, from current entries (CurrentEntries; any
// instruments, officers and kinds: the rest are passed over).
QaReasons InstrumentReasonsOn(std::span<const LedgerEntry> current, std::u16string_view instrument,
                              std::int32_t day, const QualitySettings& settings);
QaReasons OperatorReasonsOn(std::span<const LedgerEntry> current, std::u16string_view officer, std::int32_t day);
// A test's reasons: both of the above, or DateUnread alone when it has no day.
QaReasons TestReasons(std::span<const LedgerEntry> current, std::u16string_view instrument,
                      std::u16string_view officer, std::optional<std::int32_t> day,
                      const QualitySettings& settings);

// The reasons from day `first` until the next span's first day.
struct ReasonSpan {
    std::int32_t first = 0;
    QaReasons reasons = 0;
    friend bool operator==(const ReasonSpan&, const ReasonSpan&) = default;
};
using ReasonSpans = std::vector<ReasonSpan>;

// The reasons on `day` among `spans` (ascending, the first beginning on the
// calendar's first day): a binary search.
QaReasons ReasonsInSpans(const ReasonSpans& spans, std::int64_t day);

// When an instrument's reasons change around a day: what they are on it,
// since when, and the next day they change (the day it falls out, or comes
// back), as the instruments' overview shows it.
struct QaOutlook {
    QaReasons today = 0;
    std::int32_t since = 0;                  // the first day of today's reasons (not ok)
    std::optional<std::int32_t> changesOn;   // the next day the reasons change; none: they never do
    QaReasons then = 0;                      // the reasons from that day
};
QaOutlook OutlookOf(const ReasonSpans& spans, std::int32_t day);

// The QA status of every test at one moment of the ledger.
class QualityIndex {
public:
    // An index of an empty ledger with no check interval.
    QualityIndex();
    // From `current` entries (CurrentEntries of the whole ledger).
    QualityIndex(std::span<const LedgerEntry> current, const QualitySettings& settings);

    const QualitySettings& Settings() const { return m_settings; }
    // The spans of an instrument, or of an officer; an instrument with no
    // entry has no calibration on any day, an officer with none is unknown.
    const ReasonSpans& InstrumentSpans(std::u16string_view instrument) const;
    const ReasonSpans& OperatorSpans(std::u16string_view officer) const;
    // The spans of an officer without entries (the same whatever the settings).
    static const ReasonSpans& NoOperatorEntries();
    // A test's reasons, as TestReasons gives them.
    QaReasons Of(std::u16string_view instrument, std::u16string_view officer, std::optional<std::int32_t> day) const;
    // The instruments and officers that have entries, ordered.
    std::vector<std::u16string> Instruments() const;
    std::vector<std::u16string> Officers() const;

private:
    QualitySettings m_settings;
    std::map<std::u16string, ReasonSpans, std::less<>> m_instruments;
    // A force's officers are thousands, looked up for every test listed:
    // by hash, without a copy of the text asked for.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
    };
    std::unordered_map<std::u16string, ReasonSpans, TextHash, std::equal_to<>> m_officers;
    ReasonSpans m_noEntries;  // an instrument's without entries, with these settings
};

// The spans of one instrument or officer, made from the days its reasons
// may change on (what QualityIndex keeps).
ReasonSpans InstrumentSpansOf(std::span<const LedgerEntry> current, std::u16string_view instrument,
                              const QualitySettings& settings);
ReasonSpans OperatorSpansOf(std::span<const LedgerEntry> current, std::u16string_view officer);

}  // namespace quillet::ledger
