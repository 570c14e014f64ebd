// accessible_names.h - names a screen reader says for the controls that no
// label beside them names: the buttons inside a line (the calendar's, the
// one that clears it), a box that stands under a check box, a table.
// A control beside a label is named by that label (QLabel::setBuddy) and
// needs nothing from here. Every name comes from the language in force, so
// the window's Relabel() calls these again after a change of language.
#pragma once

#include "app/common/ui_text.h"

#include <QAction>
#include <QLineEdit>
#include <QString>

#include <string_view>

namespace quillet {

// A control's text as it is said: without the "&" that marks its mnemonic
// ("&&" stays one "&").
inline QString SpokenText(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The button QLineEdit shows to clear its text (setClearButtonEnabled) is
// named by its action, which Qt leaves without a text.
inline void NameClearButton(QLineEdit* edit) {
    if (auto* clear = edit->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
        clear->setText(UiText(u"AX_CLEAR"));
        clear->setToolTip(UiText(u"AX_CLEAR"));
    }
}

}  // namespace quillet
