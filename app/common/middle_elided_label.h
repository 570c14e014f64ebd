// middle_elided_label.h - status lines that never widen their window.
//
// Status texts carry what a person did not type and cannot shorten: a path
// exported to, a server's error. Shown whole in a plain label, the longest
// of them sets the window's minimum width, past the screen's edge. This
// label asks for the room of a few characters only, shows each line of its
// text ("\n" between them) as much as its width allows, with "…" in the
// middle (a path's start and its file name both stay), and carries the whole
// text as its tooltip. text() is always the whole text. It keeps the height
// of SetLines() lines whatever it shows, so the window's layout does not
// move as a message comes and goes; one message is one line, so two never
// run together in one elided line.
#pragma once

#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QStyle>

#include <algorithm>

namespace quillet {

class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // Shows `text` (each line elided as the width needs) with the whole of
    // it as the tooltip.
    void SetWholeText(const QString& text) {
        setText(text);
        setToolTip(text);
        updateGeometry();
    }

    // The height kept: this many lines (1 by default), more only while the
    // text has more.
    void SetLines(int lines) {
        m_lines = std::max(1, lines);
        updateGeometry();
    }

    // The text as painted now: each line elided to the label's width.
    QString ShownText() const {
        QStringList shown;
        for (const QString& line : text().split(QLatin1Char('\n')))
            shown << fontMetrics().elidedText(line, Qt::ElideMiddle, contentsRect().width());
        return shown.join(QLatin1Char('\n'));
    }

    // However long the text, the label asks for the room of a few characters.
    QSize minimumSizeHint() const override { return {8 * fontMetrics().averageCharWidth(), Height()}; }
    QSize sizeHint() const override { return {20 * fontMetrics().averageCharWidth(), Height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect line = contentsRect();
        line.setHeight(fontMetrics().lineSpacing());
        for (const QString& shown : ShownText().split(QLatin1Char('\n'))) {
            style()->drawItemText(&painter, line, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                                  foregroundRole());
            line.translate(0, fontMetrics().lineSpacing());
        }
    }

private:
    int Height() const {
        const int lines = std::max<int>(m_lines, static_cast<int>(text().count(QLatin1Char('\n'))) + 1);
        const QMargins m = contentsMargins();
        return lines * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
    }

    int m_lines = 1;
};

}  // namespace quillet
