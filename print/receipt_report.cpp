/*
 * Measures all lines before the first page begins, settles on one font set in which the widest
 * fits, then draws the title and lines once per copy within a single job.
 */
#include "print/receipt_report.h"

#include <algorithm>

namespace quillet {
namespace {

// The record report's margins and sizes: a receipt looks like its sibling.
constexpr PageSetup kReceiptSetup{200, 50, 200, 50, 6};
constexpr int kBodySmall = 14, kBodyLarge = 16;
constexpr int kTitleSmall = 18, kTitleLarge = 22;
constexpr int kRegularSmall = 0, kBoldLarge = 3;
constexpr int kSmallest = 6;

}  // namespace

void PrintReceiptReport(ReportPrinter& printer, std::u16string_view title, std::span<const std::u16string> lines) {
    if (!printer.HasSurface()) return;
    printer.StartJob();
    const int body = printer.AddFontSet(kBodySmall, kBodyLarge);
    const int heading = printer.AddFontSet(kTitleSmall, kTitleLarge);
    printer.SetPageSetup(kReceiptSetup);
    // One size for every line: the body's, or as much smaller as the widest
    // line needs to stay whole.
    int set = body;
    const int usable = printer.UsableWidth();
    int widest = 0;
    for (const std::u16string& line : lines) widest = std::max(widest, printer.TextWidth(body, line));
    if (usable > 0 && widest > usable) {
        // The first guess scales the body size in proportion: usable 4000 and widest 5000 give 14
        // * 4000 / 5000 = 11. Real widths need not scale exactly, so each size is measured and
        // lowered by one until all lines fit; size 6 is taken even if they do not.
        for (int size = std::max(kSmallest, kBodySmall * usable / widest);; --size) {
            set = printer.AddFontSet(size, size);
            if (set < 0) {
                set = body;
                break;
            }
            bool fits = true;
            for (const std::u16string& line : lines) fits = fits && printer.TextWidth(set, line) <= usable;
            if (fits || size <= kSmallest) break;
        }
    }
    // Trying sizes may have left another set current; the page begins with the heading's.
    printer.SelectFontSet(heading);
    printer.BeginFirstPage();
    const int copies = printer.CopiesToDraw();
    for (int copy = 0; copy < copies; ++copy) {
        // BeginFirstPage has already opened the first copy's page.
        if (copy > 0) printer.NewPage();
        printer.SetFontStyle(heading, kBoldLarge);
        printer.PrintLine(heading, title, Alignment::Left);
        printer.PrintLine(heading, u"", Alignment::Left);
        printer.SetFontStyle(set, kRegularSmall);
        for (const std::u16string& line : lines) printer.PrintLine(set, line, Alignment::Left);
    }
    printer.EndJob();
}

}  // namespace quillet
