// print_fixture.h - a ReportPrinter bound to a RecordingSurface, set up as the
// report sets it up: 600 dpi, page width 4800, margins 200/50pt/200/50,
// spacing 6 pt, a body set (14/16 pt) and a title set (18/22 pt).
//
// Figures that follow from the recording surface's metrics at 600 dpi:
//   14 pt -> height -117, characters 59 wide, text height 141;
//   22 pt -> height -183, characters 92 wide, text height 220;
//   s = 50, usable width W = 4400, top margin 417.
#pragma once

#include "print/recording_surface.h"
#include "print/report_printer.h"

#include <memory>

namespace quillet::test {

inline constexpr int kBodyCharWidth = 59;
inline constexpr int kBodyHeight = 141;
inline constexpr int kSpacing = 50;
inline constexpr int kTopMargin = 417;

struct BoundPrinter {
    explicit BoundPrinter(RecordingSurface::Options options = {}) {
        auto owned = std::make_unique<RecordingSurface>(options);
        surface = owned.get();
        printer.BindSurface(std::move(owned));
    }
    // StartJob, both font sets, the report's page set-up, first page.
    void StartLikeReport() {
        printer.StartJob();
        body = printer.AddFontSet(14, 16);
        title = printer.AddFontSet(18, 22);
        printer.SetPageSetup({200, 50, 200, 50, 6});
        printer.BeginFirstPage();
    }
    void ReportColumnsWithRules() {
        const ColumnSpec columns[] = {{600, Alignment::Left}, {1200, Alignment::Left}};
        printer.SetColumns(columns);
        printer.Table().horizontalRules = true;
        printer.Table().verticalRules = true;
    }

    ReportPrinter printer;
    RecordingSurface* surface = nullptr;  // owned by printer
    int body = -1;
    int title = -1;
};

}  // namespace quillet::test
