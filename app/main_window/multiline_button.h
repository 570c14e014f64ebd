// multiline_button.h - a push button whose text wraps onto several lines.
//
// The window's buttons are narrow and their texts come from language files,
// so a long translation must wrap at word boundaries inside the button
// instead of being cut at its edges. A text that fits stays on one line.
#pragma once

#include <QPushButton>

namespace quillet {

class MultiLineButton : public QPushButton {
    Q_OBJECT
public:
    explicit MultiLineButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillet
