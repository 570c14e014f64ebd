// PrintLine: alignment, advancing, the line-break rule and page breaks.
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

using test::BoundPrinter;
using test::kBodyCharWidth;  // 59
using test::kBodyHeight;     // 141
using test::kSpacing;        // 50

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

std::u16string JoinedTexts(const RecordingSurface& surface) {
    std::u16string all;
    for (const DrawnText& t : surface.Texts()) all += t.text;
    return all;
}

TEST(PrintLine, OneLineIsPlacedByAlignmentAndAdvancesByHeightAndSpacing) {
    struct Case { Alignment alignment; int x; };
    // "Date" is 4 * 59 = 236 wide; usable width 4400 from x = 200.
    const Case cases[] = {
        {Alignment::Left, 200},
        {Alignment::Centre, 200 + 2200 - 118},
        {Alignment::Right, 4600 - 236},  // ends at page width - right margin
    };
    for (const Case& c : cases) {
        BoundPrinter p;
        p.StartLikeReport();
        p.printer.PrintLine(p.body, u"Date", c.alignment);
        ASSERT_EQ(p.surface->Texts().size(), 1u);
        EXPECT_EQ(p.surface->Texts()[0].x, c.x) << int(c.alignment);
        EXPECT_EQ(p.surface->Texts()[0].y, 417);
        EXPECT_EQ(p.printer.LineTop(), 417 + kSpacing + kBodyHeight);
    }
}

TEST(PrintLine, BlankLineIsAsHighAsTheLetterA) {
    BoundPrinter p;
    p.StartLikeReport();
    p.printer.SetFontStyle(p.title, 3);
    p.printer.PrintLine(p.title, u"", Alignment::Left);
    EXPECT_EQ(p.printer.LineTop(), 417 + kSpacing + RecordingSurface::CellHeight(-183));
    ASSERT_EQ(p.surface->Texts().size(), 1u);
    EXPECT_EQ(p.surface->Texts()[0].text, u"");
}

// The usable width of 4400 is reached after 75 characters of 59 (4425), so
// the first candidate line is 75 characters long.
TEST(PrintLine, LineBreakKeepsWholeWordsOnlyWhenAtMostTwentyCharactersGoBack) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string firstLine;
    };
    const std::u16string tail = Repeat(u'c', 10);
    const Case cases[] = {
        // Space at index 55: 20 characters from it to the candidate's end.
        {"twenty", Repeat(u'a', 55) + u" " + Repeat(u'b', 19) + tail, Repeat(u'a', 55) + u" "},
        // Space at index 54: 21 characters, so the word is cut at the width.
        {"twenty-one", Repeat(u'a', 54) + u" " + Repeat(u'b', 20) + tail,
         Repeat(u'a', 54) + u" " + Repeat(u'b', 20)},
        {"no space", Repeat(u'x', 100), Repeat(u'x', 75)},
        // A space at the very end of the candidate is a one-character carry.
        {"space last", Repeat(u'a', 74) + u" " + tail, Repeat(u'a', 74) + u" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundPrinter p;
        p.StartLikeReport();
        p.printer.PrintLine(p.body, c.text, Alignment::Left);
        const auto texts = p.surface->Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, c.firstLine);
        EXPECT_EQ(texts[0].text + texts[1].text, c.text);  // nothing lost or doubled
        EXPECT_EQ(texts[1].x, 200);
        EXPECT_EQ(texts[1].y, 417 + kSpacing + kBodyHeight);
    }
}

TEST(PrintLine, TextThatNeedsMoreLinesThanItsWidthSuggestsIsPrintedWhole) {
    // Five words of 55 letters and a space: 280 characters, 16520 units, so
    // the width alone suggests 4 lines; breaking after each word needs 5.
    std::u16string text;
    for (char16_t letter : {u'a', u'b', u'c', u'd', u'e'}) text += Repeat(letter, 55) + u" ";
    BoundPrinter p;
    p.StartLikeReport();
    p.printer.PrintLine(p.body, text, Alignment::Left);
    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(JoinedTexts(*p.surface), text);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].y, 417 + int(i) * (kSpacing + kBodyHeight));
}

TEST(PrintLine, WrappedCentredAndRightLinesArePlacedByTheirOwnWidth) {
    // Lines of 56 and 30 characters.
    const std::u16string text = Repeat(u'a', 55) + u" " + Repeat(u'b', 30);
    const int first = 56 * kBodyCharWidth, second = 30 * kBodyCharWidth;
    struct Case { Alignment alignment; int x0, x1; };
    const Case cases[] = {
        {Alignment::Centre, 200 + 2200 - first / 2, 200 + 2200 - second / 2},
        {Alignment::Right, 4600 - first, 4600 - second},
        {Alignment::Left, 200, 200},
    };
    for (const Case& c : cases) {
        BoundPrinter p;
        p.StartLikeReport();
        p.printer.PrintLine(p.body, text, c.alignment);
        const auto texts = p.surface->Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].x, c.x0) << int(c.alignment);
        EXPECT_EQ(texts[1].x, c.x1) << int(c.alignment);
    }
}

TEST(PrintLine, LineThatWouldReachTheBottomMarginStartsANewPage) {
    // Lines advance by 191 from 417; the limit is 1200 - 50 = 1150.
    // Line 3 at 799 needs 799 + 191 = 990; line 4 at 990 needs 1181 > 1150.
    BoundPrinter p({.pageWidth = 4800, .pageHeight = 1200, .dpi = 600});
    p.StartLikeReport();
    for (int i = 0; i < 5; ++i) p.printer.PrintLine(p.body, u"line", Alignment::Left);
    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 5u);
    const int pages[] = {1, 1, 1, 2, 2};
    const int ys[] = {417, 608, 799, 417, 608};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].page, pages[i]) << i;
        EXPECT_EQ(texts[i].y, ys[i]) << i;
    }
}

TEST(PrintLine, APageWithNoUsableWidthPrintsTheTextAsOneLine) {
    BoundPrinter p({.pageWidth = 400, .pageHeight = 6800, .dpi = 600});
    p.StartLikeReport();  // 400 - 200 - 200 = 0
    p.printer.PrintLine(p.body, u"Signature", Alignment::Left);
    ASSERT_EQ(p.surface->Texts().size(), 1u);
    EXPECT_EQ(p.surface->Texts()[0].text, u"Signature");
}

TEST(PrintLine, SurrogatePairsAreNeverSplitAcrossLines) {
    // 74 letters, then a character outside the basic plane: the width is
    // reached inside the pair, which must move to a line as a whole.
    const std::u16string pair = u"\U0001F600";
    const std::u16string text = Repeat(u'a', 74) + pair + Repeat(u'b', 10);
    BoundPrinter p;
    p.StartLikeReport();
    p.printer.PrintLine(p.body, text, Alignment::Left);
    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, Repeat(u'a', 74) + pair);
    EXPECT_EQ(texts[1].text, Repeat(u'b', 10));
}

}  // namespace
}  // namespace quillet
