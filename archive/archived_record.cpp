// A record's fields: from its frame, as the list shows them.
#include "archive/archived_record.h"

#include "archive/archive_impl.h"
#include "calendar/calendar.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace quillet::archive {
namespace {

// Where the frame keeps what the decoder gives only as a text.
constexpr std::size_t kNumberOffset = 13;  // 3 bytes, little-endian
constexpr std::size_t kModeOffset = 38;

}  // namespace

StoredFields DecodeStoredFields(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    const Record r = DecodeFrame(frame, TestModeTexts{});
    StoredFields d;
    d.identifier = ToUtf8(r.strDeviceID);
    d.number = frame[kNumberOffset] + 256 * frame[kNumberOffset + 1] + 65536 * frame[kNumberOffset + 2];
    d.date = ToUtf8(r.strDate);
    d.time = ToUtf8(r.strTime);
    d.dateKey = calendar::ParseDayMonthYear(r.strDate);
    d.mode = frame[kModeOffset];
    d.alcohol = ToUtf8(r.strAlcohol);
    d.license = ToUtf8(r.strLicense);
    d.officer = ToUtf8(r.strPoliceID);
    return d;
}

void FrameFromBytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, FRAME_SIZE>& frame) {
    frame.fill(0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
}

std::string Utf8Text(std::u16string_view text) { return ToUtf8(text); }
std::u16string Utf16Text(std::string_view text) { return FromUtf8(text); }

namespace {
std::atomic<WallClock> g_wallClock{nullptr};
}  // namespace

void SetWallClockForTesting(WallClock clock) { g_wallClock.store(clock); }

std::string TimeNow() {
    using namespace std::chrono;
    const WallClock clock = g_wallClock.load();
    const auto now = floor<milliseconds>(clock ? clock() : system_clock::now());
    const auto day = floor<days>(now);
    const std::string date = calendar::IsoDayText(calendar::DayOfNumber(day.time_since_epoch().count()));
    const hh_mm_ss hms{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03dZ", date.c_str(),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return text;
}

Record ToRecord(const ArchivedRecord& a, const TestModeTexts& modes) {
    Record r;
    r.strDeviceID = a.instrument;
    r.strRecordID = RecordNumberText(a.recordNumber);
    r.strDate = a.date;
    r.strTime = a.time;
    r.strTestMode = a.mode == 0 ? modes.mode0 : a.mode == 1 ? modes.mode1 : modes.other;
    r.strAlcohol = a.alcohol;
    r.strLicense = a.license;
    r.strPoliceID = a.officer;
    return r;
}

std::u16string RecordNumberText(std::int64_t number) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(number));
    return std::u16string(digits, digits + n);
}

}  // namespace quillet::archive
