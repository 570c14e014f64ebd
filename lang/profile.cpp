#include "lang/profile.h"

#include "fileio/input_file.h"
#include "fileio/output_file.h"
#include "lang/text_codec.h"

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quillet {
namespace {

// Case folding for section and key names: ASCII, Latin-1 and Latin
// Extended-A, which covers every key a language file can sensibly hold.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the file, without its line ending.
struct Line {
    std::u16string text;
    std::u16string ending;  // "\r\n", "\n", "\r" or empty for the last line
    std::string bytes;      // the line as the file holds it, ending included
    bool changed = false;   // text or ending no longer what `bytes` hold
};

std::vector<Line> SplitLines(std::u16string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r') continue;
        Line line{std::u16string(text.substr(start, i - start)), {}, {}, true};
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            line.ending = u"\r\n";
            ++i;
        } else {
            line.ending = std::u16string(1, text[i]);
        }
        lines.push_back(std::move(line));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back({std::u16string(text.substr(start)), {}, {}, true});
    return lines;
}

// The same lines as SplitLines(DecodeText(body)), each keeping its own bytes,
// so that a rewrite can hand back untouched lines byte for byte. Decoding line
// by line gives the same text as decoding the whole: in none of the encodings
// can a line break unit sit inside a character.
std::vector<Line> SplitFileLines(std::string_view body, TextEncoding encoding) {
    const std::size_t width = encoding == TextEncoding::Utf16LeBom ? 2 : 1;
    auto unitAt = [&](std::size_t i) {
        const auto lo = static_cast<unsigned char>(body[i]);
        return static_cast<char16_t>(width == 1 ? lo : lo | static_cast<unsigned char>(body[i + 1]) << 8);
    };
    auto make = [&](std::size_t start, std::size_t breakAt, std::size_t end) {
        return Line{DecodeText(body.substr(start, breakAt - start), encoding),
                    DecodeText(body.substr(breakAt, end - breakAt), encoding),
                    std::string(body.substr(start, end - start)), false};
    };
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i + width <= body.size();) {
        const char16_t u = unitAt(i);
        if (u != u'\n' && u != u'\r') {
            i += width;
            continue;
        }
        std::size_t end = i + width;
        if (u == u'\r' && end + width <= body.size() && unitAt(end) == u'\n') end += width;
        lines.push_back(make(start, i, end));
        start = i = end;
    }
    if (start < body.size()) lines.push_back(make(start, body.size(), body.size()));
    return lines;
}

// "[name]" gives the trimmed name; anything else nothing.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != u'[') return std::nullopt;
    const std::size_t close = line.find(u']');
    if (close == std::u16string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

struct Entry {
    std::u16string_view key;
    std::u16string_view value;
};

std::optional<Entry> KeyValue(std::u16string_view line) {
    const std::u16string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == u';' || trimmed.front() == u'#') return std::nullopt;
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) return std::nullopt;
    Entry e{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
    if (e.value.size() >= 2 && (e.value.front() == u'"' || e.value.front() == u'\'') &&
        e.value.back() == e.value.front()) {
        e.value = e.value.substr(1, e.value.size() - 2);
    }
    return e;
}

// A language or settings file: small text. A FIFO, a device or a folder in
// its place reads as no file, at once (input_file.h).
constexpr std::size_t kMaxProfileBytes = 16u << 20;

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    std::string bytes;
    if (!ReadInputFile(file, kMaxProfileBytes, bytes).Ok()) return std::nullopt;
    return bytes;
}

std::u16string CutToCapacity(std::u16string_view value, std::size_t capacity) {
    if (capacity == 0) return {};
    std::u16string out(value.substr(0, std::min(value.size(), capacity - 1)));
    // Never leave half of a surrogate pair at the cut.
    if (out.size() < value.size() && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
        out.pop_back();
    return out;
}

// What a reader finds in the file: the value of every (section, key), names
// folded, as ReadProfileString would return it.
using Entries = std::map<std::pair<std::u16string, std::u16string>, std::u16string>;

std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) c = FoldCase(c);
    return out;
}

Entries ReadEntries(const std::vector<Line>& lines) {
    Entries entries;
    std::set<std::u16string> seen;
    std::optional<std::u16string> section;  // none before the first heading and in a repeated one
    for (const Line& line : lines) {
        if (const auto name = SectionName(line.text)) {
            // Only the first section of a name counts, as when reading.
            section = seen.insert(Folded(*name)).second ? std::optional(Folded(*name)) : std::nullopt;
            continue;
        }
        if (!section) continue;
        if (const auto e = KeyValue(line.text)) entries.emplace(std::pair(*section, Folded(e->key)), e->value);
    }
    return entries;
}

bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

// The value as it goes into the file: in double quotes when the reader would
// otherwise drop its blanks at either end or a pair of quotes around it.
std::u16string StoredValue(std::u16string_view value) {
    const bool blankEnd = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    if (!blankEnd && !quoted) return std::u16string(value);
    return u"\"" + std::u16string(value) + u"\"";
}

std::u16string JoinLines(const std::vector<Line>& lines) {
    std::u16string text;
    for (const Line& l : lines) text += l.text + l.ending;
    return text;
}

// The file's bytes: untouched lines as they were, changed ones encoded.
// False when `encoding` cannot hold a changed line.
bool AssembleFile(const std::vector<Line>& lines, TextEncoding encoding, std::string& out) {
    out = ByteOrderMark(encoding);
    bool exact = true;
    std::string piece;
    for (const Line& l : lines) {
        if (!l.changed) {
            out += l.bytes;
            continue;
        }
        exact = EncodeText(l.text + l.ending, encoding, piece) && exact;
        out += piece;
    }
    return exact;
}

ProfileWriteError FromSaveError(SaveError e) {
    switch (e) {
        case SaveError::None: return ProfileWriteError::None;
        case SaveError::FolderMissing: return ProfileWriteError::FolderMissing;
        case SaveError::AccessDenied: return ProfileWriteError::AccessDenied;
        case SaveError::ReadOnly: return ProfileWriteError::ReadOnly;
        case SaveError::NoSpace: return ProfileWriteError::NoSpace;
        case SaveError::EmptyPath:
        case SaveError::PathTooLong:
        case SaveError::NotAFile:
        case SaveError::IoError: return ProfileWriteError::IoError;
    }
    return ProfileWriteError::IoError;
}

// A write refused before anything was touched, with its reason for a person.
ProfileWriteError Refused(ProfileWriteError error, const std::filesystem::path& file, std::string* message) {
    if (message) {
        const char* reason = error == ProfileWriteError::LineBreak
                                 ? "a line break would start new lines in the file"
                             : error == ProfileWriteError::ReadsAsSection
                                 ? "the key's line would read as a section heading"
                                 : "the file could not give the value back as written";
        const auto name = file.u8string();
        *message = "Could not save \"" + std::string(name.begin(), name.end()) + "\": " + reason + ".";
    }
    return error;
}

}  // namespace

std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view fallback, std::size_t capacity,
                                 const std::filesystem::path& file) {
    const std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return CutToCapacity(fallback, capacity);
    const std::u16string text = DecodeTextFile(*bytes).text;

    bool inSection = false;
    for (const Line& line : SplitLines(text)) {
        if (const auto name = SectionName(line.text)) {
            // Only the first section of a name counts, as with the first key.
            if (inSection) break;
            inSection = EqualsNoCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        if (const auto entry = KeyValue(line.text); entry && EqualsNoCase(entry->key, key))
            return CutToCapacity(entry->value, capacity);
    }
    return CutToCapacity(fallback, capacity);
}

std::vector<std::u16string> ReadProfileStrings(std::u16string_view section, std::span<const std::u16string_view> keys,
                                               std::u16string_view fallback, std::size_t capacity,
                                               const std::filesystem::path& file) {
    std::vector<std::u16string> out(keys.size(), CutToCapacity(fallback, capacity));
    const std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return out;
    const std::u16string text = DecodeTextFile(*bytes).text;
    std::vector<bool> found(keys.size(), false);
    bool inSection = false;
    for (const Line& line : SplitLines(text)) {
        if (const auto name = SectionName(line.text)) {
            if (inSection) break;
            inSection = EqualsNoCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        const auto entry = KeyValue(line.text);
        if (!entry) continue;
        // The first line of a key counts, as for one key.
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!found[k] && EqualsNoCase(entry->key, keys[k])) {
                out[k] = CutToCapacity(entry->value, capacity);
                found[k] = true;
            }
    }
    return out;
}

ProfileWriteError WriteProfileString(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view value, const std::filesystem::path& file,
                                     std::string* message) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return Refused(ProfileWriteError::LineBreak, file, message);

    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    TextEncoding encoding = TextEncoding::Utf8;
    std::vector<Line> lines;
    if (exists) {
        const std::optional<std::string> bytes = ReadWholeFile(file);
        if (!bytes) {
            // A FIFO or a device in the file's place cannot be read back: it
            // is refused, not written into (nor waited on).
            const std::string kind = SpecialFileKind(file);
            if (message)
                *message = kind.empty() ? SaveFailure(file, SaveError::AccessDenied).message
                                        : NotAFileFailure(file, kind).message;
            return kind.empty() ? ProfileWriteError::AccessDenied : ProfileWriteError::IoError;
        }
        encoding = DecodeTextFile(*bytes).encoding;
        lines = SplitFileLines(std::string_view(*bytes).substr(ByteOrderMark(encoding).size()), encoding);
    }
    const Entries before = ReadEntries(lines);

    std::u16string eol = u"\r\n";
    for (const Line& l : lines) {
        if (!l.ending.empty()) { eol = l.ending; break; }
    }
    const std::u16string stored = StoredValue(value);

    // Find the section and, inside it, the key or the last non-blank line.
    std::optional<std::size_t> sectionAt, keyAt, lastInSection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i].text)) {
            if (sectionAt) break;
            if (EqualsNoCase(*name, section)) { sectionAt = i; lastInSection = i; }
            continue;
        }
        if (!sectionAt) continue;
        if (!Trim(lines[i].text).empty()) lastInSection = i;
        if (const auto e = KeyValue(lines[i].text); e && EqualsNoCase(e->key, key)) {
            keyAt = i;
            break;
        }
    }

    auto endLine = [&](std::size_t at) {
        if (!lines[at].ending.empty()) return;
        lines[at].ending = eol;
        lines[at].changed = true;
    };
    std::u16string entry;
    if (keyAt) {
        // Keep the key as it is spelt in the file.
        const std::u16string& old = lines[*keyAt].text;
        const std::u16string_view spelt = Trim(std::u16string_view(old).substr(0, old.find(u'=')));
        entry = std::u16string(spelt) + u"=" + stored;
        lines[*keyAt].text = entry;
        lines[*keyAt].changed = true;
    } else if (sectionAt) {
        const std::size_t at = *lastInSection;
        endLine(at);
        entry = std::u16string(key) + u"=" + stored;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, Line{entry, eol, {}, true});
    } else {
        if (!lines.empty()) endLine(lines.size() - 1);
        entry = std::u16string(key) + u"=" + stored;
        lines.push_back({u"[" + std::u16string(section) + u"]", eol, {}, true});
        lines.push_back({entry, eol, {}, true});
    }
    // A key that starts with "[" turns its line into a section heading once
    // the line holds a "]" (the key "[k" with the value "]"): its own value
    // and the keys after it would be lost.
    if (SectionName(entry)) return Refused(ProfileWriteError::ReadsAsSection, file, message);

    // Whatever is written must read back: this key with its value, every
    // other key as before.
    Entries wanted = before;
    wanted.insert_or_assign(std::pair(Folded(section), Folded(key)), std::u16string(value));
    const std::u16string text = JoinLines(lines);
    auto readsAsWanted = [&](const std::string& bytes) {
        const DecodedText back = DecodeTextFile(bytes);
        return back.text == text && ReadEntries(SplitLines(back.text)) == wanted;
    };
    if (ReadEntries(SplitLines(text)) != wanted) return Refused(ProfileWriteError::WouldNotReadBack, file, message);

    // Untouched lines keep their bytes. Where that cannot read as intended (a
    // Windows-1252 file that the change makes valid UTF-8, and so read
    // differently, or a character the file's encoding lacks), the whole file
    // is written again: an 8-bit file as UTF-8 with a byte-order mark, which
    // holds every character and reads the same.
    std::string bytes;
    if (!AssembleFile(lines, encoding, bytes) || !readsAsWanted(bytes)) {
        const TextEncoding wider = encoding == TextEncoding::Cp1252 ? TextEncoding::Utf8Bom : encoding;
        std::string body;
        if (!EncodeText(text, wider, body)) return Refused(ProfileWriteError::WouldNotReadBack, file, message);
        bytes = std::string(ByteOrderMark(wider)) + body;
        if (!readsAsWanted(bytes)) return Refused(ProfileWriteError::WouldNotReadBack, file, message);
    }
    const SaveStatus saved = SaveFile(file, bytes);
    if (message) *message = saved.message;
    return FromSaveError(saved.error);
}

}  // namespace quillet
