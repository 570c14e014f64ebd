/*
 * Chooses one "|"-separated form of a text in two steps: a rule name becomes a PluralRule, and the
 * rule and the count become an index into the forms. It keeps no state, and unknown names and
 * missing forms have fallbacks, so no input is reported as an error.
 */
#include "lang/plural.h"

#include <array>
#include <vector>

namespace quillet {
namespace {

// Folds ASCII letters only, which is enough for the names in kRules.
std::u16string Lowered(std::u16string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    std::u16string out(text.substr(begin, end - begin));
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

struct NamedRule {
    std::u16string_view name;
    PluralRule rule;
};
// Names must be in lower case here, as they are compared exactly with the lowered input.
constexpr std::array<NamedRule, 2> kRules = {{
    {u"one-other", PluralRule::OneOther},
    {u"one-few-many", PluralRule::OneFewMany},
}};

}  // namespace

PluralRule PluralRuleNamed(std::u16string_view name) {
    const std::u16string wanted = Lowered(name);
    for (const NamedRule& r : kRules)
        if (r.name == wanted) return r.rule;
    return PluralRule::OneOther;
}

std::size_t PluralFormIndex(PluralRule rule, std::int64_t n) {
    // The magnitude, without overflowing at the most negative count.
    const std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // Tests the whole count, not its last digit, so 21 is not "one".
    if (m == 1) return 0;
    if (rule == PluralRule::OneOther) return 1;
    const std::uint64_t last = m % 10, lastTwo = m % 100;
    // 22 gives 1; 12 and 112 give 2, as their last two digits are 12; 5 and 21 give 2 by their
    // last digit.
    return last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14) ? 1 : 2;
}

std::u16string PluralFormOf(std::u16string_view text, PluralRule rule, std::int64_t n) {
    std::vector<std::u16string_view> forms;
    for (std::size_t start = 0;;) {
        const std::size_t bar = text.find(u'|', start);
        // Stored before the end test, so even an empty text has one form and the size() - 1 below
        // cannot wrap.
        forms.push_back(text.substr(start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start));
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    const std::size_t at = PluralFormIndex(rule, n);
    // Two forms under OneFewMany with a count of 5: the index 2 is past the end, so form 1 is
    // used.
    return std::u16string(forms[at < forms.size() ? at : forms.size() - 1]);
}

}  // namespace quillet
