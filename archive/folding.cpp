// Full Unicode case folding from the compiled-in table.
#include "archive/folding.h"

#include "lang/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace quillet::archive {
namespace {

struct FoldRow {
    std::uint32_t from;
    std::uint32_t to[3];  // 0 where the folding is shorter
};

constexpr FoldRow kFoldTable[] = {
#include "archive/case_folding_table.inc"
};

constexpr bool SortedByCharacter() {
    for (std::size_t i = 1; i < std::size(kFoldTable); ++i)
        if (kFoldTable[i - 1].from >= kFoldTable[i].from) return false;
    return true;
}
static_assert(SortedByCharacter(), "the folding table is looked up by halving");

// Every folded form in the table lies in the first plane but those of the
// few letters outside it, which fold to one letter outside it: at most three
// UTF-16 units either way.
std::size_t PutUtf16(char32_t c, char16_t* out) {
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

}  // namespace

std::size_t FoldCharacter(char32_t c, char16_t out[3]) {
    if (c < 0x80) {  // most of what is searched: no look-up
        out[0] = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
        return 1;
    }
    const auto* end = std::end(kFoldTable);
    const auto* row = std::lower_bound(std::begin(kFoldTable), end, c,
                                       [](const FoldRow& r, char32_t value) { return r.from < value; });
    if (row == end || row->from != c) return PutUtf16(c, out);
    std::size_t n = PutUtf16(row->to[0], out);
    for (int k = 1; k < 3 && row->to[k] != 0; ++k) n += PutUtf16(row->to[k], out + n);
    return n;
}

std::u16string FoldForSearch(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    char16_t folded[3];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out.append(folded, FoldCharacter(c, folded));
    }
    return out;
}

const ServerFolding& ServerFoldingTable() {
    static const ServerFolding table = [] {
        ServerFolding t;
        for (const FoldRow& row : kFoldTable) {
            char16_t from[2];
            const std::u16string_view character(from, PutUtf16(row.from, from));
            char16_t to[6];
            std::size_t n = 0;
            for (std::uint32_t c : row.to)
                if (c != 0) n += PutUtf16(c, to + n);
            const std::u16string_view folded(to, n);
            if (row.to[1] == 0) {
                t.from += ToUtf8(character);
                t.to += ToUtf8(folded);
            } else {
                t.expandFrom.push_back(ToUtf8(character));
                t.expandTo.push_back(ToUtf8(folded));
            }
        }
        return t;
    }();
    return table;
}

}  // namespace quillet::archive
