/*
 * Builds an Arial font in two measured steps, size first and then stretch, since the natural width
 * depends on the size finally set.
 */
#include "app/main_window/window_fonts.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace quillet {

QFont MakeWindowFont(const FontSpec& wanted) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(static_cast<QFont::Weight>(wanted.weight));
    font.setPixelSize(wanted.height);

    const qreal cell = QFontMetricsF(font).ascent() + QFontMetricsF(font).descent();
    if (cell > 0) {
        // With a height of 20 whose cell measures 23, 400 / 23 gives an em of 17.
        const int em = static_cast<int>(std::lround(wanted.height * wanted.height / cell));
        font.setPixelSize(std::max(1, em));
    }
    const qreal natural = QFontMetricsF(font).averageCharWidth();
    if (natural > 0) {
        // Width 6 over a natural 8 gives 75; setStretch accepts 1 to 4000.
        const long stretch = std::lround(100.0 * wanted.width / natural);
        font.setStretch(static_cast<int>(std::clamp(stretch, 1L, 4000L)));
    }
    return font;
}

}  // namespace quillet
