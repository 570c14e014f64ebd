#include "lang/profile.h"

#include "fileio/atomic_file.h"
#include "lang/text_codec.h"

#include <fstream>
#include <optional>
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
};

std::vector<Line> SplitLines(std::u16string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r') continue;
        Line line{std::u16string(text.substr(start, i - start)), {}};
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            line.ending = u"\r\n";
            ++i;
        } else {
            line.ending = std::u16string(1, text[i]);
        }
        lines.push_back(std::move(line));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back({std::u16string(text.substr(start)), {}});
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

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    // istream::read turns a failing read into badbit instead of an exception.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) return std::nullopt;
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

ProfileWriteError FromSaveError(SaveError e) {
    switch (e) {
        case SaveError::None: return ProfileWriteError::None;
        case SaveError::FolderMissing: return ProfileWriteError::FolderMissing;
        case SaveError::AccessDenied: return ProfileWriteError::AccessDenied;
        case SaveError::ReadOnly: return ProfileWriteError::ReadOnly;
        case SaveError::NoSpace: return ProfileWriteError::NoSpace;
        case SaveError::EmptyPath:
        case SaveError::PathTooLong:
        case SaveError::IoError: return ProfileWriteError::IoError;
    }
    return ProfileWriteError::IoError;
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

ProfileWriteError WriteProfileString(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view value, const std::filesystem::path& file,
                                     std::string* message) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    DecodedText decoded;
    if (exists) {
        const std::optional<std::string> bytes = ReadWholeFile(file);
        if (!bytes) {
            if (message) *message = SaveFailure(file, SaveError::AccessDenied).message;
            return ProfileWriteError::AccessDenied;
        }
        decoded = DecodeTextFile(*bytes);
    }
    std::vector<Line> lines = SplitLines(decoded.text);

    std::u16string eol = u"\r\n";
    for (const Line& l : lines) {
        if (!l.ending.empty()) { eol = l.ending; break; }
    }
    const std::u16string entry = std::u16string(key) + u"=" + std::u16string(value);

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

    if (keyAt) {
        // Keep the key as it is spelt in the file.
        const std::u16string& old = lines[*keyAt].text;
        const std::u16string_view spelt = Trim(std::u16string_view(old).substr(0, old.find(u'=')));
        lines[*keyAt].text = std::u16string(spelt) + u"=" + std::u16string(value);
    } else if (sectionAt) {
        const std::size_t at = *lastInSection;
        if (lines[at].ending.empty()) lines[at].ending = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, Line{entry, eol});
    } else {
        if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = eol;
        lines.push_back({u"[" + std::u16string(section) + u"]", eol});
        lines.push_back({entry, eol});
    }

    std::u16string out;
    for (const Line& l : lines) out += l.text + l.ending;
    const SaveStatus saved = ReplaceFile(file, EncodeTextFile(out, decoded.encoding));
    if (message) *message = saved.message;
    return FromSaveError(saved.error);
}

}  // namespace quillet
