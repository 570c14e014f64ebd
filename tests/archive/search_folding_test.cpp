// Case-blind search for every script: the folding against ICU's own full
// case folding, case pairs found both ways in the archive, and the search
// index's narrowing, which must never lose a record the folding matches.
#include "archive/folding.h"
#include "archive/search.h"
#include "archive_test_support.h"
#include "device/frame.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillet::archive {
namespace {

using test::AddAll;
using test::OpenOrFail;
using test::TempFolder;

// ICU's full case folding (u_strFoldCase with the default options), an
// implementation of its own to hold ours against.
std::u16string IcuFold(std::u16string_view text) {
    std::u16string out(text.size() * 3 + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                    U_FOLD_CASE_DEFAULT, &error);
    EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
    out.resize(static_cast<std::size_t>(std::max(0, n)));
    return out;
}

std::u16string Utf16(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

TEST(SearchFolding, EveryCharacterFoldsAsIcuFoldsIt) {
    int differ = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::u16string text = Utf16(c);
        const std::u16string ours = FoldForSearch(text);
        if (ours != IcuFold(text) && ++differ <= 10) ADD_FAILURE() << "U+" << std::hex << std::uppercase << unsigned(c);
    }
    EXPECT_EQ(differ, 0);
    // Texts: pairs and lone surrogates pass as they are.
    EXPECT_EQ(FoldForSearch(u"a\U00010400b\xD800" u"c"), u"a\U00010428b\xD800" u"c");
}

// The pairs a records officer types: each folds as the other, whichever is
// typed and whichever is stored.
struct CasePair {
    const char* name;
    std::u16string upper;
    std::u16string lower;
};
const CasePair kCasePairs[] = {
    {"Polish", u"ZAŻÓŁĆ", u"zażółć"},
    {"German umlaut", u"MÜLLER", u"müller"},
    {"Cyrillic", u"ИВАН", u"иван"},
    {"Greek, final sigma", u"ΣΟΦΊΑΣ", u"σοφίας"},
    {"Greek", u"ΣΟΦΊΑ", u"σοφία"},
    {"sharp s in full", u"STRASSE", u"straße"},
    {"capital sharp s", u"STRAẞE", u"strasse"},
    {"Czech", u"ŘEHOŘ", u"řehoř"},
    {"Armenian", u"ԱՐԱՄ", u"արամ"},
};

TEST(SearchFolding, CasePairsFoldAlike) {
    for (const CasePair& p : kCasePairs)
        EXPECT_EQ(FoldForSearch(p.upper), FoldForSearch(p.lower)) << p.name;
    EXPECT_EQ(FoldForSearch(u"Straße"), u"strasse");
    EXPECT_EQ(FoldForSearch(u"ΣΟΦΊΑΣ"), u"σοφίασ");
}

TEST(SearchFolding, CasePairsFindEachOtherInTheArchive) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    const std::size_t n = std::size(kCasePairs);
    AddAll(*archive, MakeSampleFrames(2 * n + 1, "AL000001", 1));
    // Record 2k+1 holds the pair's capitals in a name, record 2k+2 its small
    // letters in a plate; the last holds neither.
    std::vector<std::pair<std::int64_t, std::u16string>> stored;
    for (std::size_t k = 0; k < n; ++k) {
        stored.emplace_back(std::int64_t(2 * k + 1), u"Jan " + kCasePairs[k].upper + u" Nowak");
        stored.emplace_back(std::int64_t(2 * k + 2), kCasePairs[k].lower + u" 1");
        bool changed = false;
        ASSERT_TRUE(archive->SaveDetails(stored[2 * k].first, {.name = stored[2 * k].second}, u"u", changed).Ok());
        ASSERT_TRUE(archive->SaveDetails(stored[2 * k + 1].first, {.plate = stored[2 * k + 1].second}, u"u",
                                         changed).Ok());
    }
    for (const CasePair& p : kCasePairs) {
        for (const std::u16string& needle : {p.upper, p.lower}) {
            std::vector<ArchivedRecord> rows;
            ASSERT_TRUE(archive->List({.filter = {.search = needle}, .sort = SortKey::ArchiveOrder}, rows).Ok());
            std::vector<std::int64_t> ids, want;
            for (const ArchivedRecord& r : rows) ids.push_back(r.id);
            // Both of the pair, and any other text that holds it folded
            // ("σοφία" is in "σοφίας", "strasse" in "STRAẞE").
            for (const auto& [id, text] : stored)
                if (IcuFold(text).find(IcuFold(needle)) != std::u16string::npos) want.push_back(id);
            EXPECT_EQ(ids, want) << p.name;
            EXPECT_GE(want.size(), 2u) << p.name;
        }
    }
}

// The search index folds an instrument's text one character to one. For
// every character an instrument can send (its bytes read as Windows-1252)
// the pieces a search asks the index for must be there for every record the
// folding matches, or the narrowing loses records. Each record's licence is
// "Q" + one character + "Z" + the character again (and an officer "x" + it);
// each is searched for as typed in either case and with its neighbours.
TEST(SearchFolding, TheIndexNarrowsWithoutLosingAnyInstrumentCharacter) {
    TempFolder tmp;
    auto archive = OpenOrFail(tmp.path() / "a.sqlite");
    std::vector<FrameBytes> frames;
    std::vector<std::uint8_t> bytes;
    for (int b = 0x21; b <= 0xFF; ++b) {
        FrameBytes frame = MakeSampleFrame(std::uint32_t(b), "AL000001");
        const std::uint8_t licence[] = {'Q', std::uint8_t(b), 'Z', std::uint8_t(b), 0};
        std::memcpy(frame.data() + 191, licence, sizeof licence);
        frames.push_back(frame);
        bytes.push_back(std::uint8_t(b));
    }
    AddAll(*archive, frames);

    std::vector<std::u16string> licences;
    for (std::uint8_t b : bytes) {
        const char16_t c = WidenCp1252(b);
        licences.push_back(std::u16string(u"Q") + c + u"Z" + c);
    }
    auto matching = [&](const std::u16string& needle) {
        std::int64_t n = 0;
        const std::u16string folded = IcuFold(needle);
        for (const std::u16string& licence : licences)
            if (IcuFold(licence).find(folded) != std::u16string::npos) ++n;
        return n;
    };
    int searched = 0;
    for (std::uint8_t b : bytes) {
        const char16_t c = WidenCp1252(b);
        const std::u16string capital = Utf16(static_cast<char32_t>(u_toupper(c)));
        for (const std::u16string& needle : {std::u16string(u"q") + c + u"z", std::u16string(u"Q") + c + u"Z" + c,
                                             std::u16string(1, c) + u"z" + IcuFold(std::u16string(1, c)),
                                             capital + u"Z"}) {
            std::int64_t count = -1;
            ASSERT_TRUE(archive->Count({.search = needle}, count).Ok());
            const std::int64_t want = matching(needle);
            EXPECT_GE(want, 1);
            // The identifier and the officer of every sample record hold
            // none of these pieces.
            EXPECT_EQ(count, want) << "byte 0x" << std::hex << int(b);
            ++searched;
        }
    }
    EXPECT_EQ(searched, 4 * int(bytes.size()));
    // And the ß that folds to "ss": "QSSZ", "qssz", "SSZ" and "ẞZ" find it.
    for (const std::u16string needle : {u"QSSZ", u"qssz", u"SSZ", u"\u1E9EZ", u"sszss"}) {
        std::int64_t count = -1;
        ASSERT_TRUE(archive->Count({.search = needle}, count).Ok());
        EXPECT_EQ(count, matching(needle)) << std::string(needle.begin(), needle.end());
        EXPECT_GE(count, 1);
    }
}

TEST(SearchFolding, PiecesThatMayMeetASharpSAreNotAskedOfTheIndex) {
    // "s" next to the piece's edge may be half of a ß's "ss" in the record.
    struct Case {
        std::u16string needle;
        std::string query;
    };
    const Case cases[] = {
        {u"dl0055", "\"dl0\" \"l00\" \"005\" \"055\""},
        {u"kasel", "\"ase\""},       // "kas" may be "kaß" in the record, "sel" "ßel"
        {u"kassel", ""},
        {u"asa", "\"asa\""},         // one s with other letters both sides: a ß cannot stand there
        {u"ss", ""},
        {u"sss", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TrigramQuery(c.needle), c.query) << c.query;
}

}  // namespace
}  // namespace quillet::archive
