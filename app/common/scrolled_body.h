// scrolled_body.h - a window's body that scrolls where its screen is too
// small for it: the window's controls are laid out in the body, which lies
// in a frameless scroll area filling the window. While the window is as
// large as the body needs, no scroll bar shows and nothing differs; where
// the screen (a small one, a large font) keeps the window smaller, scroll
// bars reach the rest instead of the controls being squeezed and their
// texts cut. The scroll area is no Tab stop of its own.
#pragma once

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace quillet {

// The body of `window` (a top-level window without a layout yet), for its
// own layout; owned by the window.
inline QWidget* ScrolledBody(QWidget* window) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("windowBody"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(area);
    area->setWidget(body);
    outer->addWidget(area);
    return body;
}

}  // namespace quillet
