// nearest_word.h - the word a mistyped one was most likely meant to be, for
// "unknown command: donwload (did you mean 'download'?)".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace quillet::cli {

// The number of single-character edits (insert, delete, replace, or swap two
// neighbours) that make `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to `typed` when it is near enough to be a slip of the
// keyboard: at most one edit per four characters typed (one for a short
// word, three at most). The first of equally near ones; empty when none is
// near enough.
std::string NearestWord(std::string_view typed, std::span<const std::string> candidates);

}  // namespace quillet::cli
