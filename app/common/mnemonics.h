// mnemonics.h - Alt and a letter for each command and field of a window, in
// whatever language is in force: no language file carries them, so that no
// translator has to keep a window's letters apart by hand.
//
// AssignMnemonics walks the window's buttons (push, check and radio
// buttons that show a text) and the labels that name a field (a buddy), in
// the order they were made, and marks in each text the first letter no
// control before it in the window took, preferring the first letter of a
// word. A text that already carries a "&" keeps it. Letters are compared
// case-blind, so no two controls of one window share one; a text with no
// letter left gets none, and so does a text the window shows more than once
// (each Statistics panel's Save chart...: Alt could not tell which is
// meant; Tab reaches it in its panel). A control inside another top-level window (a
// dialog opened from it) is not this window's.
//
// Call it at the end of a window's Relabel(): a change of language brings
// new texts, and with them new letters. The main window's buttons keep
// their texts as the language files store them: ChooseLetters gives it the
// letters by the same rules, which its buttons draw and take as Alt
// shortcuts (MultiLineButton::SetMnemonic).
#pragma once

#include <QStringList>

#include <vector>

class QWidget;

namespace quillet {

void AssignMnemonics(QWidget* window);

// For each of `texts` (in this order, as its control carries it), where in
// its shown text (SpokenText) the letter Alt takes to it lies: the letter
// its own "&" marks, else one chosen as above; -1 for none.
std::vector<qsizetype> ChooseLetters(const QStringList& texts);

// `shown` with a "&" before the letter at `at` (a "&" of the text itself
// doubled, so that it stays a "&").
QString MarkedText(const QString& shown, qsizetype at);

}  // namespace quillet
