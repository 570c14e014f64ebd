// ui_text.h - the texts of the language in force, as the windows show them.
//
// app/common/ holds what every window uses and no window owns; nothing here
// knows a window. The core layers speak UTF-16 (std::u16string) and look
// their texts up in the language files (lang/language.h); the windows speak
// QString. These are the two crossings, in one place.
#pragma once

#include "lang/language.h"

#include <QString>

#include <cstdint>
#include <string_view>

namespace quillet {

// The text of `key` in the language in force; "Not found" for a key the
// language file lacks (LookupText's rule).
inline QString UiText(std::u16string_view key) { return QString::fromStdU16String(LookupText(key)); }

// The form of `key`'s text for the count `n` (lang/plural.h); the caller
// fills its arguments: UiPlural(u"AW_EXPORTED", n).arg(n).arg(file).
inline QString UiPlural(std::u16string_view key, std::int64_t n) {
    return QString::fromStdU16String(LookupPlural(key, n));
}

// A command's text as the title of the window it opens: "Thresholds..."
// opens "Thresholds". The dots (or an ellipsis) say that a command asks
// first; a title that carries them reads as cut off.
inline QString TitleText(std::u16string_view key) {
    QString text = UiText(key).trimmed();
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x2026))) text.chop(1);
    return text.trimmed();
}

// A UTF-16 text of the core layers, as a QString.
inline QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace quillet
