/*
 * Wraps LookupText in a lambda that keeps no text itself.
 */
#include "lang/language.h"
#include "print/record_report.h"

namespace quillet {

TextLookup LanguageTextLookup() {
    return [](std::u16string_view key) { return LookupText(key); };
}

}  // namespace quillet
