// Fuzzes the text file codecs.
//
// The input is read two ways. As the bytes of a file: decoding never fails;
// a file in an encoding that maps bytes to text one to one (UTF-8, Windows-1252,
// UTF-16 of even length) encodes back to the same bytes; and decoding the
// file's lines one by one gives the text of the whole, which the profile
// writer relies on. As a text (fuzz_text.h, lone surrogates made U+FFFD):
// encoding it in any encoding and decoding the file gives the text back.
#include "fuzz_text.h"
#include "lang/text_codec.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quillet::TextEncoding;

void Check(bool ok) {
    if (!ok) std::abort();
}

void AsFile(std::string_view bytes) {
    const quillet::DecodedText d = quillet::DecodeTextFile(bytes);
    const std::string_view body = bytes.substr(quillet::ByteOrderMark(d.encoding).size());
    Check(quillet::DecodeText(body, d.encoding) == d.text);
    Check((d.encoding == TextEncoding::Utf8) == quillet::IsValidUtf8(bytes) ||
          d.encoding == TextEncoding::Utf8Bom || d.encoding == TextEncoding::Utf16LeBom);

    const bool oneToOne = d.encoding == TextEncoding::Utf8 || d.encoding == TextEncoding::Cp1252 ||
                          (d.encoding == TextEncoding::Utf16LeBom && bytes.size() % 2 == 0);
    if (oneToOne) Check(quillet::EncodeTextFile(d.text, d.encoding) == bytes);

    // Cut the body after its first line break unit: the halves decode to the whole.
    const std::size_t width = d.encoding == TextEncoding::Utf16LeBom ? 2 : 1;
    for (std::size_t i = 0; i + width <= body.size(); i += width) {
        const bool lf = body[i] == '\n' && (width == 1 || body[i + 1] == 0);
        const bool cr = body[i] == '\r' && (width == 1 || body[i + 1] == 0);
        if (!lf && !cr) continue;
        const std::size_t cut = i + width;
        Check(quillet::DecodeText(body.substr(0, cut), d.encoding) +
                  quillet::DecodeText(body.substr(cut), d.encoding) ==
              d.text);
        break;
    }
}

void AsText(std::string_view bytes) {
    const std::u16string text = quillet::fuzz::ValidText(quillet::fuzz::TextFromBytes(bytes));
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LeBom, TextEncoding::Cp1252})
        Check(quillet::DecodeTextFile(quillet::EncodeTextFile(text, e)).text == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    AsFile(bytes);
    AsText(bytes);
    return 0;
}
