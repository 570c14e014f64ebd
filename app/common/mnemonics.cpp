#include "app/common/mnemonics.h"

#include "app/common/accessible_names.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace quillet {

namespace {

// The text shown, with a "&" before the letter at `at`.
QString Marked(const QString& shown, qsizetype at) {
    QString escaped;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i == at) escaped += QLatin1Char('&');
        escaped += shown[i];
        if (shown[i] == QLatin1Char('&')) escaped += QLatin1Char('&');  // a "&" of the text itself
    }
    return escaped;
}

// Where the mnemonic of `text` is (the letter after a single "&"); -1 when none.
qsizetype MarkedLetter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

// The letter of `shown` to mark: the first free one that starts a word,
// else the first free one; -1 when every letter is taken.
qsizetype FreeLetter(const QString& shown, const QSet<QChar>& taken) {
    auto free = [&](qsizetype i) { return shown[i].isLetterOrNumber() && !taken.contains(shown[i].toLower()); };
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (free(i) && (i == 0 || !shown[i - 1].isLetterOrNumber())) return i;
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (free(i)) return i;
    return -1;
}

struct Marking {
    QWidget* control;
    QString text;
};

}  // namespace

QString MarkedText(const QString& shown, qsizetype at) { return Marked(shown, at); }

std::vector<qsizetype> ChooseLetters(const QStringList& texts) {
    std::vector<qsizetype> letters(static_cast<std::size_t>(texts.size()), -1);
    // The letters a text already carries are taken first.
    QSet<QChar> taken;
    for (qsizetype k = 0; k < texts.size(); ++k)
        if (const qsizetype at = MarkedLetter(texts[k]); at >= 0) {
            taken.insert(texts[k][at].toLower());
            letters[static_cast<std::size_t>(k)] = SpokenText(texts[k].left(at)).size();
        }
    // A command a window shows more than once (each panel's Save chart...)
    // gets no letter: Alt could not tell which is meant. Tab reaches it in
    // its panel.
    QHash<QString, int> times;
    for (const QString& text : texts) ++times[SpokenText(text)];
    for (qsizetype k = 0; k < texts.size(); ++k) {
        if (MarkedLetter(texts[k]) >= 0) continue;
        const QString shown = SpokenText(texts[k]);
        if (times.value(shown) > 1) continue;
        const qsizetype at = FreeLetter(shown, taken);
        if (at < 0) continue;
        taken.insert(shown[at].toLower());
        letters[static_cast<std::size_t>(k)] = at;
    }
    return letters;
}

void AssignMnemonics(QWidget* window) {
    std::vector<Marking> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            auto* tool = qobject_cast<QToolButton*>(button);
            if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) continue;
            controls.push_back({w, button->text()});
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->buddy() && !label->text().isEmpty() && label->textFormat() != Qt::RichText)
                controls.push_back({w, label->text()});
        }
    }
    QStringList texts;
    for (const Marking& m : controls) texts << m.text;
    const std::vector<qsizetype> letters = ChooseLetters(texts);
    for (std::size_t k = 0; k < controls.size(); ++k) {
        const Marking& m = controls[k];
        if (letters[k] < 0 || MarkedLetter(m.text) >= 0) continue;
        const QString marked = Marked(SpokenText(m.text), letters[k]);
        if (auto* button = qobject_cast<QAbstractButton*>(m.control)) button->setText(marked);
        else if (auto* label = qobject_cast<QLabel*>(m.control)) label->setText(marked);
    }
}

}  // namespace quillet
