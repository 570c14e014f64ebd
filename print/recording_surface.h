// recording_surface.h - a PrintSurface that remembers what was drawn.
//
// Layout tests print onto this surface and read back the calls: which text
// went where in which font, which lines were ruled, how the clip changed and
// where pages began. It draws no pixels.
//
// Its font metrics are deliberately simple, so that a test can work out the
// expected coordinates by hand. With h the absolute value of the selected
// font's requested height:
//     every character (space included) is ceil(h / 2) wide,
//     every text is ceil(6 * h / 5) high (the cell height; an empty text too).
// Before any font is selected, h is 16. Bold and regular measure alike.
#pragma once

#include "print/print_surface.h"

#include <map>
#include <string>
#include <vector>

namespace quillet {

struct SurfaceCall {
    enum class Kind {
        MakeFont, UseFont, FreeFont, DrawText, MakePen, UsePen, FreePen,
        MoveTo, LineTo, ClipToRect, StartDocument, StartPage, EndPage, EndDocument,
    };
    Kind kind = Kind::DrawText;
    int page = 0;           // pages started when the call came (1 on the first page)
    int x = 0;              // DrawText, MoveTo, LineTo
    int y = 0;
    int handle = 0;         // font or pen handle the call made, chose or freed
    std::u16string text;    // DrawText; StartDocument: the document name
    DeviceRect rect;        // ClipToRect
    FontRequest font;       // MakeFont: the request; DrawText: the selected font
};

struct DrawnText {
    int page;
    int x;
    int y;
    std::u16string text;
    FontRequest font;       // the font selected when it was drawn
    DeviceRect clip;        // the clip box in force when it was drawn
};

struct DrawnLine {
    int page;
    int x0, y0, x1, y1;     // from the current position to the LineTo point
    int penWidth;
};

class RecordingSurface final : public PrintSurface {
public:
    struct Options {
        int pageWidth = 4800;   // HORZRES
        int pageHeight = 6800;  // VERTRES
        int dpi = 600;          // LOGPIXELSY
        int copiesToDraw = 1;
    };

    RecordingSurface();
    explicit RecordingSurface(const Options& options);

    // Metrics of a font of requested height `height` (see the file comment).
    static int CharWidth(int height);
    static int CellHeight(int height);

    const std::vector<SurfaceCall>& Calls() const { return calls_; }
    std::vector<DrawnText> Texts() const;   // every DrawText, in order
    std::vector<DrawnLine> Lines() const;   // every LineTo, in order
    int LiveFonts() const { return int(fonts_.size()); }
    int LivePens() const { return int(pens_.size()); }
    const FontRequest* SelectedFont() const;
    int SelectedPenWidth() const;

    int GetDeviceMetric(DeviceMetric metric) const override;
    FontHandle MakeFont(const FontRequest& request) override;
    void UseFont(FontHandle font) override;
    void FreeFont(FontHandle font) override;
    TextExtent MeasureText(std::u16string_view text) const override;
    void DrawTextAt(int x, int y, std::u16string_view text) override;
    PenHandle MakePen(int width) override;
    PenHandle UsePen(PenHandle pen) override;
    void FreePen(PenHandle pen) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    DeviceRect GetClipBox() const override;
    void ClipToRect(const DeviceRect& rect) override;
    void StartDocument(std::u16string_view name) override;
    void StartPage() override;
    void EndPage() override;
    void EndDocument() override;
    int CopiesToDraw() const override { return options_.copiesToDraw; }

private:
    SurfaceCall& Record(SurfaceCall::Kind kind);

    Options options_;
    std::vector<SurfaceCall> calls_;
    std::map<FontHandle, FontRequest> fonts_;
    std::map<PenHandle, int> pens_;   // handle -> width
    FontHandle selectedFont_ = 0;
    PenHandle selectedPen_ = 0;
    int nextHandle_ = 1;
    int page_ = 0;
    int curX_ = 0;
    int curY_ = 0;
    DeviceRect clip_;
};

}  // namespace quillet
