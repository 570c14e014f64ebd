// record.h - one downloaded breath-alcohol test and the instrument's frame.
//
// The instrument sends every stored test as one fixed frame of FRAME_SIZE
// bytes that starts with the magic "TOVIR". DecodeFrame (frame.h) turns such a
// frame into a Record. A Record is a plain value: thirteen UTF-16 texts, copied
// whole. Five of them (name, address, position, plate, department) are never
// carried by the frame and stay empty; they exist because the list, the
// workbook and the printed report have places for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet {

inline constexpr std::size_t FRAME_SIZE = 269;
inline constexpr std::array<std::uint8_t, 5> FRAME_MAGIC = {'T', 'O', 'V', 'I', 'R'};

struct Record {
    std::u16string strDeviceID;    // bytes 5-12, up to 8 characters
    std::u16string strRecordID;    // bytes 13-15, "%06d"
    std::u16string strDate;        // bytes 16-21, "pp/pp/20yy"
    std::u16string strTime;        // bytes 22-25, "hh:mm"
    std::u16string strTestMode;    // byte 38, one of the three test-mode texts
    std::u16string strAlcohol;     // bytes 39-52, as the instrument formats it
    std::u16string strName;        // not carried by the frame
    std::u16string strAddress;     // not carried by the frame
    std::u16string strPosition;    // not carried by the frame
    std::u16string strPlate;       // not carried by the frame
    std::u16string strLicense;     // from byte 191 to its first zero byte
    std::u16string strPoliceID;    // from byte 210 to its first zero byte
    std::u16string strDepartment;  // not carried by the frame

    friend bool operator==(const Record&, const Record&) = default;
};

// The name the instrument's documentation uses for a record.
using _RECORD_ = Record;

// The three texts the decoder writes into strTestMode, chosen by the frame's
// mode byte: 0 -> mode0, 1 -> mode1, anything else -> other.
struct TestModeTexts {
    std::u16string mode0;  // the language's "GD_ACTIVE"
    std::u16string mode1;  // the language's "GD_PASSIVE"
    std::u16string other;  // "Resufe" as the decoder writes it; a listing's word for a refusal

    friend bool operator==(const TestModeTexts&, const TestModeTexts&) = default;
};

}  // namespace quillet
