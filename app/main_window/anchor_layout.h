// anchor_layout.h - places each child of the main window from its anchors.
//
// Each control has a rectangle at the window's initial client size and two
// anchors, one per corner (see main_dialog_template.h). When the client area
// grows by (dx, dy), a corner anchored at (ax %, ay %) moves by
// (dx * ax / 100, dy * ay / 100). A control whose corners share an anchor
// moves; one whose corners differ stretches. The initial size is also the
// smallest size the window can take.
//
// The layout owns its QLayoutItems; the widgets stay owned by their parent.
#pragma once

#include "app/main_window/main_dialog_template.h"

#include <QLayout>
#include <QRect>
#include <QSize>

#include <vector>

namespace quillet {

class AnchorLayout : public QLayout {
    Q_OBJECT
public:
    // `reference` is the client size at which the initial rectangles hold.
    explicit AnchorLayout(QSize reference, QWidget* parent = nullptr);
    ~AnchorLayout() override;

    // Adds `widget` at `initial` (client coordinates at the reference size).
    void AddAnchored(QWidget* widget, QRect initial, Anchor topLeft, Anchor bottomRight);

    // Where a control with `initial` and these anchors goes when the client
    // area has grown by `growth` from the reference size.
    static QRect PlaceRect(QRect initial, Anchor topLeft, Anchor bottomRight, QSize growth);

    QSize Reference() const { return m_reference; }

    // QLayout
    void addItem(QLayoutItem* item) override;  // unanchored: keeps its place
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        QRect initial;
        Anchor topLeft;
        Anchor bottomRight;
    };
    QSize m_reference;
    std::vector<Entry> m_entries;
};

}  // namespace quillet
