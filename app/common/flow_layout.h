// flow_layout.h - a row of controls that wraps: its items laid left to
// right at their preferred widths, a new line begun where the next one would
// pass the right edge, as words in a paragraph. What a line leaves over goes
// to its items that grow horizontally (a search box), shared evenly. Used
// for the rows of buttons and filters that a large font or a long language
// would make wider than the screen.
//
// A label and the box it names are added together as one item (AddLayout of
// a small row), so that a line never ends between them. The layout owns its
// items; each item's height is its preferred one, centred on its line.
#pragma once

#include <QLayout>
#include <QList>

namespace quillet {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    // `row` (a layout without a parent) becomes one item of this one.
    void AddLayout(QLayout* row);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items in `rect` (placing them when `place`); returns the
    // height the lines take.
    int Arrange(const QRect& rect, bool place) const;
    int HorizontalGap() const;
    int VerticalGap() const;

    QList<QLayoutItem*> m_items;
};

}  // namespace quillet
