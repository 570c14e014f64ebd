// argument_text.h - the command line's texts as typed, or refused.
//
// Every argument is stored as given (instrument numbers, certificates,
// names, paths): an argument that is not valid UTF-8 (a Latin-1 é from an
// old terminal, a stray byte) would otherwise turn into U+FFFD on its way
// into the archive and be kept so. It is refused instead, before anything
// is opened, naming the option and the first byte that does not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// Empty when `value` is valid UTF-8; else the sentence for the usage error:
//   "--certificate: the value is not UTF-8 text (byte 1 of it is 0xFF); it is refused rather than changed"
// `what` names the argument: "--certificate", or "argument 3".
std::string ArgumentTextError(std::string_view what, std::string_view value);

// ArgumentTextError for each of the arguments after the program name, in
// order, each named by its option ("--name=value" and "--name value"
// alike) or its place; the first error, or empty. The parser calls it
// before reading any argument.
std::string CheckArgumentsText(const std::vector<std::string>& args);

}  // namespace quillet::cli
