// plural.h - the form of a counted text that fits its count.
//
// "1 records disclosed" reads as a typo, and Polish has three forms where
// English has two ("1 pomiar", "3 pomiary", "5 pomiarów"). A text that
// names a count may therefore hold one form per plural category of its
// language, separated by "|", in the order the language's rule lists them:
//
//     DC_DONE=%1 record disclosed in %2.|%1 records disclosed in %2.
//
// The rule is the language file's LANG_PLURALS key ("one-other", the
// default, for English and German: one for 1, other for every other count;
// "one-few-many" for Polish: one for 1, few for 2-4, 22-24, ... but not
// 12-14, many for the rest). A text with fewer forms than its rule has uses
// its last form for the categories it lacks, so a text without "|" is one
// form for every count. Only the texts a program looks up as counted are
// split (LookupPlural, language.h); elsewhere "|" is a character like any other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

enum class PluralRule {
    OneOther,    // 1 | everything else
    OneFewMany,  // 1 | n%10 in 2..4 and n%100 not in 12..14 | everything else
};

// The rule a LANG_PLURALS value names (in any case, blanks around it
// ignored); OneOther for an empty or unknown name.
PluralRule PluralRuleNamed(std::u16string_view name);

// The form's place in the rule's order for the count `n` (negative counts
// as their magnitude).
std::size_t PluralFormIndex(PluralRule rule, std::int64_t n);

// The form of `text` for `n` under `rule`: its forms split at "|", the one
// at PluralFormIndex, or the last one when it has fewer.
std::u16string PluralFormOf(std::u16string_view text, PluralRule rule, std::int64_t n);

}  // namespace quillet
