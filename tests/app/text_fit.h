// text_fit.h - which texts of a window are cut: each label's, button's, box's
// and tab's needed width (and, where its text wraps, height) against what
// the window gives it, measured with the font it is drawn in.
//
// The windows' own custom controls are measured as they draw: the main
// window's status label and its buttons wrap their words within their
// rectangle; a middle-elided status line shows its first line (the window's
// state) whole and may shorten a long message, its second. A table's cells
// and headers are not walked: their columns are sized elsewhere (the main
// window's list by the original's rules).
#pragma once

#include "app/common/middle_elided_label.h"
#include "app/main_window/multiline_button.h"
#include "app/main_window/status_label.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

namespace quillet::test {

// A text without the "&" of a mnemonic.
inline QString Shown(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    return text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// A word-wrapped text drawn with `flags` in `rect` of `widget`: cut when the
// lines it makes do not fit (a word wider than the rectangle included).
inline bool WrappedTextCut(const QWidget* widget, const QRect& rect, int flags, const QString& text) {
    const QRect needed = widget->fontMetrics().boundingRect(rect, flags, text);
    return needed.height() > rect.height() || needed.width() > rect.width();
}

// One line per cut text of `window` and its visible children: what it is,
// its text, what it needs and what it has. Empty when every text is whole.
inline QStringList CutTexts(QWidget* window) {
    QStringList cut;
    auto say = [&](const QWidget* w, const QString& text, int need, int has) {
        cut << QStringLiteral("%1 %2 \"%3\": needs %4, has %5")
                   .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
                   .arg(need)
                   .arg(has);
    };
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || w->width() <= 0) continue;
        if (auto* status = qobject_cast<CTovirStatic*>(w)) {
            if (WrappedTextCut(status, status->rect(), CTovirStatic::DrawFlags(status->m_nFormat), status->text()))
                say(w, status->text(), status->fontMetrics().boundingRect(status->rect(), Qt::TextWordWrap,
                                                                          status->text()).height(),
                    status->height());
        } else if (auto* elided = dynamic_cast<MiddleElidedLabel*>(w)) {
            const QString state = elided->text().section(QLatin1Char('\n'), 0, 0);
            const int need = elided->fontMetrics().horizontalAdvance(state);
            if (need > elided->contentsRect().width()) say(w, state, need, elided->contentsRect().width());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                              -label->margin());
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (need > label->height()) say(w, label->text(), need, label->height());
                continue;
            }
            int need = 0;
            if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) {
                QTextDocument document;
                document.setDefaultFont(label->font());
                document.setDocumentMargin(0);
                document.setHtml(label->text());
                need = static_cast<int>(std::ceil(document.idealWidth()));
            } else {
                for (const QString& line : Shown(label->text()).split(QLatin1Char('\n')))
                    need = std::max(need, label->fontMetrics().horizontalAdvance(line));
            }
            if (need > room.width()) say(w, label->text(), need, room.width());
        } else if (auto* button = qobject_cast<MultiLineButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            if (WrappedTextCut(button, contents, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                               button->text()))
                say(w, button->text(), button->sizeHint().width(), contents.width());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            // A button that shows its icon alone (a line's calendar or clear
            // button) keeps its text for a screen reader, not for the eye.
            if (auto* tool = qobject_cast<QToolButton*>(button);
                tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
                continue;
            if (button->sizeHint().width() > button->width())
                say(w, button->text(), button->sizeHint().width(), button->width());
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            const int room =
                box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
            for (int i = 0; i < box->count(); ++i) {
                const int need = box->fontMetrics().horizontalAdvance(box->itemText(i));
                if (need > room) say(w, box->itemText(i), need, room);
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty() && group->minimumSizeHint().width() > group->width())
                say(w, group->title(), group->minimumSizeHint().width(), group->width());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                const int need = tabs->fontMetrics().horizontalAdvance(Shown(tabs->tabText(i)));
                if (need > tabs->tabRect(i).width()) say(w, tabs->tabText(i), need, tabs->tabRect(i).width());
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // A hint shown in an empty box: whole, inside its frame.
            if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()) continue;
            const int need = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
            if (need > edit->contentsRect().width() - 8) say(w, edit->placeholderText(), need, edit->contentsRect().width() - 8);
        }
    }
    return cut;
}

}  // namespace quillet::test
