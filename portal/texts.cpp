// The portal's texts, read once (texts.h).
#include "portal/texts.h"

#include "lang/language.h"
#include "lang/plural.h"
#include "lang/profile.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillet::portal {
namespace {

// Every key a page looks up: the windows' own where they say the same, the
// portal's (PORTAL_) for what only the portal says.
constexpr std::string_view kKeys[] = {
    "MODE_REFUSAL", "GD_NO", "GD_DEVICEID", "GD_RECORDID", "GD_DATE", "GD_TIME", "GD_TESTMODE", "GD_ALC", "GD_POSTION", "GD_PLATE",
    "GD_LISENCE", "GD_POLICEID", "GD_DEPARMENT", "GD_NAME", "GD_ADDRESS", "GD_ACTIVE", "GD_PASSIVE",
    "AW_INSTRUMENT", "AW_ALL_INSTRUMENTS", "AW_FROM", "AW_TO", "AW_MODE", "AW_ALL_MODES", "AW_SEARCH",
    "AW_SEARCH_HINT", "AW_COL_ARCHIVED", "AW_COL_DIGEST", "AW_COL_CALIBRATION", "AW_STATUS",
    "AW_NOT_A_DAY", "AW_DATES_REVERSED",
    "LD_COL_RECORDS", "LD_COL_LOWEST", "LD_COL_HIGHEST", "LD_COL_MISSING", "LD_COL_FIRST_TEST", "LD_COL_LAST_TEST",
    "LD_COL_LAST_DOWNLOAD", "LD_COL_CALIBRATION", "LD_COL_CUSTODY", "LD_COL_NUMBER", "LD_COL_KIND", "LD_COL_WHAT",
    "LD_COL_UNTIL", "LD_COL_PARTY", "LD_COL_ENTERED", "LD_COL_BY", "LD_COL_STATE", "LD_KIND_CALIBRATION",
    "LD_KIND_CHECK", "LD_KIND_CUSTODY", "LD_CHECK_ACCURACY", "LD_CHECK_SERVICE", "LD_CHECK_REPAIR", "LD_CHECK_OUT",
    "LD_CHECK_BACK", "LD_STATUS_VALID", "LD_STATUS_DUE", "LD_STATUS_EXPIRED", "LD_STATUS_OUT", "LD_STATUS_UNKNOWN",
    "LD_CORRECTS", "LD_SUPERSEDED_BY", "LD_DATE", "LD_RESULT", "LD_REFERENCE", "LD_NOTES",
    "ST_PER_DAY", "ST_PER_MONTH", "ST_INSTRUMENTS", "ST_OFFICERS", "ST_HOURS", "ST_PERIOD", "ST_TESTS",
    "ST_REFUSALS", "ST_OTHER_TESTS", "ST_NOT_COVERED", "ST_NO_DATE", "ST_ALL", "ST_CHART", "ST_TABLE",
    "PORTAL_TITLE", "PORTAL_SIGN_IN", "PORTAL_LOGIN", "PORTAL_PASSWORD", "PORTAL_SIGN_OUT", "PORTAL_SIGNED_IN_AS",
    "PORTAL_BAD_SIGN_IN", "PORTAL_LIMITED", "PORTAL_FULL", "PORTAL_UNREACHABLE", "PORTAL_INSTRUMENTS",
    "PORTAL_TESTS", "PORTAL_GLANCE", "PORTAL_STATISTICS", "PORTAL_ACCESS_LOG", "PORTAL_ROLE_ANALYST",
    "PORTAL_ROLE_STATION", "PORTAL_ROLE_DISCOVERY", "PORTAL_LANGUAGE", "PORTAL_NOT_READABLE", "PORTAL_NOT_FOUND",
    "PORTAL_BAD_REQUEST", "PORTAL_EXPIRED", "PORTAL_FORBIDDEN", "PORTAL_SHOW", "PORTAL_PREVIOUS", "PORTAL_NEXT",
    "PORTAL_PAGE", "PORTAL_SORT", "PORTAL_DESCENDING", "PORTAL_REDACTED", "PORTAL_UNREDACTED", "PORTAL_TEST",
    "PORTAL_FRAME_SHA", "PORTAL_ARCHIVED_BY", "PORTAL_STATION", "PORTAL_LOCAL_ID", "PORTAL_PUSHED",
    "PORTAL_CHAIN", "PORTAL_ARCHIVE_ID", "PORTAL_CHECKPOINT", "PORTAL_NO_CHECKPOINT", "PORTAL_COVERED_BY",
    "PORTAL_NOT_YET_COVERED", "PORTAL_LEDGER", "PORTAL_GAPS", "PORTAL_NO_GAPS", "PORTAL_MONTH", "PORTAL_BEFORE",
    "PORTAL_CHANGE", "PORTAL_DUE_OR_EXPIRED", "PORTAL_BY", "PORTAL_WHEN", "PORTAL_WHO", "PORTAL_ADDRESS",
    "PORTAL_WHAT", "PORTAL_OUTCOME", "PORTAL_OLDER", "PORTAL_SKIP", "PORTAL_MAIN_NAV", "PORTAL_HOUR",
    "PORTAL_NONE", "PORTAL_PACKAGE", "PORTAL_PACKAGE_HINT", "PORTAL_REPORT",
};

}  // namespace

std::string_view LanguageCode(Language language) {
    switch (language) {
        case Language::Polish: return "pl";
        case Language::German: return "de";
        case Language::English: break;
    }
    return "en";
}

// Compares only the part before the first hyphen, in lower case, so "PL-pl" matches "pl". `out` is
// written only on a match, and ChooseLanguage relies on that to try one source after another.
bool LanguageOfCode(std::string_view code, Language& out) {
    std::string primary;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    for (const char c : code.substr(0, code.find('-'))) primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Language language : kLanguages)
        if (primary == LanguageCode(language)) {
            out = language;
            return true;
        }
    return false;
}

Language ChooseLanguage(std::string_view link, std::string_view cookie, std::string_view acceptLanguage) {
    Language language = Language::English;
    // The || stops at the first code that is known; an empty or unknown link falls through to the
    // cookie, and an unknown cookie to the header.
    if (LanguageOfCode(link, language) || LanguageOfCode(cookie, language)) return language;
    // "pl-PL,pl;q=0.9,en;q=0.8": the highest q-value the portal speaks; ties
    // go to the earlier.
    double best = 0;
    bool found = false;
    while (!acceptLanguage.empty()) {
        const std::size_t comma = acceptLanguage.find(',');
        std::string_view item = acceptLanguage.substr(0, comma);
        // The rest after the comma is what remains to be read; after the last item it becomes
        // empty, which ends the loop.
        acceptLanguage = comma == std::string_view::npos ? std::string_view() : acceptLanguage.substr(comma + 1);
        // An item without a q-value has full weight, as HTTP defines it.
        double q = 1;
        if (const std::size_t semi = item.find(';'); semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            item = item.substr(0, semi);
            while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
            if (params.substr(0, 2) == "q=") {
                try {
                    q = std::stod(std::string(params.substr(2)));
                } catch (...) {
                    // std::stod throws on text that is no number or is out of range. The header
                    // comes from the client, so such an item is passed over instead of failing the
                    // request.
                    q = 0;
                }
            }
        }
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        Language candidate;
        // `best` moves only for a language the portal has. In "fr,pl;q=0.9,en;q=0.8" the unknown
        // fr leaves it at 0, pl raises it to 0.9 and en cannot beat that. The strict comparison
        // keeps the earlier item on a tie and excludes q=0, which means "not acceptable".
        if (q > best && LanguageOfCode(item, candidate)) {
            best = q;
            language = candidate;
            found = true;
        }
    }
    return found ? language : Language::English;
}

// Fills a table per language that no other method changes, so later lookups are plain reads. A key
// missing from kKeys is not loaded, and Get then answers with the not-found text even if the
// language file has it; a new key must be added there too.
PortalTexts PortalTexts::Load(const std::filesystem::path& langFolder) {
    PortalTexts texts;
    // Must stay in the order of the Language enumerators: Get and Plural use the enumerator's
    // value as the index into the tables filled here.
    constexpr std::u16string_view kFiles[] = {u"English.lang", u"Polish.lang", u"German.lang"};
    for (std::size_t l = 0; l < kLanguages.size(); ++l) {
        const std::filesystem::path file = langFolder / std::filesystem::path(kFiles[l]);
        for (const std::string_view key : kKeys) {
            std::u16string text = ReadProfileString(u"String", FromUtf8(key), kNotFound, kTextCapacity, file);
            // "\n" in a text starts a new line, as in the windows.
            for (std::size_t at; (at = text.find(u"\\n")) != std::u16string::npos;) text.replace(at, 2, u"\n");
            texts.m_texts[l].emplace(std::string(key), ToUtf8(text));
        }
        // Kept apart from the texts because it is a rule for Plural and not something a page
        // shows; it is empty when the file names none.
        texts.m_pluralRules[l] = ReadProfileString(u"String", u"LANG_PLURALS", u"", kTextCapacity, file);
    }
    return texts;
}

// The reference stays valid as long as this object lives, or for the whole program in the
// not-found case, which is why that text is static.
const std::string& PortalTexts::Get(Language language, std::string_view key) const {
    static const std::string notFound = ToUtf8(kNotFound);
    const auto& table = m_texts[static_cast<std::size_t>(language)];
    const auto it = table.find(key);
    return it == table.end() ? notFound : it->second;
}

std::string PortalTexts::Format(Language language, std::string_view key,
                                std::initializer_list<std::string_view> args) const {
    return Fill(Get(language, key), args);
}

// Chooses the form from the unfilled text and only then puts in the arguments, so nothing in an
// argument can affect the choice. `n` selects the form but is not inserted: a caller that wants
// the number shown passes it in `args` as well.
std::string PortalTexts::Plural(Language language, std::string_view key, std::int64_t n,
                                std::initializer_list<std::string_view> args) const {
    const std::size_t l = static_cast<std::size_t>(language);
    const std::u16string form =
        PluralFormOf(FromUtf8(Get(language, key)), PluralRuleNamed(m_pluralRules[l]), n);
    return Fill(ToUtf8(form), args);
}

// Goes through the pattern once and never rescans what it inserted, so an argument that itself
// contains "%1" appears as it is. Working on bytes is fine, since no byte of a multi-byte UTF-8
// character equals '%' or a digit.
std::string PortalTexts::Fill(const std::string& pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Exactly one digit is read, so "%10" is the first argument followed by "0".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A placeholder without an argument stays in the text: with two arguments, "%2: %1 %3"
            // swaps the first two and keeps "%3".
            if (n < args.size()) {
                out += *(args.begin() + n);
                // Skips the digit; the loop's own ++i then moves past it.
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace quillet::portal
