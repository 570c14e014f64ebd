// profile.h - reading and writing INI-style profile files.
//
// The language files and Lang/Setting.lang are INI files:
//
//     ; a comment (also "#")
//     [Section]
//     Key = value
//
// Semantics, kept from the Windows profile functions the files were first
// written for:
//   * section and key names match without regard to letter case (ASCII and
//     the Latin letters of UTF-16 alike);
//   * blanks (spaces and tabs) around a value are dropped; a value in matching
//     double or single quotes loses the quotes;
//   * a key present with an empty value gives the empty text, not the default;
//   * the file, section or key missing gives the default;
//   * at most capacity - 1 characters are returned (a longer value is cut);
//   * the first occurrence of a section or key wins.
//
// Files are read as UTF-8 (with or without a byte-order mark) or as UTF-16LE
// with a byte-order mark. Bytes that are not valid UTF-8 are taken as
// Windows-1252, so an old 8-bit file still reads sensibly: a file without a
// byte-order mark that is not valid UTF-8 as a whole is read as Windows-1252
// throughout; in a file with the UTF-8 mark each such byte is.
//
// Writing keeps every other line byte for byte (section, key, comment, blank
// line, and bytes that are not valid in the file's encoding), keeps the
// file's encoding (new files are UTF-8 without a byte-order mark), and
// saves the file through fileio/output_file.h, whole: a failure leaves
// the old file untouched, a read-only file (write permission off) is not
// replaced even for root, the file's permission bits are kept, and a
// symbolic link stays a link to the replaced file.
//
// What is written reads back: the key gives the value written and every other
// key what it gave before. A value with blanks at either end, or one the
// reader would take as quoted, is written in double quotes. When keeping the
// encoding would change how the file reads (a Windows-1252 file that the
// change would turn into valid UTF-8, a character Windows-1252 lacks), the
// file is written as UTF-8 with a byte-order mark instead. A write that no
// form of the file can read back is refused with the reason.
#pragma once

#include "lang/text_codec.h"  // ToUtf8, FromUtf8, which callers of this file use

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view fallback, std::size_t capacity,
                                 const std::filesystem::path& file);
// ReadProfileString of each of `keys`, from one reading of the file: what
// the calls one after another would give while the file does not change.
std::vector<std::u16string> ReadProfileStrings(std::u16string_view section, std::span<const std::u16string_view> keys,
                                               std::u16string_view fallback, std::size_t capacity,
                                               const std::filesystem::path& file);

enum class ProfileWriteError {
    None,
    FolderMissing,     // the folder the file should live in does not exist
    AccessDenied,      // no permission to write the folder or the file
    ReadOnly,          // the file itself is read-only
    NoSpace,           // the disk is full
    IoError,           // any other failure while reading or writing
    LineBreak,         // the section, key or value holds a line break, which would
                       // start new lines (a key or section of its own) in the file
    ReadsAsSection,    // the key starts with "[" and its line would hold a "]": it
                       // would read as a section heading, losing the key and the
                       // keys after it
    WouldNotReadBack,  // anything else that the file cannot give back as written:
                       // a section or key name the reader would never find (blanks
                       // at its ends, "]" in a section, "=" in a key, a key
                       // starting with ";" or "#"), a lone surrogate in UTF-8
};

// Creates the file, the section or the key as needed, or replaces the key's
// value. Returns what went wrong, or ProfileWriteError::None; on a refusal the
// file is not touched. On failure *message (when not null) gets a sentence
// naming the file and the reason.
ProfileWriteError WriteProfileString(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view value, const std::filesystem::path& file,
                                     std::string* message = nullptr);

}  // namespace quillet
