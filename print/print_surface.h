// print_surface.h - the drawing surface the print engine draws on.
//
// The engine never talks to a printer directly. Every operation here stands
// for one call of a classic printer drawing context, and keeps that call's
// meaning, because the report's layout depends on it:
//
//   * coordinates are device units (printer pixels), x to the right, y down,
//     (0, 0) the top-left corner of the printable area;
//   * DrawTextAt places the top-left corner of the text's cell at (x, y), not
//     its baseline;
//   * fonts are requested by a negative height, which asks for that many
//     device units of character (em) height rather than of cell height;
//   * a pen of width 0 draws lines exactly one device pixel wide, and LineTo
//     draws up to its end point without painting the end point itself;
//   * ClipToRect replaces the clip region (it does not intersect with the old
//     one); right and bottom edges are exclusive. GetClipBox gives the whole
//     printable area while nothing is clipped, so clipping back to a
//     remembered box restores the old state.
//
// Fonts and pens are handles owned by the surface. The caller deletes what it
// created (the engine does so when a job ends); whatever is left is released
// with the surface. Operations on a surface whose document could not be
// started do nothing; they never fail loudly.
//
// The names avoid the Windows API's macro names (CreateFont, DrawText,
// SelectFont...), which would rename these members on that platform.
//
// Implementations: RecordingSurface (recording_surface.h) for tests, and a
// Qt surface over a printer or a PDF file (app/printing).
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The device metrics the engine reads, with the classic capability numbers.
enum class DeviceMetric {
    HorzRes = 8,       // printable width in device units
    VertRes = 10,      // printable height in device units
    LogPixelsY = 90,   // device units per inch, vertically
};

// A font request, field for field as printer drivers take it.
struct FontRequest {
    std::u16string face;
    int height = 0;          // < 0: character (em) height; > 0: cell height
    int width = 0;           // 0: the face's natural width
    int escapement = 0;      // tenths of a degree
    int orientation = 0;
    int weight = 400;        // 400 regular, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;         // 0: ANSI
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 0;
    int pitchAndFamily = 0;

    friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

struct TextExtent {
    int cx = 0;  // advance width of the text
    int cy = 0;  // cell height of the font (ascent + descent)
    friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

// A rectangle in device units; right and bottom are exclusive.
struct DeviceRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

using FontHandle = int;  // 0 is "no font"
using PenHandle = int;   // 0 is "the surface's own default pen"

class PrintSurface {
public:
    virtual ~PrintSurface() = default;

    virtual int GetDeviceMetric(DeviceMetric metric) const = 0;

    // Creates a font; 0 when the surface cannot make one.
    virtual FontHandle MakeFont(const FontRequest& request) = 0;
    // Selects a font for measuring and drawing; an unknown handle is ignored.
    virtual void UseFont(FontHandle font) = 0;
    // Releases a font; the selected font must not be deleted.
    virtual void FreeFont(FontHandle font) = 0;

    // Width and height of `text` in the selected font. An empty text has
    // width 0 and the font's height.
    virtual TextExtent MeasureText(std::u16string_view text) const = 0;
    virtual void DrawTextAt(int x, int y, std::u16string_view text) = 0;

    // A solid black pen of the given width (0: one device pixel).
    virtual PenHandle MakePen(int width) = 0;
    // Selects a pen and returns the one that was selected before.
    virtual PenHandle UsePen(PenHandle pen) = 0;
    virtual void FreePen(PenHandle pen) = 0;

    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;

    virtual DeviceRect GetClipBox() const = 0;
    virtual void ClipToRect(const DeviceRect& rect) = 0;

    virtual void StartDocument(std::u16string_view name) = 0;
    virtual void StartPage() = 0;
    virtual void EndPage() = 0;
    virtual void EndDocument() = 0;

    // How many times the application has to draw the document for the copies
    // the user asked for: 1 when the print system makes the copies itself.
    virtual int CopiesToDraw() const = 0;
};

}  // namespace quillet
