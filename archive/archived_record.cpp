// A record's fields: from its frame, as the list shows them, as dates.
#include "archive/archived_record.h"

#include "archive/archive_impl.h"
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
    // Empty mode texts will do: the decoded mode text is never used, because the mode is taken as
    // the raw byte further down.
    const Record r = DecodeFrame(frame, TestModeTexts{});
    StoredFields d;
    d.identifier = ToUtf8(r.strDeviceID);
    // The low byte comes first: bytes 0x01, 0x02, 0x00 give 1 + 512 + 0 = 513. The largest sum is
    // 16777215, so the int arithmetic cannot overflow.
    d.number = frame[kNumberOffset] + 256 * frame[kNumberOffset + 1] + 65536 * frame[kNumberOffset + 2];
    d.date = ToUtf8(r.strDate);
    d.time = ToUtf8(r.strTime);
    d.dateKey = ParseDayMonthYear(r.strDate);
    d.mode = frame[kModeOffset];
    d.alcohol = ToUtf8(r.strAlcohol);
    d.license = ToUtf8(r.strLicense);
    d.officer = ToUtf8(r.strPoliceID);
    return d;
}

void FrameFromBytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, FRAME_SIZE>& frame) {
    // Zeroed first because a short input overwrites only as many bytes as it has, and the caller's
    // array may still hold another frame.
    frame.fill(0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
}

std::string Utf8Text(std::u16string_view text) { return ToUtf8(text); }

namespace {
// Null means the system clock. It is atomic so that one thread may set it while another is in
// TimeNow.
std::atomic<WallClock> g_wallClock{nullptr};
}  // namespace

void SetWallClockForTesting(WallClock clock) { g_wallClock.store(clock); }

std::string TimeNow() {
    using namespace std::chrono;
    // Loaded once, so that the null test and the call below use the same pointer even if it is
    // changed in between.
    const WallClock clock = g_wallClock.load();
    const auto now = floor<milliseconds>(clock ? clock() : system_clock::now());
    // Rounding down, not towards zero, keeps now - day from going negative, even for a clock set
    // before 1970.
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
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
    // 42 gives "000042", while 1234567 keeps its seven digits. The buffer holds any 64-bit number
    // with its sign, so n never exceeds it.
    const int n = std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(number));
    return std::u16string(digits, digits + n);
}

std::optional<std::int32_t> ParseDayMonthYear(std::u16string_view date) {
    // The length is tested first, which makes the fixed positions read here and by the lambda
    // valid.
    if (date.size() != 10 || date[2] != u'/' || date[5] != u'/') return std::nullopt;
    // Takes plain digits only, so a sign or a space fails. With at most four digits the value
    // cannot overflow.
    auto digits = [&](std::size_t from, std::size_t count, int& value) {
        value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (date[i] < u'0' || date[i] > u'9') return false;
            value = value * 10 + (date[i] - u'0');
        }
        return true;
    };
    int day, month, year;
    if (!digits(0, 2, day) || !digits(3, 2, month) || !digits(6, 4, year)) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // "31/02/2026" passes the digit tests and is turned away here; "29/02/2024" is a real day and
    // goes on.
    if (!ymd.ok()) return std::nullopt;
    // 16/12/2026 becomes 20260000 + 1200 + 16 = 20261216, so comparing keys compares dates.
    return year * 10000 + month * 100 + day;
}

std::optional<std::int32_t> ParseMonthDayYear(std::u16string_view date) {
    if (date.size() != 10) return std::nullopt;
    std::u16string swapped(date);
    // "12/16/2026" becomes "16/12/2026", so one parser serves both orders. The length test above
    // guarantees that both pairs exist.
    std::swap_ranges(swapped.begin(), swapped.begin() + 2, swapped.begin() + 3);
    return ParseDayMonthYear(swapped);
}

std::optional<std::int32_t> DateKey(std::u16string_view date, DateOrder order) {
    return order == DateOrder::MonthDay ? ParseMonthDayYear(date) : ParseDayMonthYear(date);
}

}  // namespace quillet::archive
