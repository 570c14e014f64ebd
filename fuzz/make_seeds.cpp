// Writes the seed corpora of the fuzz targets: real frames from the
// simulator's frame builder, probe replies as the simulator gives them, and
// the shipped language files (as they are, in UTF-16 and in Windows-1252).
//
//   quillet_fuzz_seeds <Lang folder> <corpus folder>
//
// The seeds are kept in the repository; this program makes them again when
// the frame format or the language files change.
#include "tools/instrument_sim.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool g_failed = false;

void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        g_failed = true;
    }
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Bytes(const quillet::FrameBytes& frame) { return {frame.begin(), frame.end()}; }

// UTF-8 without a mark to UTF-16LE with one (the language files hold no
// characters outside the Basic Multilingual Plane).
std::string Utf16(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned cp = c;
        std::size_t n = 1;
        if (c >= 0xE0) { cp = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F); n = 3; }
        else if (c >= 0xC0) { cp = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F); n = 2; }
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
        i += n;
    }
    return out;
}

// Latin-1 letters of a UTF-8 text as single bytes; others become "?".
std::string EightBit(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
        if (c >= 0xC0 && c < 0xE0) {
            const unsigned cp = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
            i += 2;
            continue;
        }
        out += '?';
        i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 1;
    }
    return out;
}

// The profile target's input: the file's length, the file, then section,
// key and value to write, separated by zero bytes.
std::string ProfileInput(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value) {
    std::string in;
    in += static_cast<char>(file.size() & 0xFF);
    in += static_cast<char>(file.size() >> 8 & 0xFF);
    return in + file + section + '\0' + key + '\0' + value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Lang folder> <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path lang = argv[1], corpus = argv[2];

    const fs::path frames = corpus / "frames";
    const auto sample = quillet::MakeSampleFrames(4, "AL000123");
    Put(frames, "one-frame", Bytes(sample[0]));
    Put(frames, "four-frames", Bytes(sample[0]) + Bytes(sample[1]) + Bytes(sample[2]) + Bytes(sample[3]));
    Put(frames, "noise-between",
        std::string("\x00\xFFTOV", 5) + Bytes(sample[1]) + "TOVI" + "xyz" + Bytes(sample[2]) + Bytes(sample[3]).substr(0, 100));
    for (std::uint32_t n = 1; n < 200; ++n) {  // a frame carrying a stray magic in bytes nobody reads
        const std::string f = Bytes(quillet::MakeSampleFrame(n, "AL000123"));
        if (f.find("TOVIR", 1) != std::string::npos) {
            Put(frames, "stray-magic", f + Bytes(sample[0]));
            break;
        }
    }

    const fs::path replies = corpus / "probe_reply";
    auto reply = [](std::size_t length, bool zero) {
        const auto r = quillet::MakeProbeReply("AL000123", length, zero);
        return std::string(r.begin(), r.end());
    };
    Put(replies, "reply", reply(18, false));
    Put(replies, "zero-identifier", reply(18, true));
    Put(replies, "short", reply(17, false));
    Put(replies, "long", reply(64, false));

    const fs::path profile = corpus / "profile", codec = corpus / "text_codec", workbook = corpus / "workbook";
    for (const char* name : {"English.lang", "German.lang", "Polish.lang", "Setting.lang"}) {
        const std::string text = Read(lang / name);
        if (text.empty()) {
            std::fprintf(stderr, "cannot read %s\n", (lang / name).c_str());
            return 1;
        }
        const std::string stem = fs::path(name).stem().string();
        Put(codec, stem, text);
        Put(codec, stem + "-utf16", Utf16(text));
        Put(codec, stem + "-cp1252", EightBit(text));
        Put(workbook, stem, text);
        Put(profile, stem, ProfileInput(text, "String", "GD_NO", "Nr"));
        Put(profile, stem + "-utf16", ProfileInput(Utf16(text), "Setting", "Language", "German.lang"));
        Put(profile, stem + "-cp1252", ProfileInput(EightBit(text), "String", "NEW_KEY", " padded "));
    }
    // Files that once lost text on a rewrite.
    Put(profile, "stray-byte-with-mark", ProfileInput("\xEF\xBB\xBF[S]\nA=\xE9\n", "S", "B", "x"));
    Put(profile, "cp1252-turning-utf8", ProfileInput("[S]\nA=\xC3\xA9\nB=\xE9\n", "S", "B", "e"));
    Put(profile, "key-with-bracket", ProfileInput("[S]\n[k=1\nB=2\n", "S", "[k", "]"));
    return g_failed ? 1 : 0;
}
