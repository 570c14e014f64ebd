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

    // Alt and the letter at `at` of text() (a text without a "&" of its
    // own) click the button, and the letter is drawn underlined, while
    // text() stays as the language file stores it; -1: none. A new text
    // (setText) drops it: the window sets the letters again after a relabel.
    void SetMnemonic(qsizetype at);
    // The letter's place in text(); -1 when none is set for the text shown.
    qsizetype Mnemonic() const { return text() == m_markedText ? m_mnemonic : -1; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qsizetype m_mnemonic = -1;
    QString m_markedText;  // the text the letter was chosen in
};

}  // namespace quillet
