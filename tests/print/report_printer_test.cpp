// The print job: choosing a printer, the document, fonts, pages and margins.
#include "print/record_report.h"
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillet {
namespace {

using test::BoundPrinter;
using Kind = SurfaceCall::Kind;

// Picks out the wanted kinds and keeps the order of the calls, so a test can compare a sequence
// without listing the drawing calls in between.
std::vector<Kind> KindsOf(const std::vector<SurfaceCall>& calls, std::initializer_list<Kind> wanted) {
    std::vector<Kind> kinds;
    for (const SurfaceCall& call : calls)
        if (std::find(wanted.begin(), wanted.end(), call.kind) != wanted.end()) kinds.push_back(call.kind);
    return kinds;
}

// The page size is read from the surface when the job starts. The odd sizes 4760 and 6814 would
// expose a built-in default.
TEST(ReportPrinterJob, StartsAnUnnamedDocumentAndReadsThePageFromTheDevice) {
    BoundPrinter p({.pageWidth = 4760, .pageHeight = 6814, .dpi = 600});
    p.printer.StartJob();
    EXPECT_EQ(p.printer.PageWidth(), 4760);
    EXPECT_EQ(p.printer.PageHeight(), 6814);
    ASSERT_FALSE(p.surface->Calls().empty());
    EXPECT_EQ(p.surface->Calls().front().kind, Kind::StartDocument);
    EXPECT_EQ(p.surface->Calls().front().text, u"");
}

// Pages are started and ended in pairs. NewPage closes the open page before it starts the next,
// and EndJob closes the last page before the document.
TEST(ReportPrinterJob, PagesStartAtTheTopMarginInPointsAndKeepTheSelectedFont) {
    BoundPrinter p;
    p.StartLikeReport();
    EXPECT_EQ(p.printer.LineTop(), test::kTopMargin);  // 50 pt at 600 dpi
    p.printer.PrintLine(p.body, u"first", Alignment::Left);
    EXPECT_EQ(p.surface->Texts().back().y, 417);
    EXPECT_GT(p.printer.LineTop(), 417);

    // Remembers where the record of calls stood, so that the check below sees just what NewPage
    // itself does.
    const std::size_t before = p.surface->Calls().size();
    p.printer.NewPage();
    EXPECT_EQ(p.printer.LineTop(), 417);
    // Nothing is selected again on the new page: only the page calls happen.
    const std::vector<SurfaceCall> after(p.surface->Calls().begin() + std::ptrdiff_t(before),
                                         p.surface->Calls().end());
    EXPECT_EQ(KindsOf(after, {Kind::EndPage, Kind::StartPage, Kind::UseFont, Kind::UsePen}),
              (std::vector<Kind>{Kind::EndPage, Kind::StartPage}));
    p.printer.PrintLine(p.body, u"second", Alignment::Left);
    EXPECT_EQ(p.surface->Texts().back().page, 2);
    EXPECT_EQ(p.surface->Texts().back().y, 417);

    p.printer.EndJob();
    EXPECT_EQ(KindsOf(p.surface->Calls(), {Kind::StartDocument, Kind::StartPage, Kind::EndPage, Kind::EndDocument}),
              (std::vector<Kind>{Kind::StartDocument, Kind::StartPage, Kind::EndPage, Kind::StartPage,
                                 Kind::EndPage, Kind::EndDocument}));
}

// Margins given in points are rounded to the nearest device unit: 208.33 becomes 208 here, while
// 50 * 600 / 72 = 416.67 becomes 417 at 600 dpi.
TEST(ReportPrinterJob, TopMarginFollowsTheVerticalResolution) {
    BoundPrinter p({.pageWidth = 2400, .pageHeight = 3400, .dpi = 300});
    p.StartLikeReport();
    EXPECT_EQ(p.printer.LineTop(), 208);  // 50 * 300 / 72 = 208.33
}

// A set holds two sizes, each regular and bold, made in that order. Heights are negative, which
// asks for a character height and not a cell height: 14 points at 600 dpi are 14 * 600 / 72 =
// 116.67, so -117.
TEST(ReportPrinterFonts, FontSetsAreRequestedByCharacterHeightInAscendingIndex) {
    BoundPrinter p;
    p.printer.StartJob();
    EXPECT_EQ(p.printer.AddFontSet(14, 16), 0);
    EXPECT_EQ(p.printer.AddFontSet(18, 22), 1);

    std::vector<FontRequest> made;
    for (const SurfaceCall& call : p.surface->Calls())
        if (call.kind == Kind::MakeFont) made.push_back(call.font);
    // Two sets of four fonts. The loop below indexes both arrays by this count, so it must hold
    // first.
    ASSERT_EQ(made.size(), 8u);
    const int heights[] = {-117, -117, -133, -133, -150, -150, -183, -183};
    const int weights[] = {400, 700, 400, 700, 400, 700, 400, 700};
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(made[i].height, heights[i]);
        EXPECT_EQ(made[i].weight, weights[i]);
        EXPECT_EQ(made[i].face, u"Arial");
        EXPECT_EQ(made[i].pitchAndFamily, 1);
        EXPECT_EQ(made[i].charSet, 0);
        EXPECT_EQ(made[i].width, 0);
        EXPECT_FALSE(made[i].italic || made[i].underline || made[i].strikeOut);
    }
    // The newest set is current with its first-size regular font selected.
    EXPECT_EQ(p.printer.CurrentFontSet(), 1);
    ASSERT_NE(p.surface->SelectedFont(), nullptr);
    EXPECT_EQ(p.surface->SelectedFont()->height, -150);
    EXPECT_EQ(p.surface->SelectedFont()->weight, 400);
}

// Styles count through a set as it was made: 0 and 1 are the first size regular and bold, 2 and 3
// the second size. Style 3 of the title set is therefore 22 points bold, -183.
TEST(ReportPrinterFonts, StyleIsRememberedPerSetWithoutChangingTheCurrentSet) {
    BoundPrinter p;
    p.StartLikeReport();
    p.printer.SelectFontSet(0);
    p.printer.SetFontStyle(1, 3);
    // SetFontStyle selects the font of the set it is given but leaves the current set alone. Until
    // the next SelectFontSet, the selected font belongs to set 1 while set 0 is current.
    EXPECT_EQ(p.printer.CurrentFontSet(), 0);
    EXPECT_EQ(p.surface->SelectedFont()->height, -183);
    EXPECT_EQ(p.surface->SelectedFont()->weight, 700);

    p.printer.SelectFontSet(0);  // style 0 of the body set
    EXPECT_EQ(p.surface->SelectedFont()->height, -117);
    EXPECT_EQ(p.surface->SelectedFont()->weight, 400);
    p.printer.SelectFontSet(1);  // the title set remembers style 3
    EXPECT_EQ(p.printer.CurrentFontSet(), 1);
    EXPECT_EQ(p.surface->SelectedFont()->height, -183);

    // Indices and styles out of range change nothing.
    p.printer.SelectFontSet(2);
    // Styles run from 0 to 3, so 4 is the first one out of range, as 2 is for the two font sets
    // above.
    p.printer.SetFontStyle(0, 4);
    p.printer.SetFontStyle(-1, 0);
    EXPECT_EQ(p.printer.CurrentFontSet(), 1);
    EXPECT_EQ(p.surface->SelectedFont()->height, -183);
}

// Column widths are relative and grow by a whole factor: the usable width is 4800 - 400 = 4400,
// and 4400 / 1800 gives 2, so 600 and 1200 become 1200 and 2400.
TEST(ReportPrinterTable, ColumnsScaleToTheUsableWidthAndResetKeepsThem) {
    BoundPrinter p;
    p.StartLikeReport();
    const ColumnSpec relative[] = {{600, Alignment::Left}, {1200, Alignment::Right}};
    p.printer.SetColumns(relative);
    EXPECT_EQ(p.printer.Table().columns,
              (std::vector<ColumnSpec>{{1200, Alignment::Left}, {2400, Alignment::Right}}));

    p.printer.Table().gap = 80;
    p.printer.Table().horizontalRules = p.printer.Table().verticalRules = true;
    p.printer.Table().rulePenWidth = 3;
    // A reset restores the gap, the rules and the pen width but keeps the scaled widths.
    // Alignments do go back to left, so the second column does not stay right-aligned.
    p.printer.ResetTable();
    EXPECT_EQ(p.printer.Table().gap, 50);
    EXPECT_FALSE(p.printer.Table().horizontalRules);
    EXPECT_FALSE(p.printer.Table().verticalRules);
    EXPECT_EQ(p.printer.Table().rulePenWidth, 0);
    EXPECT_EQ(p.printer.Table().columns,
              (std::vector<ColumnSpec>{{1200, Alignment::Left}, {2400, Alignment::Left}}));
}

// The factor is a whole number, so it drops to 0 as soon as the usable width is less than the sum
// of the relative widths: 1500 / 1800 gives 0, and every column with it.
TEST(ReportPrinterTable, ANarrowPageGetsZeroWidthColumns) {
    BoundPrinter p({.pageWidth = 1900, .pageHeight = 2000, .dpi = 150});
    p.StartLikeReport();  // usable width 1500 < 1800
    const ColumnSpec relative[] = {{600, Alignment::Left}, {1200, Alignment::Left}};
    p.printer.SetColumns(relative);
    EXPECT_EQ(p.printer.Table().columns[0].width, 0);
    EXPECT_EQ(p.printer.Table().columns[1].width, 0);
}

// The print dialog is the boundary: a chooser that hands out a surface, or
// nothing when the user cancels.
class ScriptedChooser : public PrinterChooser {
public:
    explicit ScriptedChooser(bool cancel) : cancel_(cancel) {}
    std::unique_ptr<PrintSurface> ChoosePrinter() override {
        // Counted before the cancel check, so a cancelled dialog counts as asked too.
        ++asked;
        if (cancel_) return nullptr;
        auto surface = std::make_unique<RecordingSurface>();
        // Taken before the surface is handed over. Ownership goes to the caller, so this pointer
        // is valid only as long as the caller keeps the surface.
        last = surface.get();
        return surface;
    }
    int asked = 0;
    RecordingSurface* last = nullptr;

private:
    bool cancel_;
};

// A null surface from the chooser means the user cancelled, and PrintRecord reports that as false.
// Neither a cancel nor a successful print is remembered: the next call asks again.
TEST(ReportPrinterChoice, CancellingPrintsNothingAndEveryPrintAsksAgain) {
    const TextLookup lookup = [](std::u16string_view) { return std::u16string(u"x"); };
    ScriptedChooser cancelling(true);
    EXPECT_FALSE(PrintRecord(cancelling, Record{}, lookup));
    EXPECT_FALSE(PrintRecord(cancelling, Record{}, lookup));
    EXPECT_EQ(cancelling.asked, 2);

    // Without a surface the calls below do nothing and do not fail: a font set gets the index -1
    // and the line top stays 0.
    ReportPrinter unbound;  // nothing is drawn or started without a printer
    EXPECT_FALSE(unbound.ChoosePrinter(cancelling));
    unbound.StartJob();
    EXPECT_EQ(unbound.AddFontSet(14, 16), -1);
    unbound.PrintLine(0, u"text", Alignment::Left);
    EXPECT_EQ(unbound.LineTop(), 0);

    // The same chooser serves two prints, and each receives a new surface of its own.
    ScriptedChooser choosing(false);
    EXPECT_TRUE(PrintRecord(choosing, Record{}, lookup));
    EXPECT_TRUE(PrintRecord(choosing, Record{}, lookup));
    EXPECT_EQ(choosing.asked, 2);
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Lends a surface that outlives the printer, to see what the printer leaves
// behind when it is destroyed.
class LentSurface final : public PrintSurface {
public:
    // Holds a reference and owns nothing. The printer takes ownership of this wrapper and destroys
    // it, while the recording behind it stays readable, so the target has to outlive the wrapper.
    explicit LentSurface(RecordingSurface& target) : t_(target) {}
    int GetDeviceMetric(DeviceMetric m) const override { return t_.GetDeviceMetric(m); }
    FontHandle MakeFont(const FontRequest& r) override { return t_.MakeFont(r); }
    void UseFont(FontHandle f) override { t_.UseFont(f); }
    void FreeFont(FontHandle f) override { t_.FreeFont(f); }
    TextExtent MeasureText(std::u16string_view s) const override { return t_.MeasureText(s); }
    void DrawTextAt(int x, int y, std::u16string_view s) override { t_.DrawTextAt(x, y, s); }
    PenHandle MakePen(int w) override { return t_.MakePen(w); }
    // The return value has to be passed on: it is the pen selected before, which is needed to put
    // that pen back after a row.
    PenHandle UsePen(PenHandle p) override { return t_.UsePen(p); }
    void FreePen(PenHandle p) override { t_.FreePen(p); }
    void MoveTo(int x, int y) override { t_.MoveTo(x, y); }
    void LineTo(int x, int y) override { t_.LineTo(x, y); }
    DeviceRect GetClipBox() const override { return t_.GetClipBox(); }
    void ClipToRect(const DeviceRect& r) override { t_.ClipToRect(r); }
    void StartDocument(std::u16string_view n) override { t_.StartDocument(n); }
    void StartPage() override { t_.StartPage(); }
    void EndPage() override { t_.EndPage(); }
    void EndDocument() override { t_.EndDocument(); }
    int CopiesToDraw() const override { return t_.CopiesToDraw(); }

private:
    RecordingSurface& t_;
};

// The recording surface is declared outside the inner block, so its counts can be read both while
// the printer lives and after it is gone.
TEST(ReportPrinterJob, FontsAndPensAreReleasedWhenTheJobEnds) {
    RecordingSurface surface;
    {
        ReportPrinter printer;
        printer.BindSurface(std::make_unique<LentSurface>(surface));
        PrintRecordReport(printer, Record{}, [](std::u16string_view) { return std::u16string(u"a|b"); });
        // Two font sets of four fonts each. They are still held after the report is printed.
        EXPECT_EQ(surface.LiveFonts(), 8);
        EXPECT_EQ(surface.LivePens(), 0);  // each row frees its rule pen
        EXPECT_EQ(surface.SelectedPenWidth(), 0);
    }
    // Leaving the block destroys the printer, and that is when its fonts are freed.
    EXPECT_EQ(surface.LiveFonts(), 0);
}

}  // namespace
}  // namespace quillet
