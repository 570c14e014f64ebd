// report_printer.h - the print engine behind the Print command.
//
// One ReportPrinter lives for one print: it asks for a printer, runs one print
// document on it and is destroyed; nothing carries over to the next print.
// It lays out two things on a PrintSurface: text lines (PrintLine), which wrap
// at the usable width, and ruled table rows (PrintRow), whose cells are
// separated by '|' and wrap within their columns, so that a long name or
// address prints whole on a signed report, never cut. Both start a new page when
// the next line would reach below the bottom margin.
//
// Units. Device units are the printer's pixels. Points are 1/72 inch and
// become device units as MulDiv(points, LOGPIXELSY, 72); only the vertical
// resolution is ever used. Each PageSetup field names its unit: the top
// margin and the line spacing are in points, the other margins in device
// units (so a bottom margin of 50 is 1/12 inch at 600 dpi, not 50 points).
//
// Ownership. The engine owns the surface from ChoosePrinter (or BindSurface)
// until it is destroyed, and the eight or so fonts of its font sets, which it
// frees before the surface goes. Calls made before a surface is bound do
// nothing. Out-of-range font-set indices and styles are ignored.
#pragma once

#include "print/print_surface.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quillet {

// Text and cell alignment codes.
enum class Alignment { Centre = 0, Left = 1, Right = 2 };

struct ColumnSpec {
    int width = 0;  // relative units for SetColumns; device units once installed
    Alignment alignment = Alignment::Left;
    friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

struct TableLayout {
    std::vector<ColumnSpec> columns;
    int gap = 50;                 // device units between columns
    bool horizontalRules = false;
    bool verticalRules = false;
    int rulePenWidth = 0;         // device units; 0 is one device pixel
};

struct PageSetup {
    int leftMargin = 0;    // device units
    int topMargin = 0;     // points
    int rightMargin = 0;   // device units
    int bottomMargin = 0;  // device units
    int lineSpacing = 0;   // points, added below each line and around each row
};

// Four fonts of one face: style 0 first size regular, 1 first size bold,
// 2 second size regular, 3 second size bold.
struct FontSet {
    std::array<FontHandle, 4> fonts{};
    int style = 0;
};

// Finds a printer, for instance by showing the print dialog. Returns a surface
// bound to the chosen printer, or nothing when the user cancelled or the
// printer could not be opened.
class PrinterChooser {
public:
    virtual ~PrinterChooser() = default;
    virtual std::unique_ptr<PrintSurface> ChoosePrinter() = 0;
};

class ReportPrinter {
public:
    ReportPrinter() = default;
    ~ReportPrinter();
    ReportPrinter(const ReportPrinter&) = delete;
    ReportPrinter& operator=(const ReportPrinter&) = delete;

    // Asks `chooser` for a printer. True when one was chosen and bound.
    bool ChoosePrinter(PrinterChooser& chooser);
    // Binds a surface without asking (PDF output, tests). Null unbinds nothing.
    void BindSurface(std::unique_ptr<PrintSurface> surface);
    bool HasSurface() const { return surface_ != nullptr; }

    // Starts the document (with an empty name) and reads the page size.
    void StartJob();
    // Creates a set of `firstSize` and `secondSize` points, makes it current
    // with style 0 selected and returns its index; -1 when unbound.
    int AddFontSet(int firstSize, int secondSize);
    // Stores the style (0-3) of a set and selects that font; the current set
    // stays as it is.
    void SetFontStyle(int set, int style);
    // Makes a set current and selects its font of its stored style.
    void SelectFontSet(int set);

    void SetPageSetup(const PageSetup& setup) { setup_ = setup; }
    const PageSetup& Setup() const { return setup_; }

    // Starts the first page; the line top goes to the top margin.
    void BeginFirstPage();
    // Ends the page and starts the next one at the top margin. The selected
    // font and pen stay selected.
    void NewPage();
    // Ends the page, then the document.
    void EndJob();

    // Installs columns given in relative widths, scaled to the usable width:
    // unit = usable width / sum of widths (truncated), each width * unit.
    // A sum of 0 or less installs zero-width columns.
    void SetColumns(std::span<const ColumnSpec> columns);
    // Gap 50, rules off, pen width 0, every column left-aligned; the columns
    // and their widths stay.
    void ResetTable();
    TableLayout& Table() { return table_; }
    const TableLayout& Table() const { return table_; }

    // Prints `text` in font set `set`, wrapping it at the usable width, and
    // moves the line top below it. An empty text prints a blank line as high
    // as "A".
    void PrintLine(int set, std::u16string_view text, Alignment alignment);
    // Prints one table row: cells separated by '|', at most one per column
    // (further bars stay inside the last cell as text). Each cell is clipped
    // to its column; a cell wider than its column wraps within it (see
    // CellLines), and the row grows to its longest cell. A row that does not
    // fit below the line top starts the next page; one taller than a page
    // goes on over as many pages as it needs. With horizontal rules on, the
    // row moves the line top down by its height plus twice the line spacing;
    // otherwise a one-line row leaves it where it was, and a wrapped row
    // moves it to its last line. A table without columns prints nothing.
    void PrintRow(int set, std::u16string_view text);

    // The width of `text` in font set `set` (in its stored style), in device
    // units; selects that set, as PrintLine does. 0 when unbound.
    int TextWidth(int set, std::u16string_view text);

    int PageWidth() const { return pageWidth_; }
    int PageHeight() const { return pageHeight_; }
    int LineTop() const { return lineTop_; }
    int CurrentFontSet() const { return currentFontSet_; }
    int FontSetCount() const { return int(fontSets_.size()); }
    // The usable width: page width - right margin - left margin.
    int UsableWidth() const { return pageWidth_ - setup_.rightMargin - setup_.leftMargin; }
    // The document passes the surface wants for the requested copies (>= 1).
    int CopiesToDraw() const;

private:
    int PointsToDevice(int points) const;
    int TopMarginInDevice() const { return PointsToDevice(setup_.topMargin); }
    void BreakPageIfNeeded(int cy);
    // A table row's rules: the column's left and right rules from `s` above
    // the line top to `s` below a row `height` high; the rules above and below
    // the row, which move the line top past it.
    void DrawColumnRules(bool first, int x, int w, int gap, int s, int height);
    void DrawRowRules(int columns, int total, int gap, int s, int height);
    std::vector<std::u16string_view> BreakIntoLines(std::u16string_view text, int lineCount) const;
    // The lines a table cell is drawn in within `width`: the cell itself when
    // it fits (or cannot be wrapped), otherwise several, each fitting.
    std::vector<std::u16string> CellLines(std::u16string_view cell, int width) const;
    void PrintOneLineRow(const std::vector<std::u16string_view>& cells);
    void PrintWrappedRow(const std::vector<std::vector<std::u16string>>& lines, std::size_t rowLines);

    int pageWidth_ = 0;
    int pageHeight_ = 0;
    PageSetup setup_;
    int lineTop_ = 0;
    std::vector<FontSet> fontSets_;
    int currentFontSet_ = -1;
    TableLayout table_;
    std::unique_ptr<PrintSurface> surface_;
};

}  // namespace quillet
