/*
 * Lets the style draw a push button without its text, then draws the text itself with word
 * wrapping.
 */
#include "app/main_window/multiline_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillet {

MultiLineButton::MultiLineButton(QWidget* parent) : QPushButton(parent) {}

void MultiLineButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString text = option.text;
    // The style would otherwise draw the text as well, under the wrapped one; the copy taken above
    // keeps it for drawItemText.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);  // bevel and focus frame

    QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // While the button is held down, the text shifts by the style's own offsets, so it moves with
    // the bevel.
    if (isDown()) {
        contents.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    style()->drawItemText(&painter, contents,
                          Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                          option.palette, isEnabled(), text, QPalette::ButtonText);
}

}  // namespace quillet
