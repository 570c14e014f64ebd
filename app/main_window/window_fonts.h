// window_fonts.h - the main window's four fonts.
//
// The fonts are given as Windows takes them: a character-cell height and an
// average character width in pixels, and a weight on the 100..900 scale.
// Qt sizes a font by its em instead and has no width, so:
//   * the pixel size is scaled until the font's ascent + descent (its cell)
//     is the given height;
//   * the width becomes a stretch factor: the given width over the font's
//     natural average character width, in percent;
//   * weights carry over unchanged (Qt 6 uses the same scale); faces that
//     have no such weight fall back to their nearest one, as on Windows.
// "Arial" is asked for by name; on Linux fontconfig maps it to a
// metric-compatible face (Liberation Sans).
#pragma once

#include "app/main_window/main_dialog_template.h"

#include <QFont>

namespace quillet {

QFont MakeWindowFont(const FontSpec& wanted);

}  // namespace quillet
