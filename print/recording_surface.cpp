/*
 * Appends a SurfaceCall for each drawing operation and also keeps the live fonts, pens, selection
 * and clip, from which measuring and clip queries are answered. Texts and Lines store nothing
 * themselves: they replay the calls from the start and rebuild the clip, position or pen width in
 * force at each draw. An operation that changes such state must therefore be recorded as well as
 * applied. Queries leave no call behind.
 */
#include "print/recording_surface.h"

#include <cstdlib>

namespace quillet {

namespace {
// Applies again once the selected font has been freed, not just before the first selection.
constexpr int kDefaultFontHeight = 16;
}

RecordingSurface::RecordingSurface() : RecordingSurface(Options{}) {}

// The clip starts as the whole page, as GetClipBox must report while nothing is clipped.
RecordingSurface::RecordingSurface(const Options& options)
    : options_(options), clip_{0, 0, options.pageWidth, options.pageHeight} {}

int RecordingSurface::CharWidth(int height) {
    const int h = std::abs(height);
    // Adding 1 rounds the half up: height -117 gives 118 / 2 = 59.
    return (h + 1) / 2;
}

int RecordingSurface::CellHeight(int height) {
    const int h = std::abs(height);
    // Adding 4 before dividing by 5 rounds up: height -117 gives 706 / 5 = 141, where the exact
    // value is 140.4.
    return (6 * h + 4) / 5;
}

// The reference points into calls_ and holds only until the next Record, which may move the
// vector's elements; callers fill in their fields straight away.
SurfaceCall& RecordingSurface::Record(SurfaceCall::Kind kind) {
    SurfaceCall call;
    call.kind = kind;
    call.page = page_;
    calls_.push_back(std::move(call));
    return calls_.back();
}

// Null when no live font is selected. Handle 0 is never in the map, and the pointer stays good
// until that font is freed.
const FontRequest* RecordingSurface::SelectedFont() const {
    const auto it = fonts_.find(selectedFont_);
    return it == fonts_.end() ? nullptr : &it->second;
}

int RecordingSurface::SelectedPenWidth() const {
    const auto it = pens_.find(selectedPen_);
    return it == pens_.end() ? 0 : it->second;
}

std::vector<DrawnText> RecordingSurface::Texts() const {
    std::vector<DrawnText> texts;
    // The replay has to start from the same box as the constructor's clip.
    DeviceRect clip{0, 0, options_.pageWidth, options_.pageHeight};
    for (const SurfaceCall& call : calls_) {
        if (call.kind == SurfaceCall::Kind::ClipToRect) clip = call.rect;
        if (call.kind == SurfaceCall::Kind::DrawText)
            texts.push_back({call.page, call.x, call.y, call.text, call.font, clip});
    }
    return texts;
}

std::vector<DrawnLine> RecordingSurface::Lines() const {
    std::vector<DrawnLine> lines;
    int x = 0, y = 0;
    std::map<PenHandle, int> widths;
    int width = 0;
    for (const SurfaceCall& call : calls_) {
        switch (call.kind) {
        // MakePen stores the pen's width in the call's x.
        case SurfaceCall::Kind::MakePen: widths[call.handle] = call.x; break;
        case SurfaceCall::Kind::UsePen: width = widths.count(call.handle) ? widths[call.handle] : 0; break;
        case SurfaceCall::Kind::MoveTo: x = call.x; y = call.y; break;
        // Each line starts where the last one ended: MoveTo(0, 0), LineTo(10, 0), LineTo(10, 5)
        // gives two lines, the second from (10, 0).
        case SurfaceCall::Kind::LineTo:
            lines.push_back({call.page, x, y, call.x, call.y, width});
            x = call.x;
            y = call.y;
            break;
        default: break;
        }
    }
    return lines;
}

int RecordingSurface::GetDeviceMetric(DeviceMetric metric) const {
    switch (metric) {
    case DeviceMetric::HorzRes: return options_.pageWidth;
    case DeviceMetric::VertRes: return options_.pageHeight;
    case DeviceMetric::LogPixelsY: return options_.dpi;
    }
    return 0;
}

FontHandle RecordingSurface::MakeFont(const FontRequest& request) {
    // Fonts and pens draw on one counter starting at 1, so a handle never names both and 0 stays
    // free for "none".
    const FontHandle handle = nextHandle_++;
    fonts_[handle] = request;
    SurfaceCall& call = Record(SurfaceCall::Kind::MakeFont);
    call.handle = handle;
    call.font = request;
    return handle;
}

void RecordingSurface::UseFont(FontHandle font) {
    // Recorded even when the handle is unknown, so a test can see the call; the selection then
    // stays as it was.
    Record(SurfaceCall::Kind::UseFont).handle = font;
    if (fonts_.count(font)) selectedFont_ = font;
}

void RecordingSurface::FreeFont(FontHandle font) {
    Record(SurfaceCall::Kind::FreeFont).handle = font;
    fonts_.erase(font);
    if (selectedFont_ == font) selectedFont_ = 0;
}

TextExtent RecordingSurface::MeasureText(std::u16string_view text) const {
    const FontRequest* font = SelectedFont();
    const int height = font ? font->height : kDefaultFontHeight;
    // Three characters at height -100 measure 3 * 50 = 150 by 120. Size counts UTF-16 units, so a
    // surrogate pair is two characters wide.
    return {int(text.size()) * CharWidth(height), CellHeight(height)};
}

void RecordingSurface::DrawTextAt(int x, int y, std::u16string_view text) {
    SurfaceCall& call = Record(SurfaceCall::Kind::DrawText);
    call.x = x;
    call.y = y;
    call.text = std::u16string(text);
    // A copy, because the font may be freed before the test reads the call. With none selected the
    // default request stays.
    if (const FontRequest* font = SelectedFont()) call.font = *font;
}

PenHandle RecordingSurface::MakePen(int width) {
    const PenHandle handle = nextHandle_++;
    pens_[handle] = width;
    SurfaceCall& call = Record(SurfaceCall::Kind::MakePen);
    call.handle = handle;
    call.x = width;
    return handle;
}

PenHandle RecordingSurface::UsePen(PenHandle pen) {
    Record(SurfaceCall::Kind::UsePen).handle = pen;
    const PenHandle previous = selectedPen_;
    // Unlike UseFont, 0 is accepted here: it selects the default pen, so a caller can restore what
    // an earlier UsePen returned.
    if (pen == 0 || pens_.count(pen)) selectedPen_ = pen;
    return previous;
}

void RecordingSurface::FreePen(PenHandle pen) {
    Record(SurfaceCall::Kind::FreePen).handle = pen;
    pens_.erase(pen);
}

void RecordingSurface::MoveTo(int x, int y) {
    SurfaceCall& call = Record(SurfaceCall::Kind::MoveTo);
    call.x = curX_ = x;
    call.y = curY_ = y;
}

void RecordingSurface::LineTo(int x, int y) {
    SurfaceCall& call = Record(SurfaceCall::Kind::LineTo);
    call.x = curX_ = x;
    call.y = curY_ = y;
}

DeviceRect RecordingSurface::GetClipBox() const { return clip_; }

void RecordingSurface::ClipToRect(const DeviceRect& rect) {
    Record(SurfaceCall::Kind::ClipToRect).rect = rect;
    clip_ = rect;
}

void RecordingSurface::StartDocument(std::u16string_view name) {
    Record(SurfaceCall::Kind::StartDocument).text = std::u16string(name);
}

void RecordingSurface::StartPage() {
    // Counted before recording, so the StartPage call carries its own page's number; calls ahead
    // of the first page have 0.
    ++page_;
    Record(SurfaceCall::Kind::StartPage);
}

void RecordingSurface::EndPage() { Record(SurfaceCall::Kind::EndPage); }

void RecordingSurface::EndDocument() { Record(SurfaceCall::Kind::EndDocument); }

}  // namespace quillet
