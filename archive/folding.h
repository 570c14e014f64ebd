// folding.h - what "case-blind" means for every search: full Unicode case
// folding, the one folding both archives use.
//
// A text is folded character by character with Unicode's full case folding
// (CaseFolding.txt, status C and F): "ZAŻÓŁĆ" and "zażółć" fold alike, as do
// "MÜLLER" and "müller", "ИВАН" and "иван", "ΣΟΦΊΑ" and "σοφία" (capital,
// small and final sigma all fold to σ), and "STRASSE", "Straße" and
// "STRAẞE" (ß and ẞ fold to "ss"). Folding is not normalising: a letter
// typed as a base letter and a combining accent does not match the same
// letter typed precomposed, and accents count ("sean" does not find "Seán").
// The Turkish and Azeri dotted and dotless i follow the default rules.
//
// The table is compiled in (case_folding_table.inc, made by
// scripts/make_case_folding.py from Debian's unicode-data), not asked of ICU
// or the system at run time: every desk, on Linux or Windows, and the
// central server then fold exactly alike whatever their libraries' Unicode
// versions, the Windows build needs no ICU (which its toolchain does not
// have), and a fold is a table look-up inside the loop that already decodes
// each text, which a search over a million records needs.
//
// The central archive's server cannot call this code; it folds its columns
// with the same table, handed over as parameters (ServerFolding below).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::archive {

// Writes the folding of the character `c` to `out` as UTF-16 and returns how
// many units it wrote (1 to 3). A character without folding is itself; a
// lone surrogate stays as it is.
std::size_t FoldCharacter(char32_t c, char16_t out[3]);

// `text` folded for search: every character folded, surrogate pairs read as
// the character they make.
std::u16string FoldForSearch(std::u16string_view text);

// The folding table as a server without this code applies it (the central
// archive's PostgreSQL: translate() for single characters, a look-up for the
// few that fold to several). UTF-8 throughout.
struct ServerFolding {
    std::string from;  // every character that folds to one other character...
    std::string to;    // ...and that character, pairing with `from` one by one
    std::vector<std::string> expandFrom;  // every character that folds to several...
    std::vector<std::string> expandTo;    // ...and what it folds to
};
const ServerFolding& ServerFoldingTable();

}  // namespace quillet::archive
