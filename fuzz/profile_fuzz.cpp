// Fuzzes the profile reader and writer through real files.
//
// Input: a 2-byte little-endian length, that many bytes of profile file, then
// the section, key and value to write, separated by zero bytes (each made a
// text by fuzz_text.h). The file is written to a temporary folder, every
// section and key it seems to hold is read, one key is written, and:
//   * a write that succeeds gives that key back as written, and every other
//     key what it gave before;
//   * a refused write leaves the file byte for byte as it was;
//   * the folder is sound, so no failure of the system may be reported.
#include "work_folder.h"
#include "fuzz_text.h"
#include "lang/profile.h"
#include "lang/text_codec.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) std::abort();
}

// One folder for the whole run, on a memory file system where there is one.
const fs::path& WorkFolder() { return quillet::fuzz::WorkFolder("quillet-fuzz-profile-"); }

void WriteFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out));
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How the reader matches names: ASCII, Latin-1 and Latin Extended-A letters
// without regard to case.
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

// Sections and keys the file seems to hold: every heading and every name
// before a "=", paired each with each (a rough guess is enough: these are
// only the places to look).
std::vector<std::pair<std::u16string, std::u16string>> Places(std::string_view bytes) {
    const std::u16string text = quillet::DecodeTextFile(bytes).text;
    std::vector<std::u16string> sections, keys;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
        if (!line.empty() && line.front() == u'[' && line.find(u']') != std::u16string_view::npos) {
            if (sections.size() < 4) sections.emplace_back(Trim(line.substr(1, line.find(u']') - 1)));
        } else if (const std::size_t eq = line.find(u'='); eq != std::u16string_view::npos) {
            if (keys.size() < 12) keys.emplace_back(Trim(line.substr(0, eq)));
        }
        start = end + 1;
    }
    std::vector<std::pair<std::u16string, std::u16string>> places;
    for (const auto& s : sections)
        for (const auto& k : keys) places.emplace_back(s, k);
    return places;
}

constexpr char16_t kAbsent[] = u"\x01absent";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t fileSize = std::min<std::size_t>(data[0] | data[1] << 8, in.size());
    const std::string original(in.substr(0, fileSize));
    in.remove_prefix(fileSize);
    std::string_view parts[3];
    for (auto& part : parts) {
        const std::size_t zero = std::min(in.find('\0'), in.size());
        part = in.substr(0, zero);
        in.remove_prefix(std::min(zero + 1, in.size()));
    }
    const std::u16string section = quillet::fuzz::TextFromBytes(parts[0]);
    const std::u16string key = quillet::fuzz::TextFromBytes(parts[1]);
    const std::u16string value = quillet::fuzz::TextFromBytes(parts[2]);

    const fs::path file = WorkFolder() / "fuzz.ini";
    WriteFile(file, original);
    auto places = Places(original);
    places.emplace_back(section, key);
    const std::size_t capacity = 1 << 20;
    std::vector<std::u16string> before;
    for (const auto& [s, k] : places) before.push_back(quillet::ReadProfileString(s, k, kAbsent, capacity, file));

    const quillet::ProfileWriteError result = quillet::WriteProfileString(section, key, value, file);
    using E = quillet::ProfileWriteError;
    Check(result == E::None || result == E::LineBreak || result == E::ReadsAsSection ||
          result == E::WouldNotReadBack);
    if (result != E::None) Check(ReadFile(file) == original);

    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& [s, k] = places[i];
        const bool written = result == E::None && SameName(s, section) && SameName(k, key);
        Check(quillet::ReadProfileString(s, k, kAbsent, capacity, file) == (written ? value : before[i]));
    }
    return 0;
}
