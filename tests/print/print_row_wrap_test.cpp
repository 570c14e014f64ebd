// PrintRow with cells wider than their columns: they wrap within the column,
// the row grows, and a row that does not fit goes on the next page, over
// several pages when it must. Nothing of a cell's text is ever left out.
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::BoundPrinter;
using test::kBodyCharWidth;  // 59
using test::kBodyHeight;     // 141
using test::kSpacing;        // 50

// The value column of the report's table on a 4800-wide page: 2400 wide, its
// text at 1462. A value cell starts with two blanks (118), so 38 characters
// of the value fit on a line: (2 + 38) * 59 = 2360 <= 2400 < 2419.
constexpr int kValueX = 1462;
constexpr int kValueWidth = 2400;
constexpr std::size_t kValueCharsPerLine = 38;

std::vector<DrawnText> TextsAt(const RecordingSurface& surface, int x) {
    std::vector<DrawnText> at;
    for (const DrawnText& t : surface.Texts())
        if (t.x == x) at.push_back(t);
    return at;
}

// The value as printed: every line of the value column without its indent.
std::u16string Joined(const std::vector<DrawnText>& lines) {
    std::u16string whole;
    for (const DrawnText& t : lines) {
        EXPECT_EQ(t.text.substr(0, 2), u"  ") << "a wrapped line keeps the value's indent";
        whole += t.text.substr(2);
    }
    return whole;
}

std::u16string Repeat(std::u16string_view piece, std::size_t times) {
    std::u16string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(PrintRowWrap, LongValuesWrapWithinTheirColumnAndPrintWhole) {
    struct Case {
        const char* name;
        std::u16string value;
        std::vector<std::u16string> lines;  // expected lines of the value cell, indent included
    };
    const std::u16string word38 = Repeat(u"w", 38);
    const Case cases[] = {
        // One word longer than the column: cut at the width, into full lines.
        {"one long word", Repeat(u"x", 100),
         {u"  " + Repeat(u"x", 38), u"  " + Repeat(u"x", 38), u"  " + Repeat(u"x", 24)}},
        // Words: a line ends after its last blank that fits.
        {"words", Repeat(u"abcdefghi ", 9),
         {u"  " + Repeat(u"abcdefghi ", 3), u"  " + Repeat(u"abcdefghi ", 3), u"  " + Repeat(u"abcdefghi ", 3)}},
        // A word that ends exactly at the edge takes the blank after it along.
        {"word at the edge", word38 + u" tail", {u"  " + word38 + u" ", u"  tail"}},
        // A last word of more than 20 characters is not carried over: the
        // line is cut at the width instead, as a title line is.
        {"long word after a blank", u"ab " + Repeat(u"y", 60),
         {u"  ab " + Repeat(u"y", 35), u"  " + Repeat(u"y", 25)}},
        // Characters outside the first plane are never split in two.
        {"surrogate pairs", Repeat(u"\U0001F600", 25),
         {u"  " + Repeat(u"\U0001F600", 19), u"  " + Repeat(u"\U0001F600", 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundPrinter p;
        p.StartLikeReport();
        p.ReportColumnsWithRules();
        const int top = p.printer.LineTop();
        p.printer.PrintRow(p.body, u"Name|  " + c.value);

        const std::vector<DrawnText> label = TextsAt(*p.surface, 212);
        ASSERT_EQ(label.size(), 1u);
        EXPECT_EQ(label[0].text, u"Name");
        EXPECT_EQ(label[0].y, top);

        const std::vector<DrawnText> value = TextsAt(*p.surface, kValueX);
        ASSERT_EQ(value.size(), c.lines.size());
        const int height = int(c.lines.size()) * kBodyHeight;
        for (std::size_t i = 0; i < value.size(); ++i) {
            EXPECT_EQ(value[i].text, c.lines[i]) << i;
            EXPECT_EQ(value[i].y, top + int(i) * kBodyHeight);
            // What shows fits the column: only blanks ending a line may pass it.
            const std::size_t shown = value[i].text.find_last_not_of(u' ') + 1;
            EXPECT_LE(kBodyCharWidth * int(shown), kValueWidth) << i;
            // Clipped to the column and to the whole row's height.
            EXPECT_EQ(value[i].clip, (DeviceRect{kValueX, top, kValueX + kValueWidth, top + height + kSpacing}));
        }
        EXPECT_EQ(Joined(value), c.value);

        // The rules frame the grown row, and the row moves the line top by
        // its height plus 12 points.
        for (const DrawnLine& l : p.surface->Lines()) {
            if (l.x0 == l.x1) {
                EXPECT_EQ(l.y0, top - kSpacing);
                EXPECT_EQ(l.y1, top + kSpacing + height);
            }
        }
        EXPECT_EQ(p.printer.LineTop(), top + height + 100);
    }
}

TEST(PrintRowWrap, SurrogatePairsStayWholeWhereTheWidthFallsInsideOne) {
    // The recording surface measures code units, so a pair is two
    // characters wide: 38 units fit, and a line never ends between the two
    // halves of a pair.
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    const std::u16string value = u"a" + Repeat(u"\U0001F600", 30);
    p.printer.PrintRow(p.body, u"Name|  " + value);
    const std::vector<DrawnText> lines = TextsAt(*p.surface, kValueX);
    ASSERT_EQ(lines.size(), 2u);
    for (const DrawnText& t : lines) {
        EXPECT_FALSE(t.text.back() >= 0xD800 && t.text.back() <= 0xDBFF) << "a pair split at a line's end";
        EXPECT_LE(int(t.text.size()) * kBodyCharWidth, kValueWidth);
    }
    EXPECT_EQ(lines[0].text.size(), 2u + 37u);  // "a" and 18 pairs; a 19th pair would need 41 units
    EXPECT_EQ(Joined(lines), value);
}

TEST(PrintRowWrap, ALabelWiderThanItsColumnWrapsToo) {
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    const int top = p.printer.LineTop();
    // Column 0 is 1200 wide: 20 characters of 59 fit; a label has no indent.
    p.printer.PrintRow(p.body, u"Miejsce przeprowadzenia badania|  DK 1");
    const std::vector<DrawnText> label = TextsAt(*p.surface, 212);
    ASSERT_EQ(label.size(), 3u);
    EXPECT_EQ(label[0].text, u"Miejsce ");
    EXPECT_EQ(label[1].text, u"przeprowadzenia ");
    EXPECT_EQ(label[2].text, u"badania");
    const std::vector<DrawnText> value = TextsAt(*p.surface, kValueX);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].y, top);  // the value stands beside the label's first line
    EXPECT_EQ(p.printer.LineTop(), top + 3 * kBodyHeight + 100);
}

TEST(PrintRowWrap, ARowThatDoesNotFitStartsTheNextPageWhole) {
    // Page 1200 high, limit 1150. A caption at 417 and one row at 658; the
    // next row of three lines would need 899 + 50 + 423 = 1372 and moves to
    // the next page whole, at the top margin.
    BoundPrinter p({.pageWidth = 4800, .pageHeight = 1200, .dpi = 600});
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    p.printer.PrintRow(p.body, u"Caption");
    p.printer.PrintRow(p.body, u"one|  1");
    p.printer.PrintRow(p.body, u"Name|  " + Repeat(u"x", 100));

    const std::vector<DrawnText> value = TextsAt(*p.surface, kValueX);
    ASSERT_EQ(value.size(), 4u);  // "  1" and three lines
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(value[i].page, 2);
        EXPECT_EQ(value[i].y, 417 + int(i - 1) * kBodyHeight);
    }
    EXPECT_EQ(p.printer.LineTop(), 417 + 3 * kBodyHeight + 100);
}

TEST(PrintRowWrap, ARowTallerThanAPageGoesOnOverSeveralPagesRuledOnEach) {
    // Page 1200 high: from the top margin (417) 5 lines fit (417 + 50 + 5 *
    // 141 = 1172 > 1150, so 4: 417 + 50 + 564 = 1031). A value of 20 lines
    // (760 characters) fills what is left of page 1 and goes on over pages.
    BoundPrinter p({.pageWidth = 4800, .pageHeight = 1200, .dpi = 600});
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    p.printer.PrintRow(p.body, u"Caption");  // 417; the row starts at 658
    std::u16string value;
    for (char16_t c = u'a'; value.size() < 20 * kValueCharsPerLine; c = c == u'z' ? u'a' : char16_t(c + 1))
        value += Repeat(std::u16string(1, c), kValueCharsPerLine);
    p.printer.PrintRow(p.body, u"Address|  " + value);

    const std::vector<DrawnText> lines = TextsAt(*p.surface, kValueX);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(Joined(lines), value);
    std::map<int, int> perPage;
    for (const DrawnText& t : lines) {
        ++perPage[t.page];
        EXPECT_LE(t.y + kBodyHeight + kSpacing, 1150) << "a line below the bottom margin, page " << t.page;
    }
    // Page 1 from 658: (1150 - 658 - 50) / 141 = 3 lines; then 4 a page.
    EXPECT_EQ(perPage, (std::map<int, int>{{1, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 1}}));
    // The label stands once, beside the row's first line.
    ASSERT_EQ(TextsAt(*p.surface, 212).size(), 2u);  // caption and label
    // Each page's part of the row is ruled above and below.
    for (int page = 2; page <= 6; ++page) {
        std::vector<int> ruleYs;
        for (const DrawnLine& l : p.surface->Lines())
            if (l.page == page && l.y0 == l.y1) ruleYs.push_back(l.y0);
        ASSERT_EQ(ruleYs.size(), 2u) << page;
        EXPECT_EQ(ruleYs[0], 417 - kSpacing);
        EXPECT_EQ(ruleYs[1], 417 - kSpacing + 100 + perPage[page] * kBodyHeight);
    }
}

TEST(PrintRowWrap, AColumnTooNarrowForOneCharacterKeepsTheCellOnOneLine) {
    // A page too narrow for the table's units: zero-width columns. The cell
    // cannot be wrapped into them; it stays one (clipped) line.
    BoundPrinter p({.pageWidth = 1000, .pageHeight = 6800, .dpi = 600});
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    ASSERT_EQ(p.printer.Table().columns[1].width, 0);
    const int top = p.printer.LineTop();
    p.printer.PrintRow(p.body, u"Name|  " + Repeat(u"x", 100));
    EXPECT_EQ(p.surface->Texts().size(), 2u);
    EXPECT_EQ(p.printer.LineTop(), top + kBodyHeight + 100);
}

}  // namespace
}  // namespace quillet
