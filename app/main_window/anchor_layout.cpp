/*
 * Keeps a list of layout items with their starting rectangles and derives each new position from
 * those, not from the last one, so rounding does not build up over many resizes. AddAnchored and
 * addItem fill the list, setGeometry walks it, and PlaceRect does the arithmetic without touching
 * any state. The reference size is both the hint and the minimum.
 */
#include "app/main_window/anchor_layout.h"

#include <QWidget>
#include <QWidgetItem>

namespace quillet {

AnchorLayout::AnchorLayout(QSize reference, QWidget* parent)
    : QLayout(parent), m_reference(reference) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    setSizeConstraint(QLayout::SetMinimumSize);
}

AnchorLayout::~AnchorLayout() {
    // A QLayout subclass must delete its own items; deleting a QWidgetItem leaves its widget
    // alone.
    for (Entry& entry : m_entries) delete entry.item;
}

void AnchorLayout::AddAnchored(QWidget* widget, QRect initial, Anchor topLeft,
                               Anchor bottomRight) {
    addChildWidget(widget);
    m_entries.push_back({new QWidgetItem(widget), initial, topLeft, bottomRight});
    widget->setGeometry(initial);
    invalidate();
}

QRect AnchorLayout::PlaceRect(QRect initial, Anchor topLeft, Anchor bottomRight, QSize growth) {
    // Edges as half-open coordinates, so a control's width changes by exactly
    // the share of the growth its two anchors differ by.
    const int left = initial.left() + growth.width() * topLeft.x / 100;
    const int top = initial.top() + growth.height() * topLeft.y / 100;
    // With left 10, width 100, growth 50 and horizontal anchors 0 and 100, left stays 10 and right
    // becomes 160, so the width is 150.
    const int right = initial.left() + initial.width() + growth.width() * bottomRight.x / 100;
    const int bottom = initial.top() + initial.height() + growth.height() * bottomRight.y / 100;
    return QRect(left, top, right - left, bottom - top);
}

void AnchorLayout::addItem(QLayoutItem* item) {
    // The geometry the item has at this moment becomes its starting rectangle.
    m_entries.push_back({item, item->geometry(), kTopLeft, kTopLeft});
}

QLayoutItem* AnchorLayout::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return m_entries[static_cast<std::size_t>(index)].item;
}

QLayoutItem* AnchorLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_entries[static_cast<std::size_t>(index)].item;
    // Ownership passes to the caller: the destructor no longer sees the item, and later indexes
    // move down by one.
    m_entries.erase(m_entries.begin() + index);
    return item;
}

int AnchorLayout::count() const { return static_cast<int>(m_entries.size()); }

QSize AnchorLayout::sizeHint() const { return m_reference; }

QSize AnchorLayout::minimumSize() const { return m_reference; }

void AnchorLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QSize growth = rect.size() - m_reference;
    for (const Entry& entry : m_entries) {
        const QRect placed = PlaceRect(entry.initial, entry.topLeft, entry.bottomRight, growth)
                                 .translated(rect.topLeft());
        // Widgets are placed directly: QWidgetItem would clamp a push button
        // to its size hint's height, and the template gives its own sizes.
        if (QWidget* widget = entry.item->widget())
            widget->setGeometry(placed);
        else
            entry.item->setGeometry(placed);
    }
}

}  // namespace quillet
