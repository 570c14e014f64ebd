/*
 * Checks the decoding of one instrument frame, field by field, against texts worked out by hand.
 * The DecodeFrame tests start from a zeroed frame, put bytes at fixed offsets and compare the
 * resulting Record, so a short field ends at the first zero byte after it. A further test holds
 * DecodeFrameFields, which gives UTF-8, against DecodeFrame, which gives UTF-16, over fixed and
 * generated frames. The tests share no state but the constant mode texts and can run in any order.
 */
#include "device/frame.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::EmptyFrame;
using test::Frame;
using test::Put;

// The order counts: the text for mode 0, for mode 1, then for any other byte. The decoder hands
// these texts through as they stand, so the expectations below repeat their exact spelling.
const TestModeTexts kModes{u"Active", u"Passive", u"Resufe"};

Record Decode(const Frame& f) { return DecodeFrame(std::span<const std::uint8_t, FRAME_SIZE>(f), kModes); }

// A frame as the instrument sends it: every field filled.
Frame RealFrame() {
    Frame f = EmptyFrame();
    Put(f, 5, "A1234567");
    test::PutNumber(f, 12345);
    Put(f, 16, "310125");
    Put(f, 22, "0930");
    // Twelve bytes, 26 to 37, right up to the mode byte at 38. None of them is zero, so the
    // literal is not cut short when it becomes a string_view.
    Put(f, 26, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");  // ignored
    f[38] = 1;
    Put(f, 39, "0.12 mg/L");
    Put(f, 191, "B-77-0099");
    Put(f, 210, "PC 4471");
    // The officer text takes bytes 210 to 216 and byte 217 stays zero, so a decoder that read on
    // past that zero would show these bytes in strPoliceID.
    Put(f, 220, "\xff\xff ignored after the zero");
    return f;
}

TEST(DecodeFrame, DecodesEveryFieldOfARealFrame) {
    const Record r = Decode(RealFrame());
    EXPECT_EQ(r.strDeviceID, u"A1234567");
    EXPECT_EQ(r.strRecordID, u"012345");
    EXPECT_EQ(r.strDate, u"31/01/2025");
    EXPECT_EQ(r.strTime, u"09:30");
    EXPECT_EQ(r.strTestMode, u"Passive");
    EXPECT_EQ(r.strAlcohol, u"0.12 mg/L");
    EXPECT_EQ(r.strLicense, u"B-77-0099");
    EXPECT_EQ(r.strPoliceID, u"PC 4471");
    for (const std::u16string* s : {&r.strName, &r.strAddress, &r.strPosition, &r.strPlate, &r.strDepartment})
        EXPECT_TRUE(s->empty());
}

// Six digits are a minimum width, not a limit. Bytes 0x40 0x42 0x0F are 0x0F4240 = 1000000, which
// keeps its seven digits, and the largest three-byte number gives eight.
TEST(DecodeFrame, RecordNumberIsLittleEndianZeroPaddedNeverCut) {
    const struct { std::uint8_t b0, b1, b2; const char16_t* text; } cases[] = {
        {0x01, 0x00, 0x00, u"000001"},
        {0x39, 0x30, 0x00, u"012345"},
        {0x40, 0x42, 0x0F, u"1000000"},
        {0xFF, 0xFF, 0xFF, u"16777215"},
        {0x00, 0x00, 0x00, u"000000"},
    };
    for (const auto& c : cases) {
        Frame f = EmptyFrame();
        // The bytes are set directly instead of through PutNumber, so the byte order is stated by
        // the table and not by the helper.
        f[13] = c.b0, f[14] = c.b1, f[15] = c.b2;
        EXPECT_EQ(Decode(f).strRecordID, c.text) << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
    }
}

TEST(DecodeFrame, DateAndTimeStopAtTheFirstZeroByte) {
    // A separator follows a complete pair of characters even when the next byte is zero: "12" then
    // zero gives "12/", while "1" then zero gives just "1". The century "20" is put before the
    // year pair, so "13AB9x" becomes "13/AB/209x".
    const struct { const char* date; const char* time; const char16_t* wantDate; const char16_t* wantTime; } cases[] = {
        {"310125", "0930", u"31/01/2025", u"09:30"},
        {"12\0\0\0\0", "23\0\0", u"12/", u"23:"},   // zero at offset 18 / 24
        {"\0\0\0\0\0\0", "\0\0\0\0", u"", u""},       // zero at offset 16 / 22
        {"1\0\0\0\0\0", "9\0\0\0", u"1", u"9"},      // zero inside the first pair
        {"13AB9x", "2561", u"13/AB/209x", u"25:61"},   // never validated
    };
    for (const auto& c : cases) {
        Frame f = EmptyFrame();
        // The explicit lengths matter: a string_view made from the bare pointer would stop at the
        // first embedded zero.
        Put(f, 16, std::string_view(c.date, 6));
        Put(f, 22, std::string_view(c.time, 4));
        const Record r = Decode(f);
        EXPECT_EQ(r.strDate, c.wantDate);
        EXPECT_EQ(r.strTime, c.wantTime);
    }
}

TEST(DecodeFrame, ModeByteChoosesTheText) {
    const struct { std::uint8_t mode; const char16_t* text; } cases[] = {
        {0, u"Active"}, {1, u"Passive"}, {2, u"Resufe"}, {7, u"Resufe"}, {255, u"Resufe"},
    };
    for (const auto& c : cases) {
        Frame f = EmptyFrame();
        f[38] = c.mode;
        EXPECT_EQ(Decode(f).strTestMode, c.text) << int(c.mode);
    }
}

TEST(DecodeFrame, IdentifierAndReadingAreBoundedByTheirWidth) {
    Frame f = EmptyFrame();
    Put(f, 5, "AB");
    EXPECT_EQ(Decode(f).strDeviceID, u"AB");

    // Eight identifier bytes run straight into the record number: not read.
    Put(f, 5, "ABCDEFGH");
    // The three number bytes become 'A', so reading past the eighth identifier byte would show up
    // as "ABCDEFGHAAA".
    test::PutNumber(f, 0x414141);
    EXPECT_EQ(Decode(f).strDeviceID, u"ABCDEFGH");

    // Fourteen characters fill bytes 39 to 52 exactly; the 'X' at 53 must not be taken along.
    Put(f, 39, "12345678901234");
    f[53] = 'X';
    EXPECT_EQ(Decode(f).strAlcohol, u"12345678901234");
}

TEST(DecodeFrame, LicenceRunsIntoTheOfficerNumberWhenNotTerminated) {
    Frame f = EmptyFrame();
    // Nineteen bytes fill 191 to 209 and leave no zero before the officer field at 210, so the
    // licence text reads on through it: 19 + 7 = 26 characters.
    Put(f, 191, std::string(19, 'L'));
    Put(f, 210, "OFFICER");
    Record r = Decode(f);
    EXPECT_EQ(r.strLicense, u"LLLLLLLLLLLLLLLLLLLOFFICER");
    EXPECT_EQ(r.strPoliceID, u"OFFICER");

    // No zero byte at all up to the end: both texts end with byte 268.
    Put(f, 191, std::string(FRAME_SIZE - 191, 'Z'));
    r = Decode(f);
    EXPECT_EQ(r.strLicense.size(), FRAME_SIZE - 191);
    EXPECT_EQ(r.strPoliceID.size(), FRAME_SIZE - 210);
}

TEST(DecodeFrame, AllZeroFrameGivesEmptyTextsAndModeZero) {
    const Record r = Decode(EmptyFrame());
    EXPECT_EQ(r.strRecordID, u"000000");
    EXPECT_EQ(r.strTestMode, u"Active");
    for (const std::u16string* s : {&r.strDeviceID, &r.strDate, &r.strTime, &r.strAlcohol, &r.strLicense, &r.strPoliceID})
        EXPECT_TRUE(s->empty());
}

TEST(DecodeFrame, EightBitTextsWidenThroughWindows1252) {
    Frame f = EmptyFrame();
    Put(f, 191, "\xC4\xD6\xDC \x80 \x8A\x9C \xA3");  // Ä Ö Ü, euro, Š œ, pound
    Put(f, 210, "\x81\x8D");                          // undefined bytes stay distinct
    const Record r = Decode(f);
    EXPECT_EQ(r.strLicense, u"ÄÖÜ € Šœ £");
    EXPECT_EQ(r.strPoliceID, u"\u0081\u008D");
}

// The archive's decoding in UTF-8 gives DecodeFrame's texts, byte for byte,
// whatever the frame holds: the frames above and frames of random bytes
// (zeros and bytes above 0x7F among them, fields with and without their end).
TEST(DecodeFrameFields, IsDecodeFrameInUtf8) {
    std::vector<Frame> frames = {RealFrame(), EmptyFrame()};
    Frame eightBit = EmptyFrame();
    Put(eightBit, 5, "\x80\x81\x8D\x9F\xA0\xFF\xC4\x7F");
    Put(eightBit, 16, "\xB9\x31\x30\x31\x32\x35");
    Put(eightBit, 191, "\xC4\xD6\xDC \x80 \x8A\x9C \xA3");
    frames.push_back(eightBit);
    // A fixed seed gives the same 2000 frames in each run, so the frame number in a failure can be
    // reproduced. The unsigned arithmetic wraps at 32 bits by definition.
    std::uint32_t seed = 12345;
    for (int k = 0; k < 2000; ++k) {
        Frame f = EmptyFrame();
        for (std::size_t i = 5; i < f.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            const std::uint32_t r = seed >> 24;
            f[i] = static_cast<std::uint8_t>(r % 7 == 0 ? 0 : r);  // some zeros end a field early
        }
        frames.push_back(f);
    }
    auto utf8 = [](const std::u16string& text) {
        // Widened texts are all in the Basic Multilingual Plane, none a surrogate.
        std::string out;
        for (const char16_t c : text) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                // Two bytes: U+00C4 gives 0xC0 | 3 = 0xC3 and 0x80 | 4 = 0x84.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // Three bytes: the euro sign U+20AC gives 0xE2 0x82 0xAC.
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::span<const std::uint8_t, FRAME_SIZE> bytes(frames[k]);
        const Record r = Decode(frames[k]);
        const FrameFields f = DecodeFrameFields(bytes);
        EXPECT_EQ(f.identifier, utf8(r.strDeviceID));
        EXPECT_EQ(f.date, utf8(r.strDate));
        EXPECT_EQ(f.time, utf8(r.strTime));
        EXPECT_EQ(f.alcohol, utf8(r.strAlcohol));
        EXPECT_EQ(f.license, utf8(r.strLicense));
        EXPECT_EQ(f.officer, utf8(r.strPoliceID));
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06u", f.number);
        EXPECT_EQ(std::u16string(digits, digits + std::char_traits<char>::length(digits)), r.strRecordID);
        // DecodeFrameFields keeps the raw mode byte where DecodeFrame gives a text, so the byte is
        // turned into its text here before the two are compared.
        EXPECT_EQ(f.mode == 0 ? kModes.mode0 : f.mode == 1 ? kModes.mode1 : kModes.other, r.strTestMode);
        EXPECT_EQ(f.mode, frames[k][38]);
    }
}

TEST(IsFrameMagic, NeedsAllFiveBytes) {
    // The sixth byte shows that a longer input is accepted as long as it begins with the five
    // magic bytes.
    const std::uint8_t magic[] = {'T', 'O', 'V', 'I', 'R', 0};
    EXPECT_TRUE(IsFrameMagic(magic));
    EXPECT_FALSE(IsFrameMagic(std::span(magic, 4)));
    const std::uint8_t lower[] = {'t', 'O', 'V', 'I', 'R'};
    EXPECT_FALSE(IsFrameMagic(lower));
}

}  // namespace
}  // namespace quillet
