// texts.h - the portal's texts in English, Polish and German, from the same
// language files as the windows (Lang/English.lang, Polish.lang,
// German.lang, section [String]), read once at start-up: a page never
// touches the disk for a text, and the three languages serve side by side.
//
// Which language a page speaks: a "lang" link (?lang=pl) when given, which
// the portal also keeps in a cookie; else that cookie; else the browser's
// Accept-Language, the first of its languages (by q-value) the portal has;
// else English.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quillet::portal {

enum class Language { English, Polish, German };
inline constexpr std::array<Language, 3> kLanguages = {Language::English, Language::Polish, Language::German};

// "en", "pl", "de": the code of links, the cookie and <html lang>.
std::string_view LanguageCode(Language language);
// The language of a code ("pl", "PL", "pl-PL"); none for any other.
bool LanguageOfCode(std::string_view code, Language& out);
// The language to speak: `link` (a ?lang= value), else `cookie`, else the
// Accept-Language header, else English (see the top of this file).
Language ChooseLanguage(std::string_view link, std::string_view cookie, std::string_view acceptLanguage);

class PortalTexts {
public:
    // Reads every key the portal uses from the three files in `langFolder`;
    // a missing file or key reads "Not found", as in the windows.
    static PortalTexts Load(const std::filesystem::path& langFolder);

    // The text of `key` in `language`, UTF-8; "Not found" for a key the
    // portal does not read.
    const std::string& Get(Language language, std::string_view key) const;
    // The same with "%1", "%2", ... replaced by `args` in order.
    std::string Format(Language language, std::string_view key, std::initializer_list<std::string_view> args) const;
    // A counted text (lang/plural.h): the form of `key` for the count `n` by
    // the language's LANG_PLURALS rule, with its %1, %2, ... filled as Format does.
    std::string Plural(Language language, std::string_view key, std::int64_t n,
                       std::initializer_list<std::string_view> args) const;

private:
    static std::string Fill(const std::string& pattern, std::initializer_list<std::string_view> args);
    std::array<std::map<std::string, std::string, std::less<>>, 3> m_texts;
    std::array<std::u16string, 3> m_pluralRules;  // LANG_PLURALS of each language
};

}  // namespace quillet::portal
