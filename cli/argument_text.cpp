/*
 * Finds the first command-line argument that is not valid UTF-8 and words the usage error for it.
 * CheckArgumentsText walks the arguments in order and decides what to call each one, while
 * ArgumentTextError does the check and builds the sentence.
 */
#include "cli/argument_text.h"

#include "lang/text_codec.h"

#include <cstdio>

namespace quillet::cli {

std::string ArgumentTextError(std::string_view what, std::string_view value) {
    const auto at = FirstInvalidUtf8(value);
    if (!at) return {};
    char byte[8];
    // Going through unsigned char keeps a byte such as 0xC9 from sign-extending to 0xFFFFFFC9
    // where char is signed.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(value[*at])));
    return std::string(what) + ": the value is not UTF-8 text (byte " + std::to_string(*at) + " of it is " + byte +
           "); it is refused rather than changed";
}

std::string CheckArgumentsText(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string error;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(0, eq);
            if (eq == std::string::npos) error = ArgumentTextError("argument " + std::to_string(i + 1), arg);
            else error = ArgumentTextError(name, std::string_view(arg).substr(eq + 1));
            // Once the value reads, a name that does not is reported by its 1-based place.
            if (error.empty()) error = ArgumentTextError("argument " + std::to_string(i + 1), name);
        } else {
            // The value of the option before it, or a word of its own.
            const std::string& before = i > 0 ? args[i - 1] : std::string();
            // After "--station" the next word is reported under that option; after "--station=a",
            // which already carries its value, under its own place.
            const bool value = before.rfind("--", 0) == 0 && before.find('=') == std::string::npos;
            error = ArgumentTextError(value ? before : "argument " + std::to_string(i + 1), arg);
        }
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace quillet::cli
