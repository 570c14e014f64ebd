// middle_elided_label.h - a one-line status text that never widens its window.
//
// Status texts carry what a person did not type and cannot shorten: a path
// exported to, a server's error. Shown whole in a plain label, the longest
// of them sets the window's minimum width, past the screen's edge. This
// label asks for the room of a few characters only, shows as much of its
// text as its width allows with "…" in the middle (a path's start and its
// file name both stay), and carries the whole text as its tooltip. text()
// is always the whole text.
#pragma once

#include <QLabel>
#include <QPainter>
#include <QStyle>

namespace quillet {

class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // Shows `text` (elided as the width needs) with the whole of it as the
    // tooltip.
    void SetWholeText(const QString& text) {
        setText(text);
        setToolTip(text);
    }

    // The text as painted now.
    QString ShownText() const {
        return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
    }

    // However long the text, the label asks for the room of a few characters.
    QSize minimumSizeHint() const override { return {8 * fontMetrics().averageCharWidth(), QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {20 * fontMetrics().averageCharWidth(), QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                              ShownText(), foregroundRole());
    }
};

}  // namespace quillet
