// dialog_units.h - the main window's geometry, from dialog units to pixels.
//
// The window's layout is given in dialog units: a quarter of the template
// font's average character width across, an eighth of its height down. That
// font (a 9-point CJK system face) does not exist on Linux, and measuring a
// substitute would make the window's size depend on what fontconfig happens
// to pick. We therefore fix the base units that the face has on Windows at
// 96 dpi: 12 pixels high, 6 pixels for its half-width Latin glyphs. One
// dialog unit is then 1.5 pixels in both directions; 521 x 349 units become a
// client area of 782 x 524 pixels.
//
// Every conversion goes through MapDialogUnits so there is one place to
// change should the window ever be scaled (e.g. by the screen's dpi).
#pragma once

namespace quillet {

struct DialogBaseUnits {
    int x;  // average character width, pixels
    int y;  // character height, pixels
};

inline constexpr DialogBaseUnits kTemplateBaseUnits{6, 12};

struct DluRect {
    int x, y, width, height;
};

struct PixelRect {
    int x, y, width, height;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// a * b / c rounded to the nearest integer, halves away from zero (the
// rounding Windows uses when it maps dialog rectangles).
int MulDivRound(int a, int b, int c);

// Converts a rectangle in dialog units edge by edge: the right and bottom
// edges are mapped themselves, not the width and height, so controls that
// line up in dialog units line up in pixels too.
PixelRect MapDialogUnits(const DluRect& dlu, DialogBaseUnits base = kTemplateBaseUnits);

}  // namespace quillet
