/*
 * Reads a command's usage line into a tree of UsageTerm and checks the options a user gave against
 * that tree. Tokens writes out the shorthand terms and splits the line, Reader builds the tree by
 * recursive descent, and Checker walks it to find the first thing wrong; the remaining functions
 * walk the same tree to list or print what it names. Option terms point at rows of the option
 * table instead of copying them. The table must therefore outlive the tree, and the check must be
 * given the same table as the parse, because it finds an option's count by the row's position.
 */
#include "cli/usage_line.h"

#include <string_view>

namespace quillet::cli {
namespace {

// The tokens that give a line its structure. Every other token is an option name, a value name or
// an operand.
bool IsMark(std::string_view token) {
    return token == "[" || token == "]" || token == "(" || token == ")" || token == "|" || token == "...";
}

// The line's words, brackets, bars and repeat marks, each a token of its own;
// [FILTER]... and [ENTRY] written out first.
std::vector<std::string> Tokens(std::string_view usage) {
    std::string line(usage);
    // The search goes on from the start of the inserted text, which is harmless because the
    // replacement does not contain the term itself. The term includes its trailing "...", so those
    // dots vanish with it and only "[--instrument ID]..." inside the expansion repeats.
    for (std::size_t at = line.find(kFilterTerm); at != std::string::npos; at = line.find(kFilterTerm, at))
        line.replace(at, std::string_view(kFilterTerm).size(), kFilterOptions);
    for (std::size_t at = line.find(kEntryTerm); at != std::string::npos; at = line.find(kEntryTerm, at))
        line.replace(at, std::string_view(kEntryTerm).size(), kEntryOptions);
    std::vector<std::string> tokens;
    std::string word;
    auto flush = [&] {
        // Dots written onto a word are split off: "ID..." becomes "ID" and "...". The dots after a
        // bracket arrive as a word of exactly three characters and pass whole through the other
        // branch.
        if (word.size() > 3 && word.ends_with("...")) {
            tokens.push_back(word.substr(0, word.size() - 3));
            tokens.emplace_back("...");
        } else if (!word.empty()) {
            tokens.push_back(word);
        }
        word.clear();
    };
    for (char c : line) {
        if (c == ' ') {
            flush();
        } else if (c == '[' || c == ']' || c == '(' || c == ')' || c == '|') {
            // A bracket or bar ends the word before it, so no spaces are needed around it:
            // "[--csv]" gives "[", "--csv" and "]".
            flush();
            tokens.emplace_back(1, c);
        } else {
            word += c;
        }
    }
    // The last word has no space after it to end it.
    flush();
    return tokens;
}

UsageTerm Term(UsageTerm::Kind kind) {
    UsageTerm term;
    term.kind = kind;
    return term;
}

// Goes down through groups, so dots after a bracket reach every option inside: in "[--a X --b]..."
// both --a and --b may be repeated.
void MarkRepeatable(UsageTerm& term) {
    if (term.kind == UsageTerm::Kind::Option) term.repeatable = true;
    for (UsageTerm& part : term.parts) MarkRepeatable(part);
}

// A recursive reader of the tokens: alternatives of sequences of items.
class Reader {
public:
    // The tokens are taken over, but the options are only viewed; the terms built here keep
    // pointers to those rows.
    Reader(std::vector<std::string> tokens, std::span<const OptionRow> options)
        : tokens_(std::move(tokens)), options_(options) {}

    // The outermost level is a plain sequence, so alternatives need brackets: in "--a | --b" the
    // sequence stops at the bar, which is then reported as out of place. An empty line reads as an
    // All without parts.
    bool Line(UsageTerm& out, std::string& error) {
        if (!Sequence(out, error)) return false;
        if (at_ < tokens_.size()) return Fail("'" + tokens_[at_] + "' where it does not belong", error);
        return true;
    }

private:
    // Returns false in every case, so that a caller can report and leave in one statement.
    bool Fail(const std::string& why, std::string& error) const {
        error = why;
        return false;
    }
    // Past the end this is an empty text, which equals no mark, so comparisons with a mark need no
    // bounds check of their own.
    std::string_view Peek() const { return at_ < tokens_.size() ? std::string_view(tokens_[at_]) : ""; }

    bool Alternatives(UsageTerm& out, std::string& error) {
        UsageTerm first;
        if (!Sequence(first, error)) return false;
        if (Peek() != "|") {
            // A sequence of one item is unwrapped, so "[--csv]" becomes an Optional that holds the
            // Option directly, with no All between them.
            out = first.parts.size() == 1 ? std::move(first.parts.front()) : std::move(first);
            return true;
        }
        out = Term(UsageTerm::Kind::OneOf);
        out.parts.push_back(first.parts.size() == 1 ? std::move(first.parts.front()) : std::move(first));
        // A sequence binds tighter than a bar: "a | b c" gives two alternatives, the second an All
        // of b and c.
        while (Peek() == "|") {
            ++at_;
            UsageTerm next;
            if (!Sequence(next, error)) return false;
            out.parts.push_back(next.parts.size() == 1 ? std::move(next.parts.front()) : std::move(next));
        }
        return true;
    }

    bool Sequence(UsageTerm& out, std::string& error) {
        out = Term(UsageTerm::Kind::All);
        // Closing brackets and bars are left unread for the caller, which knows whether they fit.
        while (at_ < tokens_.size() && Peek() != "]" && Peek() != ")" && Peek() != "|") {
            UsageTerm item;
            if (!Item(item, error)) return false;
            out.parts.push_back(std::move(item));
        }
        // Catches "[]" and "(a | )". At the end of the line it stays silent, which allows an empty
        // usage line and leaves a lone "[" to the message about its missing bracket.
        if (out.parts.empty() && at_ < tokens_.size()) return Fail("an empty group", error);
        return true;
    }

    // Needs at least one unread token, which the loop in Sequence has checked.
    bool Item(UsageTerm& out, std::string& error) {
        const std::string token = tokens_[at_++];
        if (token == "[" || token == "(") {
            UsageTerm inner;
            if (!Alternatives(inner, error)) return false;
            const char* close = token == "[" ? "]" : ")";
            if (Peek() != close) return Fail(std::string("'") + token + "' without its '" + close + "'", error);
            ++at_;
            if (token == "[") {
                out = Term(UsageTerm::Kind::Optional);
                out.parts.push_back(std::move(inner));
            } else {
                // Parentheses leave no term of their own, since the group is whatever stands
                // inside; TermText puts them back where they are needed.
                out = std::move(inner);
            }
        } else if (token.starts_with("--")) {
            std::string value;
            // A bare word right after an option is taken as its value, even if the table has the
            // option as a flag; the lookup below then fails. An operand therefore cannot directly
            // follow a flag in a usage line.
            if (at_ < tokens_.size() && !IsMark(Peek()) && !Peek().starts_with("--")) value = tokens_[at_++];
            // A value that may be left out is written in brackets: "--qa-problems [REASON]".
            else if (Peek() == "[" && at_ + 2 < tokens_.size() && !IsMark(tokens_[at_ + 1]) &&
                     tokens_[at_ + 2] == "]" && OptionalValueNamed(token, tokens_[at_ + 1])) {
                // The brackets stay in the value because the table's value name has them too. The
                // three tokens skipped are "[", the name and "]".
                value = "[" + tokens_[at_ + 1] + "]";
                at_ += 3;
            }
            out = Term(UsageTerm::Kind::Option);
            // Both the name and the value name must match, with a flag's null value name counting
            // as empty, so a line whose value is named differently from the table is refused.
            for (const OptionRow& row : options_)
                if (token == row.name && value == (row.valueName ? row.valueName : "")) out.option = &row;
            if (!out.option) return Fail("no option " + token + (value.empty() ? "" : " " + value), error);
        } else if (!IsMark(token)) {
            out = Term(UsageTerm::Kind::Operand);
            out.operand = token;
        } else {
            // Reached by dots with nothing before them to repeat, as at the start of a group or
            // after other dots.
            return Fail("'" + token + "' where it does not belong", error);
        }
        // Handled once for every kind of item, so dots after a value and dots after a bracket work
        // alike.
        if (Peek() == "...") {
            ++at_;
            MarkRepeatable(out);
        }
        return true;
    }

    // Tells an optional value from an optional group that merely follows an option. Only if the
    // table has this option with exactly this bracketed value name are the brackets part of the
    // option.
    bool OptionalValueNamed(const std::string& name, const std::string& value) const {
        for (const OptionRow& row : options_)
            if (name == row.name && row.valueName && ValueOptional(row) && "[" + value + "]" == row.valueName)
                return true;
        return false;
    }

    std::vector<std::string> tokens_;
    std::span<const OptionRow> options_;
    // Index of the next unread token. It only moves forward; the reader looks ahead but never goes
    // back.
    std::size_t at_ = 0;
};

std::string OptionText(const OptionRow& row) {
    return std::string(row.name) + (row.valueName ? std::string(" ") + row.valueName : "");
}

// "a", "a and b", "a, b and c" (or with "or").
std::string Join(const std::vector<std::string>& items, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The last word goes before the final item only: of three items, the second follows ", "
        // and the third follows " and ". A single item gets no separator.
        if (i > 0) text += i + 1 == items.size() ? std::string(" ") + last + " " : ", ";
        text += items[i];
    }
    return text;
}

class Checker {
public:
    // `given` is kept by reference and the options as a view, so both must outlive the checker;
    // the words are copied.
    Checker(const GivenOptions& given, std::span<const OptionRow> options, std::string_view words)
        : given_(given), options_(options), words_(words) {}

    // What is wrong with the options given for `term`; `who` needs what is
    // missing in a `required` place.
    std::string Problem(const UsageTerm& term, bool required, const std::string& who) const {
        // Returns the first problem in the order of the line, or an empty text if there is none.
        switch (term.kind) {
            case UsageTerm::Kind::Option: {
                const int n = Count(*term.option);
                if (n == 0) return required ? who + " needs " + OptionText(*term.option) : "";
                if (n > 1 && !term.repeatable) return words_ + " takes " + term.option->name + " once";
                return {};
            }
            case UsageTerm::Kind::Operand:
                return required && !given_.operand ? who + " needs " + term.operand : "";
            case UsageTerm::Kind::All:
                for (const UsageTerm& part : term.parts)
                    if (std::string problem = Problem(part, required, who); !problem.empty()) return problem;
                return {};
            case UsageTerm::Kind::Optional:
                // An untouched group asks for nothing. Once touched, its content becomes required,
                // and the message blames the options that were given: for "[--pdf FILE --record
                // N]" with only --pdf it reads "--pdf FILE needs --record N".
                if (!Touched(term)) return {};
                return Problem(term.parts.front(), true, Join(GivenTexts(term), "and"));
            case UsageTerm::Kind::OneOf: {
                std::vector<const UsageTerm*> touched;
                for (const UsageTerm& alternative : term.parts)
                    if (Touched(alternative)) touched.push_back(&alternative);
                // With "--archive FILE | --no-archive" and both given, the message is "--archive
                // FILE and --no-archive exclude each other".
                if (touched.size() > 1) {
                    std::vector<std::string> texts;
                    for (const UsageTerm* alternative : touched) texts.push_back(Join(GivenTexts(*alternative), "and"));
                    return Join(texts, "and") + " exclude each other";
                }
                if (touched.empty()) {
                    if (!required) return {};
                    std::vector<std::string> texts;
                    for (const UsageTerm& alternative : term.parts) texts.push_back(TermText(alternative));
                    return who + " needs " + Join(texts, "or");
                }
                // The alternative that was begun must be complete, so its own parts are checked as
                // required.
                return Problem(*touched.front(), true, who);
            }
        }
        return {};
    }

private:
    int Count(const OptionRow& row) const {
        // The distance from the table's first row is the option's index, which is right only for a
        // row of this very table. An index past the end of `counts` means the option was not
        // given.
        const auto index = static_cast<std::size_t>(&row - options_.data());
        return index < given_.counts.size() ? given_.counts[index] : 0;
    }
    // A group counts as touched as soon as one option or operand at any depth in it was given.
    bool Touched(const UsageTerm& term) const {
        if (term.kind == UsageTerm::Kind::Option) return Count(*term.option) > 0;
        if (term.kind == UsageTerm::Kind::Operand) return given_.operand;
        for (const UsageTerm& part : term.parts)
            if (Touched(part)) return true;
        return false;
    }
    std::vector<std::string> GivenTexts(const UsageTerm& term) const {
        std::vector<std::string> texts;
        for (const OptionRow* row : UsageOptions(term))
            if (Count(*row) > 0) texts.push_back(OptionText(*row));
        return texts;
    }

    const GivenOptions& given_;
    std::span<const OptionRow> options_;
    std::string words_;
};

}  // namespace

// On failure `out` may hold the terms read before the error, so use it only when this returns
// true. On success `error` is left as it was.
bool ParseUsageLine(std::string_view usage, std::span<const OptionRow> options, UsageTerm& out, std::string& error) {
    Reader reader(Tokens(usage), options);
    return reader.Line(out, error);
}

std::string TermText(const UsageTerm& term) {
    switch (term.kind) {
        // The dots are written at each option, not after the bracket: "[--port DEVICE]..." comes
        // back as "[--port DEVICE...]", which reads into the same tree.
        case UsageTerm::Kind::Option: return OptionText(*term.option) + (term.repeatable ? "..." : "");
        case UsageTerm::Kind::Operand: return term.operand;
        case UsageTerm::Kind::Optional: return "[" + TermText(term.parts.front()) + "]";
        case UsageTerm::Kind::All:
        case UsageTerm::Kind::OneOf: {
            const bool oneOf = term.kind == UsageTerm::Kind::OneOf;
            std::string text;
            for (const UsageTerm& part : term.parts) {
                if (!text.empty()) text += oneOf ? " | " : " ";
                // Alternatives need parentheses only inside a sequence, where the bar would
                // otherwise split the whole of it. Directly inside an Optional the square brackets
                // already enclose them.
                const bool group = !oneOf && part.kind == UsageTerm::Kind::OneOf;
                text += group ? "(" + TermText(part) + ")" : TermText(part);
            }
            return text;
        }
    }
    return {};
}

// An option that the line names twice appears twice.
std::vector<const OptionRow*> UsageOptions(const UsageTerm& term) {
    std::vector<const OptionRow*> options;
    if (term.kind == UsageTerm::Kind::Option) options.push_back(term.option);
    for (const UsageTerm& part : term.parts)
        for (const OptionRow* row : UsageOptions(part)) options.push_back(row);
    return options;
}

// Searches depth first and returns the first operand found.
std::string UsageOperand(const UsageTerm& term) {
    if (term.kind == UsageTerm::Kind::Operand) return term.operand;
    for (const UsageTerm& part : term.parts)
        if (std::string operand = UsageOperand(part); !operand.empty()) return operand;
    return {};
}

// `usage` must have been read with these same `options`. The walk starts as required with the
// command's words as the subject, so something missing at the top level reads as the words
// followed by "needs".
std::string UsageProblem(const UsageTerm& usage, std::string_view words, const GivenOptions& given,
                         std::span<const OptionRow> options) {
    return Checker(given, options, words).Problem(usage, true, std::string(words));
}

}  // namespace quillet::cli
