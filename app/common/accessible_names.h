// accessible_names.h - names a screen reader says for the controls that no
// label beside them names: the buttons inside a line (the calendar's, the
// one that clears it), a box that stands under a check box, a table.
// A control beside a label is named by that label (QLabel::setBuddy) and
// needs nothing from here. Every name comes from the language in force, so
// the window's Relabel() calls these again after a change of language.
#pragma once

#include "app/common/ui_text.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QTextDocumentFragment>

#include <string_view>

namespace quillet {

// A control's text as it is said: without the "&" that marks its mnemonic
// ("&&" stays one "&").
inline QString SpokenText(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// A status line's name: what it is and what it now says ("Receipt of the
// download: 8 records received, 8 new"). A new name is sent to a screen
// reader, which announces it; a label that keeps a name of its own would
// change its text in silence. Rich text is said as its plain words.
inline void NameStatusLine(QLabel* line, const QString& what) {
    const QString said = QTextDocumentFragment::fromHtml(line->text()).toPlainText().simplified();
    line->setAccessibleName(said.isEmpty() ? what : what + QStringLiteral(": ") + said);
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
