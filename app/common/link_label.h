// link_label.h - a label with links that Tab reaches once for each link.
//
// A plain QLabel that Tab enters has the focus with no link chosen: Return
// does nothing, and the next Tab only then chooses the first link, so the
// label takes one Tab more than it has links. LinkLabel chooses the first
// link when Tab enters it (the last when Shift+Tab does).
#pragma once

#include <QFocusEvent>
#include <QLabel>

namespace quillet {

class LinkLabel : public QLabel {
public:
    explicit LinkLabel(QWidget* parent) : QLabel(parent) {}

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason) QLabel::focusNextPrevChild(true);
        else if (event->reason() == Qt::BacktabFocusReason) QLabel::focusNextPrevChild(false);
    }
};

}  // namespace quillet
