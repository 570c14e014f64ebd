// How a record is searched: folding, the trigram query, quillet_contains.
#include "archive/search.h"

#include "lang/text_codec.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>

namespace quillet::archive {
namespace {

namespace sql {
// A search term's parts (see SearchTerm). Each ? is a text: the trigram
// query, or the folded needle.
constexpr const char* kContainsOwn = "quillet_contains(?, r.record_number, r.license, r.officer)";
constexpr const char* kTrigramCandidates = "r.id IN (SELECT rowid FROM record_search WHERE record_search MATCH ?)";
constexpr const char* kContainsIdentifier =
    "r.instrument_id IN (SELECT id FROM instrument WHERE quillet_contains(?, identifier))";
constexpr const char* kContainsDetails =
    "r.id IN (SELECT record_id FROM subject_details WHERE quillet_contains(?, name, plate))";
}  // namespace sql

// Case folding for search: ASCII and Latin-1 letters, and the letters
// Windows-1252 adds (the instrument's texts are widened through it).
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    switch (c) {
        case 0x0160: return 0x0161;
        case 0x0152: return 0x0153;
        case 0x017D: return 0x017E;
        case 0x0178: return 0x00FF;
        default: return c;
    }
}

// A text folded for search into `out`, code point by code point (UTF-8 in;
// what Fold does not know stays as it is). Short texts need no allocation.
class FoldedText {
public:
    explicit FoldedText(std::string_view utf8) {
        const std::size_t need = utf8.size();  // never more UTF-16 units than bytes
        if (need > m_small.size()) m_large.resize(need);
        char16_t* out = need > m_small.size() ? m_large.data() : m_small.data();
        std::size_t n = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            if (b < 0x80) {
                out[n++] = Fold(b);
                ++i;
            } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                out[n++] = Fold(static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
                i += 2;
            } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
                out[n++] = Fold(static_cast<char16_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                                      (utf8[i + 2] & 0x3F)));
                i += 3;
            } else if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
                const char32_t c = (static_cast<char32_t>(b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) |
                                   ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
                out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                i += 4;
            } else {
                out[n++] = 0xFFFD;  // not UTF-8
                ++i;
            }
        }
        m_view = std::u16string_view(out, n);
    }
    FoldedText(const FoldedText&) = delete;
    FoldedText& operator=(const FoldedText&) = delete;
    std::u16string_view View() const { return m_view; }

private:
    std::array<char16_t, 128> m_small;
    std::u16string m_large;
    std::u16string_view m_view;
};

// SQL function quillet_contains(needle, value...): 1 when any value contains
// the (already folded) needle, case-blind. An integer value is a record
// number and is read as the list shows it ("%06d"). Called for every row a
// search looks at, so it allocates nothing for short texts.
void ContainsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The needle is the same for every row: decoded once per statement.
    auto* needle = static_cast<std::u16string*>(sqlite3_get_auxdata(ctx, 0));
    if (!needle) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        auto* made = new std::u16string(FromUtf8(text ? text : ""));
        sqlite3_set_auxdata(ctx, 0, made, [](void* p) { delete static_cast<std::u16string*>(p); });
        needle = static_cast<std::u16string*>(sqlite3_get_auxdata(ctx, 0));
        if (!needle) {  // SQLite could not keep it; it has freed it already
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    for (int a = 1; a < argc; ++a) {
        std::string_view value;
        char digits[32];
        switch (sqlite3_value_type(argv[a])) {
            case SQLITE_NULL: continue;
            case SQLITE_INTEGER: {
                const int n = std::snprintf(digits, sizeof digits, "%06lld",
                                            static_cast<long long>(sqlite3_value_int64(argv[a])));
                value = std::string_view(digits, static_cast<std::size_t>(n));
                break;
            }
            default: {
                const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[a]));
                if (!t) continue;
                value = std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(argv[a])));
            }
        }
        if (value.size() < needle->size()) continue;  // a UTF-16 unit takes at least one byte
        if (FoldedText(value).View().find(*needle) != std::u16string_view::npos) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

}  // namespace

std::u16string FoldForSearch(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = Fold(c);
    return out;
}

const SearchFolding& SearchFoldingTable() {
    static const SearchFolding table = [] {
        SearchFolding t;
        for (char32_t c = 1; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character alone
            const auto unit = static_cast<char16_t>(c);
            const char16_t folded = Fold(unit);
            if (folded == unit) continue;
            t.from += ToUtf8(std::u16string_view(&unit, 1));
            t.to += ToUtf8(std::u16string_view(&folded, 1));
        }
        return t;
    }();
    return table;
}

// The index only narrows the candidates (it knows no order of the pieces);
// quillet_contains decides.
std::string TrigramQuery(std::u16string_view needle) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        std::size_t n = 1;
        if (needle[i] >= 0xD800 && needle[i] <= 0xDBFF && i + 1 < needle.size() && needle[i + 1] >= 0xDC00 &&
            needle[i + 1] <= 0xDFFF)
            n = 2;
        characters.push_back(ToUtf8(needle.substr(i, n)));
        i += n - 1;
    }
    std::string query;
    for (std::size_t i = 0; i + 3 <= characters.size(); ++i) {
        std::string piece = characters[i] + characters[i + 1] + characters[i + 2];
        std::string quoted = "\"";
        for (char c : piece) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
        query += (query.empty() ? "" : " ") + quoted;
    }
    return query;
}

SearchClause SearchTerm(std::u16string_view needle, int schemaVersion) {
    SearchClause clause;
    const std::string folded = ToUtf8(needle);
    // The record's own texts: from version 3 only among the candidates the
    // trigram index names.
    std::string own = sql::kContainsOwn;
    const std::string trigrams = schemaVersion >= 3 ? TrigramQuery(needle) : std::string();
    if (!trigrams.empty()) {
        own = "(" + std::string(sql::kTrigramCandidates) + " AND " + own + ")";
        clause.values.push_back(trigrams);
    }
    clause.values.push_back(folded);
    clause.sql = "(" + own + " OR " + sql::kContainsIdentifier;
    clause.values.push_back(folded);
    if (schemaVersion >= 2) {
        clause.sql += std::string(" OR ") + sql::kContainsDetails;
        clause.values.push_back(folded);
    }
    clause.sql += ")";
    return clause;
}

void AddSearchFunctions(sqlite3* db) {
    sqlite3_create_function(db, "quillet_contains", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            ContainsFunction, nullptr, nullptr);
}

}  // namespace quillet::archive
