// How a record is searched: folding, the trigram query, quillet_contains.
#include "archive/search.h"

#include "archive/folding.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <sqlite3.h>

#include <algorithm>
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

// A text decoded from UTF-8 and folded for search (folding.h) at once,
// character by character; bytes that are not UTF-8 become U+FFFD. Short
// texts need no allocation.
class FoldedText {
public:
    explicit FoldedText(std::string_view utf8) {
        // A character of n bytes folds to at most 3 units (n >= 2), or to 1
        // (n = 1): never more than twice the bytes.
        const std::size_t need = 2 * utf8.size();
        if (need > m_small.size()) m_large.resize(need);
        char16_t* out = need > m_small.size() ? m_large.data() : m_small.data();
        std::size_t n = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            char32_t c = 0xFFFD;
            std::size_t length = 1;
            if (b < 0x80) {
                c = b;
            } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                c = (static_cast<char32_t>(b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
                length = 2;
            } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
                c = (static_cast<char32_t>(b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
                length = 3;
            } else if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
                c = (static_cast<char32_t>(b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) |
                    ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
                length = 4;
            }
            n += FoldCharacter(c, out + n);
            i += length;
        }
        m_view = std::u16string_view(out, n);
    }
    FoldedText(const FoldedText&) = delete;
    FoldedText& operator=(const FoldedText&) = delete;
    std::u16string_view View() const { return m_view; }

private:
    std::array<char16_t, 256> m_small;
    std::u16string m_large;
    std::u16string_view m_view;
};

// The characters an instrument's text can hold (the frame's bytes widened
// through Windows-1252) whose folding is more than one character, as folded:
// "ss" for ß. The search index folds a character to one character (its own
// simple folding), so where such a folding stands in a text the index holds
// other pieces than the folded text has.
const std::vector<std::u16string>& InstrumentTextExpansions() {
    static const std::vector<std::u16string> expansions = [] {
        std::vector<std::u16string> found;
        for (int byte = 1; byte < 256; ++byte) {
            const char16_t c = WidenCp1252(static_cast<std::uint8_t>(byte));
            const std::u16string folded = FoldForSearch(std::u16string_view(&c, 1));
            if (folded.size() > 1) found.push_back(folded);
        }
        return found;
    }();
    return expansions;
}

// Whether the index surely holds the piece (three characters of a folded
// needle) for every record whose folded text holds it: true unless the piece
// could overlap a folding of several characters, where the record's text
// would have a character the index folds differently.
bool IndexHoldsPiece(const std::vector<std::u16string>& piece) {
    for (const std::u16string& expansion : InstrumentTextExpansions()) {
        const int length = static_cast<int>(expansion.size());  // every one in the first plane
        for (int offset = 1 - length; offset < 3; ++offset) {
            bool agrees = true;
            for (int k = std::max(0, offset); k < std::min(3, offset + length) && agrees; ++k)
                agrees = piece[static_cast<std::size_t>(k)] ==
                         std::u16string_view(&expansion[static_cast<std::size_t>(k - offset)], 1);
            if (agrees) return false;
        }
    }
    return true;
}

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
        if (2 * value.size() < needle->size()) continue;  // a byte folds to two units at most
        if (FoldedText(value).View().find(*needle) != std::u16string_view::npos) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

}  // namespace

// The index only narrows the candidates (it knows no order of the pieces);
// quillet_contains decides. Pieces the index may not hold for a matching
// record are left out of the query.
std::string TrigramQuery(std::u16string_view needle) {
    std::vector<std::u16string> characters;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        std::size_t n = 1;
        if (needle[i] >= 0xD800 && needle[i] <= 0xDBFF && i + 1 < needle.size() && needle[i + 1] >= 0xDC00 &&
            needle[i + 1] <= 0xDFFF)
            n = 2;
        characters.emplace_back(needle.substr(i, n));
        i += n - 1;
    }
    std::string query;
    for (std::size_t i = 0; i + 3 <= characters.size(); ++i) {
        const std::vector<std::u16string> piece(characters.begin() + static_cast<std::ptrdiff_t>(i),
                                                characters.begin() + static_cast<std::ptrdiff_t>(i + 3));
        if (!IndexHoldsPiece(piece)) continue;
        std::string quoted = "\"";
        for (char c : ToUtf8(piece[0] + piece[1] + piece[2])) {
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
