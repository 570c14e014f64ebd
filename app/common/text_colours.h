// text_colours.h - the colours the windows draw a text in besides their
// palette's own: one place, so that each can be checked against the
// backgrounds it stands on (at least 4.5:1, as a reader with low vision
// needs). None carries a meaning alone: the text it colours says it too.
#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace quillet {

// A failure or a wait the person must act on: the status label's failure,
// the calibration line when it has expired, the archive line while records
// wait to be archived.
inline const QColor kAlertTextColour(128, 0, 0);
// A value that does not hold: a day box's text that is not a day, an
// instrument's calibration in the ledger's overview that is expired, out of
// service or unknown. Qt's pure red stood at 4.0:1 on white.
inline const QColor kFaultTextColour(176, 0, 0);

// The contrast of two colours as the accessibility guidelines reckon it:
// (L1 + 0.05) / (L2 + 0.05) of their relative luminances, the lighter
// first; from 1 (the same) to 21 (black on white).
inline double ContrastRatio(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The program's palette: the style's own, with each selection darkened (its
// hue kept) until its text stands at 4.5:1 on it. Fusion's #308cc6 under
// white text stood at 3.7:1. Called once the QApplication exists.
inline void UseReadableColours() {
    QPalette palette = QApplication::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        QColor highlight = palette.color(group, QPalette::Highlight);
        const QColor text = palette.color(group, QPalette::HighlightedText);
        for (int step = 0; step < 20 && ContrastRatio(text, highlight) < 4.5; ++step) highlight = highlight.darker(108);
        palette.setColor(group, QPalette::Highlight, highlight);
    }
    QApplication::setPalette(palette);
}

}  // namespace quillet
