/*
 * Breaks a row of items into lines that fit a given width and places them there. Arrange does the
 * breaking both for heightForWidth, which only measures, and for setGeometry, which also moves the
 * items, so the height asked for matches the height used. Items come in through addItem and leave
 * through takeAt, and both invalidate the layout. Hidden items count as empty and take no room.
 */
#include "app/common/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace quillet {
namespace {

// The gap the style puts between two controls of a row, where the layout
// was given none.
int StyleGap(const QLayout* layout, QStyle::PixelMetric metric, Qt::Orientation orientation) {
    const QWidget* widget = layout->parentWidget();
    if (!widget) return 6;
    const int gap = widget->style()->pixelMetric(metric, nullptr, widget);
    if (gap >= 0) return gap;
    // A negative metric means the style has no single gap but one that depends on the kinds of
    // control, so it is asked for the gap between two push buttons.
    const int between = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, orientation);
    return between >= 0 ? between : 6;
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

// QLayout does not delete the items a subclass stores. takeAt hands over each one until it returns
// null; the widgets themselves belong to their parent widget.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::AddLayout(QLayout* row) {
    row->setContentsMargins(0, 0, 0, 0);
    // Makes this layout the row's parent and brings the row's widgets under its widget; addItem
    // only records the item.
    addChildLayout(row);
    addItem(row);
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

int FlowLayout::count() const { return static_cast<int>(m_items.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty() && (item->expandingDirections() & Qt::Horizontal)) return Qt::Horizontal;
    return {};
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Arrange works inside the margins and returns the lines alone, so the margins are added back.
    // The rectangle's height of 0 does not matter to it.
    return Arrange(QRect(0, 0, width, 0), false) + m.top() + m.bottom();
}

QSize FlowLayout::minimumSize() const {
    // As narrow as its widest item; as high as its lines are at that width.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Every item on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    // Without the test, a row with nothing shown would get a width of minus one gap.
    if (shown > 1) width += (shown - 1) * HorizontalGap();
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::HorizontalGap() const {
    return spacing() >= 0 ? spacing() : StyleGap(this, QStyle::PM_LayoutHorizontalSpacing, Qt::Horizontal);
}

int FlowLayout::VerticalGap() const {
    return spacing() >= 0 ? spacing() : StyleGap(this, QStyle::PM_LayoutVerticalSpacing, Qt::Vertical);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = HorizontalGap();
    struct Placed {
        QLayoutItem* item;
        int width;
    };
    std::vector<std::vector<Placed>> lines(1);
    int used = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // Never narrower than the item's minimum, never wider than the line.
        const int width = std::min(std::max(item->sizeHint().width(), item->minimumSize().width()), area.width());
        // In 200 px with gaps of 6, widths 90 and 80 fill 176; a third of 50 would need 232 and
        // starts a new line. The first item of a line stays whatever its width.
        if (!lines.back().empty() && used + gap + width > area.width()) {
            lines.emplace_back();
            used = 0;
        }
        used += (lines.back().empty() ? 0 : gap) + width;
        lines.back().push_back({item, width});
    }
    int y = area.top();
    for (std::vector<Placed>& line : lines) {
        // Only the first line can be empty, when no item is shown; the height is then 0.
        if (line.empty()) continue;
        int lineWidth = gap * (static_cast<int>(line.size()) - 1);
        int lineHeight = 0;
        int growing = 0;
        for (const Placed& p : line) {
            lineWidth += p.width;
            lineHeight = std::max(lineHeight, p.item->sizeHint().height());
            if (p.item->expandingDirections() & Qt::Horizontal) ++growing;
        }
        int left = std::max(0, area.width() - lineWidth);
        if (place) {
            int x = area.left();
            for (Placed& p : line) {
                if (growing > 0 && (p.item->expandingDirections() & Qt::Horizontal)) {
                    // Dividing what is left by the items still to grow loses no pixel: 10 px among
                    // three gives 3, 3 and 4.
                    const int share = left / growing;
                    p.width += share;
                    left -= share;
                    --growing;
                }
                const int height = std::min(p.item->sizeHint().height(), lineHeight);
                p.item->setGeometry(QRect(x, y + (lineHeight - height) / 2, p.width, height));
                x += p.width + gap;
            }
        }
        y += lineHeight + VerticalGap();
    }
    // Takes off the gap added after the last line.
    return std::max(0, y - VerticalGap() - area.top());
}

}  // namespace quillet
