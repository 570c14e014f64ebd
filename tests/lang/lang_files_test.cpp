// The shipped language files: every text the program looks up is there, in
// every language, and reads as a person would want it.
//
// The keys come from two places, neither a list kept by hand: English.lang
// itself (every key it has must be in Polish and German too), and the
// program's sources (every key-shaped text literal, and every text handed to
// one of the lookups, must be in all three), plus the main window's captions,
// which relabelling composes from the window's template.
#include "app/main_window/main_dialog_template.h"
#include "lang/language.h"
#include "lang/plural.h"
#include "lang/profile.h"
#include "ledger/quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillet {
namespace {

const std::filesystem::path kLang = QUILLET_SOURCE_LANG;
const std::filesystem::path kSource = kLang.parent_path();
const char* const kLanguages[] = {"English.lang", "Polish.lang", "German.lang"};

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The keys of a file's [String] section, read line by line: "key=value",
// comments and other sections skipped.
std::set<std::string> KeysOf(const std::filesystem::path& file) {
    std::set<std::string> keys;
    std::istringstream lines(ReadAll(file));
    bool inStrings = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            inStrings = line == "[String]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inStrings && equals != std::string::npos) keys.insert(line.substr(0, equals));
    }
    return keys;
}

// Every key the program's sources look up: key-shaped literals (u"AW_TITLE")
// and whatever literal goes to a lookup (Text(u"DETAILS")), in every source
// file of the program's folders, wherever in them it sits.
std::set<std::string> KeysInTheSources() {
    const std::regex keyShaped(R"re(u"([A-Z][A-Z0-9]*(?:_[A-Za-z0-9]+)+)")re");
    const std::regex lookedUp(
        R"re(\b(?:T|Text|UiText|UiPlural|TitleText|LookupText|LookupPlural|lookup)\(u"([A-Za-z][A-Za-z0-9_]*)"[,)])re");
    std::set<std::string> keys;
    for (const char* folder : {"app", "cli", "device", "lang", "export", "print", "archive", "central", "settings"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = ReadAll(entry.path());
            for (const std::regex* pattern : {&keyShaped, &lookedUp})
                for (std::sregex_iterator m(text.begin(), text.end(), *pattern), end; m != end; ++m)
                    keys.insert((*m)[1]);
        }
    }
    // The main window's caption and its buttons' texts, as relabelling asks for them.
    const std::string dialog = "IDD" + std::to_string(kMainDialogTemplate) + "_";
    keys.insert(dialog + "Title");
    for (const ControlTemplate& c : kMainDialogControls)
        if (c.kind == ControlKind::PushButton) keys.insert(dialog + std::to_string(c.id));
    return keys;
}

std::u16string Text(const char* file, const std::string& key, const char16_t* fallback = u"<missing>") {
    return ReadProfileString(u"String", FromUtf8(key), fallback, kTextCapacity, kLang / file);
}

// A text's plural forms (plural.h), or the text whole when it has none.
std::vector<std::u16string> FormsOf(const std::u16string& text) {
    std::vector<std::u16string> forms;
    for (std::size_t start = 0;;) {
        const std::size_t bar = text.find(u'|', start);
        forms.push_back(text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos) return forms;
        start = bar + 1;
    }
}

// "%1", "%2", ... of a text, in order.
std::vector<std::string> Placeholders(const std::u16string& text) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') found.push_back(ToUtf8(text.substr(i, 2)));
    std::sort(found.begin(), found.end());
    return found;
}

TEST(LanguageFiles, EveryKeyOfEnglishAndOfTheProgramIsTranslated) {
    const std::set<std::string> english = KeysOf(kLang / "English.lang");
    ASSERT_GE(english.size(), 90u) << "English.lang lost its keys";
    const std::set<std::string> used = KeysInTheSources();
    ASSERT_GE(used.size(), 80u) << "the sources' keys were not found";
    EXPECT_TRUE(used.count("DETAILS") && used.count("PORT_BUSY_BY") && used.count("AW_FOOTER") &&
                used.count("GD_ACTIVE") && used.count("IDD102_1010"));

    std::set<std::string> keys = english;
    keys.insert(used.begin(), used.end());
    for (const char* file : kLanguages) {
        for (const std::string& key : keys) {
            const std::u16string text = Text(file, key);
            EXPECT_NE(text, u"<missing>") << file << " " << key;
            EXPECT_FALSE(text.empty()) << file << " " << key;
            // A counted text's forms each say what its English first form says.
            const std::vector<std::string> english = Placeholders(FormsOf(Text("English.lang", key)).front());
            for (const std::u16string& form : FormsOf(text))
                EXPECT_EQ(Placeholders(form), english) << file << " " << key;
        }
    }
}

// The texts a program looks up by count, and the rule each file names: a
// counted text has a form for every category of its file's rule (a
// language whose word does not change, as German "neu", may give one), and
// no text the program looks up whole carries forms it would show as bars.
TEST(LanguageFiles, CountedTextsHaveAFormForEachPluralCategory) {
    std::set<std::string> counted;
    const std::regex byCount(R"re(\b(?:UiPlural|LookupPlural)\((?:[^;]*?\? )?u"([A-Z][A-Z0-9_]*)"(?: : u"([A-Z][A-Z0-9_]*)")?)re");
    for (const char* folder : {"app", "cli", "lang"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const std::string text = ReadAll(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), byCount), end; m != end; ++m)
                for (int g : {1, 2})
                    if ((*m)[g].matched) counted.insert((*m)[g]);
        }
    }
    // ui_text.h's own example names one; the rest are the windows' own.
    for (const char* key : {"AW_EXPORTED", "DC_DONE", "AW_STATUS", "AR_BUSY", "AR_FAILING", "AR_SAID_GAPS"})
        EXPECT_TRUE(counted.count(key)) << key << " is not looked up by count";
    const struct {
        const char* file;
        std::size_t forms;
    } rules[] = {{"English.lang", 2}, {"Polish.lang", 3}, {"German.lang", 2}};
    for (const auto& r : rules) {
        const PluralRule rule = PluralRuleNamed(Text(r.file, "LANG_PLURALS", u""));
        EXPECT_EQ(PluralFormIndex(rule, 5) + 1, r.forms) << r.file << " names the wrong rule";
        for (const std::string& key : KeysOf(kLang / "English.lang")) {
            const std::size_t forms = FormsOf(Text(r.file, key)).size();
            if (counted.count(key))
                EXPECT_TRUE(forms == r.forms || forms == 1) << r.file << " " << key << ": " << forms << " forms";
            else
                EXPECT_EQ(forms, 1u) << r.file << " " << key << " has forms but is looked up whole";
        }
    }
}

// A QA status is a list of reasons joined in one cell, each named by a key
// of ledger/quality.h (not a literal the scan above finds): every reason and
// "ok" has a text in every language, no two alike, and none holds the "; "
// that separates them.
TEST(LanguageFiles, EveryQaReasonHasItsOwnTextInEveryLanguage) {
    ASSERT_EQ(ledger::QaReasonNames().size(), std::size_t{ledger::kQaReasonCount});
    for (const char* file : kLanguages) {
        const ledger::QaTexts texts =
            ledger::LookUpQaTexts([&](std::u16string_view key) { return Text(file, ToUtf8(std::u16string(key))); });
        std::set<std::u16string> seen{texts.ok};
        EXPECT_NE(texts.ok, u"<missing>") << file;
        for (std::size_t r = 0; r < texts.reasons.size(); ++r) {
            const std::u16string& text = texts.reasons[r];
            EXPECT_NE(text, u"<missing>") << file << " " << ledger::QaReasonNames()[r].key;
            EXPECT_EQ(text.find(u"; "), std::u16string::npos) << file << " " << ledger::QaReasonNames()[r].key;
            EXPECT_TRUE(seen.insert(text).second) << file << " " << ledger::QaReasonNames()[r].key << " twice";
        }
        // And a status of two reasons reads as both, in order.
        EXPECT_EQ(ledger::QaStatusText(ledger::QaBit(ledger::QaReason::NoCalibration) |
                                           ledger::QaBit(ledger::QaReason::OperatorSuspended),
                                       texts),
                  texts.reasons[std::size_t(ledger::QaReason::NoCalibration)] + u"; " +
                      texts.reasons[std::size_t(ledger::QaReason::OperatorSuspended)])
            << file;
        EXPECT_EQ(ledger::QaStatusText(ledger::kQaOk, texts), texts.ok) << file;
    }
}

TEST(LanguageFiles, TranslationsDiffer) {
    // A text copied untranslated into another language is a slip, except for
    // these: the same in both languages, or no words at all.
    const std::set<std::pair<std::string, std::string>> alike = {
        {"German.lang", "GD_NAME"},      {"German.lang", "DETAILS"},
        {"German.lang", "PORT_LINE"},    {"Polish.lang", "PORT_LINE"},
        {"German.lang", "AW_COL_DIGEST"}, {"Polish.lang", "AW_COL_DIGEST"},
        {"German.lang", "AW_FILTER_CSV"}, {"Polish.lang", "AW_FILTER_CSV"},
        {"German.lang", "ST_TESTS"},  // "Tests" is German too
        {"Polish.lang", "LD_KIND_OPERATOR"},  // "Operator" is Polish too
        {"Polish.lang", "LD_DETAIL"},    {"German.lang", "LD_DETAIL"},  // "%1: %2"
        {"German.lang", "LD_ENTRY_SCAN"},  // "Scan" is German too
        {"German.lang", "LD_FIRMWARE"},    {"Polish.lang", "LD_MODEL"}, {"German.lang", "LD_NAME"},
        {"German.lang", "LANG_PLURALS"},  // the rule of English
        {"German.lang", "AR_SAID"},       {"Polish.lang", "AR_SAID"},  // punctuation alone
        {"German.lang", "AR_SAID_WITH_GAPS"}, {"Polish.lang", "AR_SAID_WITH_GAPS"},
        {"German.lang", "ST_REPORT_FILTER"},  // and so is "Filter"
    };
    const std::set<std::string> keys = KeysOf(kLang / "English.lang");
    ASSERT_GE(keys.size(), 90u);
    for (const std::string& key : keys) {
        const std::u16string en = Text("English.lang", key, u"");
        for (const char* file : {"Polish.lang", "German.lang"}) {
            EXPECT_TRUE(Text(file, key, u"") != en || alike.count({file, key})) << file << " " << key;
        }
    }
}

TEST(LanguageFiles, ConnectedTextEndsWithABlankBeforeTheIdentifier) {
    for (const char* file : kLanguages) {
        const auto text = ReadProfileString(u"String", u"TIP_CON_OK", u"", kTextCapacity, kLang / file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), u' ') << file;
    }
}

TEST(LanguageFiles, SettingNamesEnglish) {
    EXPECT_EQ(ReadProfileString(u"Setting", u"Language", u"", kFileNameCapacity, kLang / "Setting.lang"),
              u"English.lang");
}

}  // namespace
}  // namespace quillet
