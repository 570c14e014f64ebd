// The plural forms of a counted text: the category of a count under each
// rule, the form a text gives for it, and the lookup through the language
// file in force.
#include "lang/language.h"
#include "lang/plural.h"
#include "tests/support/temp_folder.h"
#include "tests/support/user_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillet {
namespace {

TEST(PluralRules, EachCountFallsInItsCategory) {
    const struct {
        std::int64_t n;
        std::size_t oneOther, oneFewMany;
    } counts[] = {
        {0, 1, 2},   {1, 0, 0},   {2, 1, 1},   {4, 1, 1},   {5, 1, 2},   {11, 1, 2},  {12, 1, 2},
        {14, 1, 2},  {21, 1, 2},  {22, 1, 1},  {24, 1, 1},  {25, 1, 2},  {101, 1, 2}, {102, 1, 1},
        {111, 1, 2}, {112, 1, 2}, {114, 1, 2}, {122, 1, 1}, {1000, 1, 2}, {-1, 0, 0}, {-3, 1, 1},
        {std::numeric_limits<std::int64_t>::min(), 1, 2},  // ...808: the magnitude without overflow
        {std::numeric_limits<std::int64_t>::max(), 1, 2},  // ...807
    };
    for (const auto& c : counts) {
        EXPECT_EQ(PluralFormIndex(PluralRule::OneOther, c.n), c.oneOther) << c.n;
        EXPECT_EQ(PluralFormIndex(PluralRule::OneFewMany, c.n), c.oneFewMany) << c.n;
    }
}

TEST(PluralRules, RulesAreNamedInAnyCaseAndAnUnknownNameCountsAsOneOther) {
    EXPECT_EQ(PluralRuleNamed(u"one-few-many"), PluralRule::OneFewMany);
    EXPECT_EQ(PluralRuleNamed(u"  One-Few-MANY\t"), PluralRule::OneFewMany);
    EXPECT_EQ(PluralRuleNamed(u"one-other"), PluralRule::OneOther);
    EXPECT_EQ(PluralRuleNamed(u""), PluralRule::OneOther);
    EXPECT_EQ(PluralRuleNamed(u"one-two-few-many-other"), PluralRule::OneOther);
}

TEST(PluralRules, TheFormOfTheCountIsChosenAndAMissingOneFallsBackToTheLast) {
    const std::u16string_view polish = u"%1 pomiar|%1 pomiary|%1 pomiarów";
    EXPECT_EQ(PluralFormOf(polish, PluralRule::OneFewMany, 1), u"%1 pomiar");
    EXPECT_EQ(PluralFormOf(polish, PluralRule::OneFewMany, 3), u"%1 pomiary");
    EXPECT_EQ(PluralFormOf(polish, PluralRule::OneFewMany, 13), u"%1 pomiarów");
    // Two forms under a three-form rule: "many" takes the last.
    EXPECT_EQ(PluralFormOf(u"a|b", PluralRule::OneFewMany, 5), u"b");
    EXPECT_EQ(PluralFormOf(u"a|b", PluralRule::OneFewMany, 3), u"b");
    // One form is every form; empty forms stay empty rather than borrowing.
    EXPECT_EQ(PluralFormOf(u"%1 neu", PluralRule::OneOther, 1), u"%1 neu");
    EXPECT_EQ(PluralFormOf(u"%1 neu", PluralRule::OneFewMany, 7), u"%1 neu");
    EXPECT_EQ(PluralFormOf(u"|many", PluralRule::OneOther, 1), u"");
    EXPECT_EQ(PluralFormOf(u"", PluralRule::OneOther, 2), u"");
}

class PluralLookupTest : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolderOverride(dir_.path()); }
    void TearDown() override { SetProgramFolderOverride({}); }
    void Use(const std::string& name, const std::string& text) {
        testing::WriteWholeFile(dir_.path() / "Lang" / name, text);
        testing::WriteWholeFile(dir_.path() / "Lang" / "Setting.lang", "[Setting]\nLanguage=" + name + "\n");
        InitLanguagePaths();
    }
    testing::TempFolder dir_;
    testing::UserConfigAt user_{dir_.path() / "config"};
};

TEST_F(PluralLookupTest, TheLanguageFileNamesItsRule) {
    Use("Polish.lang", "[String]\nLANG_PLURALS=one-few-many\nN=%1 wynik|%1 wyniki|%1 wyników\\nkoniec\n");
    EXPECT_EQ(LookupPlural(u"N", 1), u"%1 wynik");
    EXPECT_EQ(LookupPlural(u"N", 24), u"%1 wyniki");
    EXPECT_EQ(LookupPlural(u"N", 25), u"%1 wyników\nkoniec");  // line breaks expanded as by LookupText
    EXPECT_EQ(LookupPlural(u"Nope", 2), u"Not found");

    // Without LANG_PLURALS the same text is read by the one-other rule.
    Use("Other.lang", "[String]\nN=%1 wynik|%1 wyniki|%1 wyników\n");
    EXPECT_EQ(LookupPlural(u"N", 1), u"%1 wynik");
    EXPECT_EQ(LookupPlural(u"N", 24), u"%1 wyniki");
    EXPECT_EQ(LookupPlural(u"N", 25), u"%1 wyniki");
    // A text looked up whole keeps its bars.
    EXPECT_EQ(LookupText(u"N"), u"%1 wynik|%1 wyniki|%1 wyników");
}

TEST_F(PluralLookupTest, ListingsNameARefusalInTheLanguageWhereTheDecoderKeepsResufe) {
    Use("German.lang", "[String]\nGD_ACTIVE=Aktiv\nGD_PASSIVE=Passiv\nMODE_REFUSAL=Verweigerung\n");
    EXPECT_EQ(LookupListingModeTexts(), (TestModeTexts{u"Aktiv", u"Passiv", u"Verweigerung"}));
    EXPECT_EQ(LookupTestModeTexts(), (TestModeTexts{u"Aktiv", u"Passiv", u"Resufe"}));
}

}  // namespace
}  // namespace quillet
