/*
 * Draws a push button in two passes, the style's empty button and then its wrapped text,
 * underlining the letter SetMnemonic chose for as long as the text stays the same.
 */
#include "app/main_window/multiline_button.h"

#include "app/common/mnemonics.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace quillet {

MultiLineButton::MultiLineButton(QWidget* parent) : QPushButton(parent) {}

void MultiLineButton::SetMnemonic(qsizetype at) {
    // With the text "Read", 0 to 3 are kept; 4 or a negative place becomes -1, which also clears
    // the shortcut below.
    m_mnemonic = at >= 0 && at < text().size() ? at : -1;
    m_markedText = text();
    setShortcut(m_mnemonic >= 0 ? QKeySequence::mnemonic(MarkedText(text(), m_mnemonic)) : QKeySequence());
    update();
}

void MultiLineButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const qsizetype letter = Mnemonic();
    const QString text = letter >= 0 ? MarkedText(option.text, letter) : option.text;
    // Emptied so that the style draws no label of its own under the wrapped one.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);  // bevel and focus frame

    QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // While pressed, the text shifts by the style's own offsets.
    if (isDown()) {
        contents.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    style()->drawItemText(&painter, contents,
                          Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                          option.palette, isEnabled(), text, QPalette::ButtonText);
}

}  // namespace quillet
