#include "app/main_window/status_label.h"

#include <QPainter>

namespace quillet {

CTovirStatic::CTovirStatic(QWidget* parent) : QWidget(parent) {
    // No background of our own: the parent shows through around the glyphs.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void CTovirStatic::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // Its text is its name, and a new name is announced to a screen reader
    // (setAccessibleName sends the change), as a status line is.
    setAccessibleName(text);
    update();
}

// Left is cleared before another horizontal alignment goes in, so 0x1 gives centre, top and word
// wrap. Bits not tested here, such as 0x10, change nothing.
int CTovirStatic::DrawFlags(std::uint32_t format) {
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    if (format & 0x1) flags = (flags & ~Qt::AlignLeft) | Qt::AlignHCenter;  // centre
    if (format & 0x2) flags = (flags & ~Qt::AlignLeft) | Qt::AlignRight;    // right
    return flags;
}

void CTovirStatic::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty()) return;
    QPainter painter(this);
    painter.setPen(m_crText);
    painter.setFont(font());
    painter.setClipRect(rect());
    painter.drawText(rect(), DrawFlags(m_nFormat), m_text);
}

}  // namespace quillet
