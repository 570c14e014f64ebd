// ui_text.h - the texts of the language in force, as the windows show them.
//
// app/common/ holds what every window uses and no window owns; nothing here
// knows a window. The core layers speak UTF-16 (std::u16string) and look
// their texts up in the language files (lang/language.h); the windows speak
// QString. These are the two crossings, in one place.
#pragma once

#include "lang/language.h"

#include <QString>

#include <string_view>

namespace quillet {

// The text of `key` in the language in force; "Not found" for a key the
// language file lacks (LookupText's rule).
inline QString UiText(std::u16string_view key) { return QString::fromStdU16String(LookupText(key)); }

// A UTF-16 text of the core layers, as a QString.
inline QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace quillet
