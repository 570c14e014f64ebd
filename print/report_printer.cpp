#include "print/report_printer.h"

#include "print/mul_div.h"

#include <algorithm>
#include <numeric>

namespace quillet {

namespace {

constexpr std::u16string_view kFontFace = u"Arial";
constexpr int kRegular = 400;
constexpr int kBold = 700;
// Pitch-and-family value the report has always asked for with its face name.
constexpr int kPitchAndFamily = 1;
// A line break may give back at most this many characters, counted from the
// last space of the line to its end, space included; beyond that the line is
// cut at the width instead, in the middle of a word.
constexpr std::size_t kMaxWordCarry = 20;
constexpr std::u16string_view kMeasureEmptyAs = u"A";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Selects a rule pen for the lifetime of the guard, then puts the previous
// pen back and frees the rule pen.
class ScopedPen {
public:
    ScopedPen(PrintSurface& surface, int width)
        : surface_(surface), pen_(surface.MakePen(width)), previous_(surface.UsePen(pen_)) {}
    ~ScopedPen() {
        surface_.UsePen(previous_);
        surface_.FreePen(pen_);
    }
    ScopedPen(const ScopedPen&) = delete;
    ScopedPen& operator=(const ScopedPen&) = delete;

private:
    PrintSurface& surface_;
    PenHandle pen_;
    PenHandle previous_;
};

// Splits a row text at the bars into at most `maxCells` cells; the last cell
// keeps any further bars as text.
std::vector<std::u16string_view> SplitCells(std::u16string_view text, std::size_t maxCells) {
    std::vector<std::u16string_view> cells;
    std::size_t start = 0;
    while (cells.size() + 1 < maxCells) {
        const std::size_t bar = text.find(u'|', start);
        if (bar == std::u16string_view::npos) break;
        cells.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    cells.push_back(text.substr(start));
    return cells;
}

}  // namespace

ReportPrinter::~ReportPrinter() {
    if (!surface_) return;
    for (const FontSet& set : fontSets_)
        for (FontHandle font : set.fonts)
            if (font != 0) surface_->FreeFont(font);
}

bool ReportPrinter::ChoosePrinter(PrinterChooser& chooser) {
    std::unique_ptr<PrintSurface> surface = chooser.ChoosePrinter();
    if (!surface) return false;
    BindSurface(std::move(surface));
    return true;
}

void ReportPrinter::BindSurface(std::unique_ptr<PrintSurface> surface) {
    if (surface) surface_ = std::move(surface);
}

int ReportPrinter::PointsToDevice(int points) const {
    if (!surface_) return 0;
    return MulDiv(points, surface_->GetDeviceMetric(DeviceMetric::LogPixelsY), 72);
}

int ReportPrinter::CopiesToDraw() const {
    return surface_ ? std::max(1, surface_->CopiesToDraw()) : 1;
}

void ReportPrinter::StartJob() {
    if (!surface_) return;
    // The document is named after the application's title text; Quillet
    // defines none, so the print queue shows an empty name.
    surface_->StartDocument(u"");
    pageWidth_ = surface_->GetDeviceMetric(DeviceMetric::HorzRes);
    pageHeight_ = surface_->GetDeviceMetric(DeviceMetric::VertRes);
}

int ReportPrinter::AddFontSet(int firstSize, int secondSize) {
    if (!surface_) return -1;
    const int dpi = surface_->GetDeviceMetric(DeviceMetric::LogPixelsY);
    const std::array<std::pair<int, int>, 4> styles = {{
        {firstSize, kRegular}, {firstSize, kBold}, {secondSize, kRegular}, {secondSize, kBold}}};
    FontSet set;
    for (std::size_t i = 0; i < styles.size(); ++i) {
        FontRequest request;
        request.face = std::u16string(kFontFace);
        // Negative: the size is the character height, not the cell height.
        request.height = -MulDiv(styles[i].first, dpi, 72);
        request.weight = styles[i].second;
        request.pitchAndFamily = kPitchAndFamily;
        set.fonts[i] = surface_->MakeFont(request);
    }
    fontSets_.push_back(set);
    currentFontSet_ = int(fontSets_.size()) - 1;
    surface_->UseFont(set.fonts[0]);
    return currentFontSet_;
}

void ReportPrinter::SetFontStyle(int set, int style) {
    if (!surface_ || set < 0 || set >= int(fontSets_.size()) || style < 0 || style > 3) return;
    fontSets_[std::size_t(set)].style = style;
    surface_->UseFont(fontSets_[std::size_t(set)].fonts[std::size_t(style)]);
}

void ReportPrinter::SelectFontSet(int set) {
    if (!surface_ || set < 0 || set >= int(fontSets_.size())) return;
    currentFontSet_ = set;
    const FontSet& fonts = fontSets_[std::size_t(set)];
    surface_->UseFont(fonts.fonts[std::size_t(fonts.style)]);
}

void ReportPrinter::BeginFirstPage() {
    if (!surface_) return;
    surface_->StartPage();
    lineTop_ = TopMarginInDevice();
}

void ReportPrinter::NewPage() {
    if (!surface_) return;
    surface_->EndPage();
    surface_->StartPage();
    lineTop_ = TopMarginInDevice();
}

void ReportPrinter::EndJob() {
    if (!surface_) return;
    surface_->EndPage();
    surface_->EndDocument();
}

void ReportPrinter::SetColumns(std::span<const ColumnSpec> columns) {
    int sum = 0;
    for (const ColumnSpec& column : columns) sum += column.width;
    const int unit = sum > 0 ? UsableWidth() / sum : 0;
    table_.columns.clear();
    for (const ColumnSpec& column : columns)
        table_.columns.push_back({column.width * unit, column.alignment});
}

void ReportPrinter::ResetTable() {
    table_.gap = 50;
    table_.horizontalRules = false;
    table_.verticalRules = false;
    table_.rulePenWidth = 0;
    for (ColumnSpec& column : table_.columns) column.alignment = Alignment::Left;
}

void ReportPrinter::DrawColumnRules(bool first, int x, int w, int gap, int s, int height) {
    const int leftRule = first ? x - gap / 4 : x - gap / 2;
    const int rightRule = x + w + gap / 2;
    for (int ruleX : {leftRule, rightRule}) {
        surface_->MoveTo(ruleX, lineTop_ - s);
        surface_->LineTo(ruleX, lineTop_ + s + height);
    }
}

void ReportPrinter::DrawRowRules(int columns, int total, int gap, int s, int height) {
    const int ruleEnd = setup_.leftMargin + total + columns * gap - gap / 4;
    lineTop_ -= s;
    surface_->MoveTo(setup_.leftMargin, lineTop_);
    surface_->LineTo(ruleEnd, lineTop_);
    lineTop_ += PointsToDevice(2 * setup_.lineSpacing) + height;
    surface_->MoveTo(setup_.leftMargin, lineTop_);
    surface_->LineTo(ruleEnd, lineTop_);
    lineTop_ += s;
}

void ReportPrinter::BreakPageIfNeeded(int cy) {
    const int s = PointsToDevice(setup_.lineSpacing);
    if (lineTop_ + s + cy > pageHeight_ - setup_.bottomMargin) NewPage();
}

std::vector<std::u16string_view> ReportPrinter::BreakIntoLines(std::u16string_view text,
                                                               int lineCount) const {
    const int width = UsableWidth();
    std::vector<std::u16string_view> lines;
    std::size_t start = 0;
    // The line count comes from the whole text's width, but breaking after a
    // space leaves lines short, so the text may need more lines than that;
    // they are printed rather than dropping the end of the text.
    while (int(lines.size()) < lineCount || start < text.size()) {
        if (start >= text.size()) {
            lines.push_back(std::u16string_view());
            continue;
        }
        const std::u16string_view rest = text.substr(start);
        std::size_t length = 0;
        while (true) {
            // Grow by one character, keeping a surrogate pair together.
            length += (IsHighSurrogate(rest[length]) && length + 1 < rest.size() &&
                       IsLowSurrogate(rest[length + 1])) ? 2 : 1;
            if (length == rest.size()) break;
            if (surface_->MeasureText(rest.substr(0, length)).cx >= width) break;
        }
        const std::u16string_view candidate = rest.substr(0, length);
        if (length == rest.size()) {
            lines.push_back(candidate);
            start = text.size();
            continue;
        }
        const std::size_t lastSpace = candidate.rfind(u' ');
        if (lastSpace != std::u16string_view::npos && length - lastSpace <= kMaxWordCarry) {
            lines.push_back(candidate.substr(0, lastSpace + 1));
            start += lastSpace + 1;
        } else {
            lines.push_back(candidate);
            start += length;
        }
    }
    return lines;
}

void ReportPrinter::PrintLine(int set, std::u16string_view text, Alignment alignment) {
    if (!surface_) return;
    SelectFontSet(set);
    const int usable = UsableWidth();
    const TextExtent whole = surface_->MeasureText(text.empty() ? kMeasureEmptyAs : text);
    const int s = PointsToDevice(setup_.lineSpacing);

    std::vector<std::u16string_view> lines;
    // A page too narrow to hold anything cannot be wrapped into; the text
    // goes out as one line rather than dividing by a zero width.
    if (whole.cx <= usable || usable <= 0)
        lines.push_back(text);
    else
        lines = BreakIntoLines(text, whole.cx / usable + (whole.cx % usable != 0 ? 1 : 0));

    for (std::u16string_view line : lines) {
        // A wrapped line is placed by its own width, so that centred and
        // right-aligned lines stay on the page.
        const int cx = lines.size() == 1 ? whole.cx : surface_->MeasureText(line).cx;
        int x = setup_.leftMargin;
        if (alignment == Alignment::Centre) x = setup_.leftMargin + usable / 2 - cx / 2;
        if (alignment == Alignment::Right) x = setup_.leftMargin + usable - cx;
        BreakPageIfNeeded(whole.cy);
        surface_->DrawTextAt(x, lineTop_, line);
        lineTop_ += s + whole.cy;
    }
}

int ReportPrinter::TextWidth(int set, std::u16string_view text) {
    if (!surface_) return 0;
    SelectFontSet(set);
    return surface_->MeasureText(text).cx;
}

// A cell that fits its column is one line, drawn as it is. A wider one is
// broken so that every line fits: after the last blank that fits when that
// carries no more than kMaxWordCarry characters to the next line, otherwise
// at the width, in the middle of a word (never inside a surrogate pair). The
// cell's leading blanks (the indent a value row starts its value with) begin
// every line. A column too narrow for the indent and one character cannot
// be wrapped into; such a cell stays one line, cut at the column's edge.
std::vector<std::u16string> ReportPrinter::CellLines(std::u16string_view cell, int width) const {
    std::vector<std::u16string> lines;
    if (surface_->MeasureText(cell.empty() ? kMeasureEmptyAs : cell).cx <= width) {
        lines.emplace_back(cell);
        return lines;
    }
    const std::size_t bodyStart = std::min(cell.find_first_not_of(u' '), cell.size());
    const std::u16string_view indent = cell.substr(0, bodyStart);
    const std::u16string_view body = cell.substr(bodyStart);
    auto widthOf = [&](std::u16string_view piece) {
        std::u16string line(indent);
        line += piece;
        return surface_->MeasureText(line).cx;
    };
    // Where each character of the body ends: the places a line may end.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (IsHighSurrogate(body[i]) && i + 1 < body.size() && IsLowSurrogate(body[i + 1])) ++i;
        ends.push_back(i + 1);
    }
    if (ends.empty() || widthOf(body.substr(0, ends[0])) > width) {
        lines.emplace_back(cell);
        return lines;
    }
    std::size_t first = 0;  // index into ends of the line's first character
    std::size_t start = 0;  // where the line starts in the body
    while (start < body.size()) {
        const std::u16string_view rest = body.substr(start);
        if (widthOf(rest) <= width) {
            lines.push_back(std::u16string(indent) + std::u16string(rest));
            break;
        }
        // The most characters that fit, by halving (a longer piece is never
        // narrower); at least one, so that every line moves on.
        std::size_t low = first, high = ends.size() - 1;
        while (low < high) {
            const std::size_t mid = low + (high - low + 1) / 2;
            if (widthOf(body.substr(start, ends[mid] - start)) <= width)
                low = mid;
            else
                high = mid - 1;
        }
        const std::size_t fits = ends[low] - start;
        std::size_t length = fits;
        if (rest[fits] == u' ') {
            // The word ends at the edge: the blanks after it end this line.
            length = std::min(rest.find_first_not_of(u' ', fits), rest.size());
        } else if (const std::size_t space = rest.substr(0, fits).rfind(u' ');
                   space != std::u16string_view::npos && fits - space <= kMaxWordCarry) {
            length = space + 1;
        }
        lines.push_back(std::u16string(indent) + std::u16string(rest.substr(0, length)));
        start += length;
        while (first < ends.size() && ends[first] <= start) ++first;
    }
    return lines;
}

void ReportPrinter::PrintRow(int set, std::u16string_view text) {
    if (!surface_ || table_.columns.empty()) return;
    SelectFontSet(set);
    const std::vector<std::u16string_view> cells = SplitCells(text, table_.columns.size());
    std::vector<std::vector<std::u16string>> lines;
    std::size_t rowLines = 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        lines.push_back(CellLines(cells[i], table_.columns[i].width));
        rowLines = std::max(rowLines, lines.back().size());
    }
    if (rowLines == 1)
        PrintOneLineRow(cells);
    else
        PrintWrappedRow(lines, rowLines);
}

void ReportPrinter::PrintOneLineRow(const std::vector<std::u16string_view>& cells) {
    int total = 0;
    for (const ColumnSpec& column : table_.columns) total += column.width;
    const ScopedPen pen(*surface_, table_.rulePenWidth);
    const int s = PointsToDevice(setup_.lineSpacing);
    const int gap = table_.gap;

    int x = setup_.leftMargin;
    int cy = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const ColumnSpec& column = table_.columns[i];
        const int w = column.width;
        const TextExtent extent = surface_->MeasureText(cells[i].empty() ? kMeasureEmptyAs : cells[i]);
        cy = extent.cy;
        if (i > 0)
            x += gap;
        else if (table_.verticalRules || column.alignment != Alignment::Left)
            x += gap / 4;

        int textX = x;
        if (column.alignment == Alignment::Centre) textX = x + w / 2 - extent.cx / 2;
        if (column.alignment == Alignment::Right) textX = x + w - extent.cx;

        BreakPageIfNeeded(cy);
        const DeviceRect remembered = surface_->GetClipBox();
        surface_->ClipToRect({x, lineTop_, x + w, lineTop_ + cy + s});
        surface_->DrawTextAt(textX, lineTop_, cells[i]);
        surface_->ClipToRect(remembered);

        if (table_.verticalRules) DrawColumnRules(i == 0, x, w, gap, s, cy);
        x += w;
    }

    if (table_.horizontalRules) DrawRowRules(int(cells.size()), total, gap, s, cy);
}

// A row of several lines is drawn as one ruled row whose cells stand
// `rowLines` text lines high. When it does not fit below the line top it
// starts the next page, as a one-line row does; a row taller than a whole
// page fills the page, is ruled off there and goes on at the top of the
// next, in the same columns, as often as it must.
void ReportPrinter::PrintWrappedRow(const std::vector<std::vector<std::u16string>>& lines, std::size_t rowLines) {
    int total = 0;
    for (const ColumnSpec& column : table_.columns) total += column.width;
    const ScopedPen pen(*surface_, table_.rulePenWidth);
    const int s = PointsToDevice(setup_.lineSpacing);
    const int gap = table_.gap;
    const int cy = std::max(1, surface_->MeasureText(kMeasureEmptyAs).cy);
    const int limit = pageHeight_ - setup_.bottomMargin;
    auto linesBelow = [&](int top) { return std::max(0, (limit - top - s) / cy); };

    std::size_t done = 0;
    while (done < rowLines) {
        const std::size_t remaining = rowLines - done;
        std::size_t count = remaining;
        if (lineTop_ + s + int(remaining) * cy > limit) {
            const std::size_t onNewPage = std::size_t(linesBelow(TopMarginInDevice()));
            const std::size_t onThisPage = std::size_t(linesBelow(lineTop_));
            if (remaining <= onNewPage || onThisPage == 0) {
                NewPage();
                count = std::min(remaining, std::max<std::size_t>(1, onNewPage));
            } else {
                count = onThisPage;
            }
        }
        const int height = int(count) * cy;

        int x = setup_.leftMargin;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ColumnSpec& column = table_.columns[i];
            const int w = column.width;
            if (i > 0)
                x += gap;
            else if (table_.verticalRules || column.alignment != Alignment::Left)
                x += gap / 4;

            const DeviceRect remembered = surface_->GetClipBox();
            surface_->ClipToRect({x, lineTop_, x + w, lineTop_ + height + s});
            for (std::size_t j = done; j < done + count && j < lines[i].size(); ++j) {
                const std::u16string& line = lines[i][j];
                const int cx = surface_->MeasureText(line.empty() ? kMeasureEmptyAs : line).cx;
                int textX = x;
                if (column.alignment == Alignment::Centre) textX = x + w / 2 - cx / 2;
                if (column.alignment == Alignment::Right) textX = x + w - cx;
                surface_->DrawTextAt(textX, lineTop_ + int(j - done) * cy, line);
            }
            surface_->ClipToRect(remembered);

            if (table_.verticalRules) DrawColumnRules(i == 0, x, w, gap, s, height);
            x += w;
        }

        if (table_.horizontalRules) {
            DrawRowRules(int(lines.size()), total, gap, s, height);
        } else {
            // Without rules a row leaves the line top where its first line
            // stands; the further lines are passed, so nothing overprints them.
            lineTop_ += int(count - 1) * cy;
        }
        done += count;
    }
}

}  // namespace quillet
