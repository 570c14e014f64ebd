// PrintRow: cells, clips, rules, advancing and page breaks of table rows.
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace quillet {
namespace {

using test::BoundPrinter;
using test::kBodyHeight;  // 141
using test::kSpacing;     // 50

// The clip box of a 4800 by 6800 page with nothing clipped away. Each cell is drawn under a
// narrower clip, so finding this box after a row shows that the last cell's clip does not reach
// later drawing.
const DeviceRect kWholePage{0, 0, 4800, 6800};

// A line counts as vertical when both its ends share an x. The set drops duplicates and drawing
// order, so a rule drawn twice at one x counts once.
std::set<int> VerticalRuleXs(const std::vector<DrawnLine>& lines) {
    std::set<int> xs;
    for (const DrawnLine& l : lines)
        if (l.x0 == l.x1) xs.insert(l.x0);
    return xs;
}

// Unlike the vertical helper this keeps duplicates and drawing order: the tests read entry 0 as a
// row's top rule and entry 1 as its bottom rule.
std::vector<DrawnLine> HorizontalRules(const std::vector<DrawnLine>& lines) {
    std::vector<DrawnLine> rules;
    for (const DrawnLine& l : lines)
        if (l.y0 == l.y1) rules.push_back(l);
    return rules;
}

// The columns are 1200 and 2400 wide here. Text starts 12 right of the margin at 200, so the first
// cell spans 212 to 1412; the gap of 50 then puts the second at 1462 to 3862.
TEST(PrintRow, TwoCellRowOnA4800WidePage) {
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    const int top = p.printer.LineTop();
    p.printer.PrintRow(p.body, u"Date|  01/02/2024");

    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, u"Date");
    EXPECT_EQ(texts[0].x, 212);
    EXPECT_EQ(texts[1].text, u"  01/02/2024");
    EXPECT_EQ(texts[1].x, 1462);
    for (const DrawnText& t : texts) EXPECT_EQ(t.y, top);
    // Each cell is clipped to its column, from the line top to s below it.
    EXPECT_EQ(texts[0].clip, (DeviceRect{212, top, 1412, top + kBodyHeight + kSpacing}));
    EXPECT_EQ(texts[1].clip, (DeviceRect{1462, top, 3862, top + kBodyHeight + kSpacing}));
    EXPECT_EQ(p.surface->GetClipBox(), kWholePage);  // clipped back afterwards

    const auto lines = p.surface->Lines();
    // The first rule stands on the margin. The others stand half a gap past the right edge of a
    // cell: 1412 + 25 = 1437 and 3862 + 25 = 3887.
    EXPECT_EQ(VerticalRuleXs(lines), (std::set<int>{200, 1437, 3887}));
    for (const DrawnLine& l : lines) {
        if (l.x0 != l.x1) continue;
        EXPECT_EQ(l.y0, top - kSpacing);
        EXPECT_EQ(l.y1, top + kSpacing + kBodyHeight);
        EXPECT_EQ(l.penWidth, 0);
    }
    const auto rules = HorizontalRules(lines);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].x0, 200);
    // Horizontal rules end one unit past the last vertical rule: 3887 + 1.
    EXPECT_EQ(rules[0].x1, 3888);
    EXPECT_EQ(rules[0].y0, top - kSpacing);
    EXPECT_EQ(rules[1].x0, 200);
    EXPECT_EQ(rules[1].x1, 3888);
    EXPECT_EQ(rules[1].y0, top - kSpacing + 100 + kBodyHeight);
    // The row moves down by its height plus 12 points; its bottom rule is the
    // next row's top rule.
    EXPECT_EQ(p.printer.LineTop(), top + kBodyHeight + 100);
    EXPECT_EQ(rules[1].y0, p.printer.LineTop() - kSpacing);
}

// Text without a bar is one cell even in a table of two columns. It is still held to the first
// column, 212 to 1412, and does not spread over the table's width.
TEST(PrintRow, CaptionRowIsOneClippedCellWithShorterRules) {
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    const int top = p.printer.LineTop();
    p.printer.PrintRow(p.body, u"Test record");

    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].x, 212);
    EXPECT_EQ(texts[0].clip, (DeviceRect{212, top, 1412, top + kBodyHeight + kSpacing}));
    const auto lines = p.surface->Lines();
    EXPECT_EQ(VerticalRuleXs(lines), (std::set<int>{200, 1437}));
    const auto rules = HorizontalRules(lines);
    ASSERT_EQ(rules.size(), 2u);
    for (const DrawnLine& rule : rules) {
        EXPECT_EQ(rule.x0, 200);
        // Both column widths still count, but the gap between them drops out: 200 + 12 + 1200 +
        // 2400 + 25 + 1 = 3838, which is 50 short of a two-cell row.
        EXPECT_EQ(rule.x1, 3838);
    }
}

// Two columns leave room for one split, so the first bar divides the row and later ones are plain
// text. A value that holds a bar therefore prints whole, its trailing bar included.
TEST(PrintRow, BarsBeyondTheLastColumnStayInTheLastCell) {
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    p.printer.PrintRow(p.body, u"Vehicle plate|  AB|12|");
    const auto texts = p.surface->Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, u"  AB|12|");
    EXPECT_EQ(HorizontalRules(p.surface->Lines())[0].x1, 3888);  // still two cells
}

TEST(PrintRow, CellSplittingAtBars) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> cells;
    };
    // A bar at either end leaves an empty cell, which is still drawn as an empty text. A row of no
    // text at all counts as one empty cell, not as none.
    const Case cases[] = {
        {u"label|", {u"label", u""}},
        {u"|value", {u"", u"value"}},
        {u"", {u""}},
        {u"label|  ", {u"label", u"  "}},
    };
    // A new printer for each case keeps the texts of earlier rows out of the comparison.
    for (const Case& c : cases) {
        BoundPrinter p;
        p.StartLikeReport();
        p.ReportColumnsWithRules();
        const int top = p.printer.LineTop();
        p.printer.PrintRow(p.body, c.text);
        std::vector<std::u16string> drawn;
        for (const DrawnText& t : p.surface->Texts()) drawn.push_back(t.text);
        EXPECT_EQ(drawn, c.cells);
        // Empty cells are measured as "A": the row keeps its full height.
        EXPECT_EQ(p.printer.LineTop(), top + kBodyHeight + 100);
    }
}

// Right alignment puts the end of the text on the cell's right edge: "ab" starts at 1294 and ends
// at 1412. Centring puts its middle at 212 + 600 = 812, so it starts at 753. The left-aligned
// second cell loses the shift of 12 as well: 200 + 1200 + 50 = 1450.
TEST(PrintRow, AlignmentAndShiftOfCellsWithoutRules) {
    struct Case {
        Alignment first, second;
        int x0, x1;  // text positions of "ab" (118 wide) and "abcd" (236 wide)
    };
    // Without vertical rules a left-aligned first cell is not shifted.
    const Case cases[] = {
        {Alignment::Left, Alignment::Left, 200, 1450},
        {Alignment::Right, Alignment::Right, 212 + 1200 - 118, 1462 + 2400 - 236},
        {Alignment::Centre, Alignment::Centre, 212 + 600 - 59, 1462 + 1200 - 118},
    };
    for (const Case& c : cases) {
        BoundPrinter p;
        p.StartLikeReport();
        const ColumnSpec columns[] = {{600, c.first}, {1200, c.second}};
        p.printer.SetColumns(columns);
        const int top = p.printer.LineTop();
        p.printer.PrintRow(p.body, u"ab|abcd");
        const auto texts = p.surface->Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].x, c.x0) << int(c.first);
        EXPECT_EQ(texts[1].x, c.x1) << int(c.second);
        EXPECT_TRUE(p.surface->Lines().empty());
        // The line top stays put, so a second row printed right after this one would land on top
        // of it.
        EXPECT_EQ(p.printer.LineTop(), top);  // without horizontal rules
    }
}

TEST(PrintRow, RowThatDoesNotFitStartsTheNextPageWithoutACaption) {
    // Rows advance by 241 from 417: caption 417, rows at 658 and 899 fit
    // (899 + 191 = 1090 <= 1150); the third at 1140 needs 1331 and moves.
    BoundPrinter p({.pageWidth = 4800, .pageHeight = 1200, .dpi = 600});
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    p.printer.PrintRow(p.body, u"Caption");
    for (const char16_t* row : {u"one|  1", u"two|  2", u"three|  3", u"four|  4"})
        p.printer.PrintRow(p.body, row);

    std::vector<DrawnText> page2;
    for (const DrawnText& t : p.surface->Texts())
        if (t.page == 2) page2.push_back(t);
    // Two rows of two cells each. A repeated caption would make a fifth text.
    ASSERT_EQ(page2.size(), 4u);
    EXPECT_EQ(page2[0].text, u"three");
    EXPECT_EQ(page2[0].y, 417);
    EXPECT_EQ(page2[1].y, 417);
    EXPECT_EQ(page2[2].text, u"four");
    EXPECT_EQ(page2[2].y, 417 + 241);
    // The new page's first rule stands s above the moved row.
    const auto lines = p.surface->Lines();
    // Lines are recorded in the order they are drawn, so the first horizontal one on page 2 is the
    // top rule of the moved row.
    const auto firstRule = std::find_if(lines.begin(), lines.end(),
                                        [](const DrawnLine& l) { return l.page == 2 && l.y0 == l.y1; });
    ASSERT_NE(firstRule, lines.end()) << "no rule on the second page";
    EXPECT_EQ(firstRule->y0, 417 - kSpacing);
}

TEST(PrintRow, RulePenIsMadeForTheRowAndThePreviousPenComesBack) {
    BoundPrinter p;
    p.StartLikeReport();
    p.ReportColumnsWithRules();
    // A width other than the surface's own 0 tells the row's pen apart from the one that must be
    // selected again afterwards.
    p.printer.Table().rulePenWidth = 4;
    p.printer.PrintRow(p.body, u"a|b");
    // These two counts come first because the loop below would pass on a row that drew no rules.
    ASSERT_EQ(HorizontalRules(p.surface->Lines()).size(), 2u);
    ASSERT_EQ(VerticalRuleXs(p.surface->Lines()).size(), 3u);
    for (const DrawnLine& l : p.surface->Lines()) EXPECT_EQ(l.penWidth, 4);
    EXPECT_EQ(p.surface->LivePens(), 0);
    EXPECT_EQ(p.surface->SelectedPenWidth(), 0);
}

// With no columns there is no cell to hold the text, so the row is dropped whole and the line top
// does not move.
TEST(PrintRow, TableWithoutColumnsPrintsNothing) {
    BoundPrinter p;
    p.StartLikeReport();
    const int top = p.printer.LineTop();
    p.printer.PrintRow(p.body, u"a|b");
    EXPECT_TRUE(p.surface->Texts().empty());
    EXPECT_EQ(p.printer.LineTop(), top);
}

}  // namespace
}  // namespace quillet
