// A record's fields: from its frame, as the list shows them.
#include "archive/archived_record.h"

#include "archive/archive_impl.h"
#include "calendar/calendar.h"
#include "device/frame.h"
#include "lang/text_codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace quillet::archive {
// Splits one frame into the fields an archive row stores. DecodeFrameFields does the parsing and
// its texts are moved out of `f`; the date text is kept even when it gives no day, and `dateKey`
// then stays at its default.
StoredFields DecodeStoredFields(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    FrameFields f = DecodeFrameFields(frame);
    StoredFields d;
    d.identifier = std::move(f.identifier);
    d.number = f.number;
    d.date = std::move(f.date);
    d.time = std::move(f.time);
    // A date that reads as a day is ten ASCII digits and slashes: one with
    // any other character reads as none, as its UTF-16 text would.
    std::array<char16_t, 10> date{};
    // The size test also guards the copy below, which writes into an array of exactly ten units.
    const bool ascii = d.date.size() == date.size() &&
                       std::all_of(d.date.begin(), d.date.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::copy(d.date.begin(), d.date.end(), date.begin());
        // An ASCII byte has the same value as its UTF-16 unit, so the plain copy needs no
        // decoding.
        d.dateKey = calendar::ParseDayMonthYear(std::u16string_view(date.data(), date.size()));
    }
    d.mode = f.mode;
    d.alcohol = std::move(f.alcohol);
    d.license = std::move(f.license);
    d.officer = std::move(f.officer);
    return d;
}

// Shorter input is padded with zeros and longer input is cut at FRAME_SIZE, so `frame` never keeps
// bytes from an earlier use.
void FrameFromBytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, FRAME_SIZE>& frame) {
    frame.fill(0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
}

std::string Utf8Text(std::u16string_view text) { return ToUtf8(text); }
std::u16string Utf16Text(std::string_view text) { return FromUtf8(text); }

namespace {
// Null means the system clock.
std::atomic<WallClock> g_wallClock{nullptr};
}  // namespace

void SetWallClockForTesting(WallClock clock) { g_wallClock.store(clock); }

std::string TimeNow() {
    using namespace std::chrono;
    // Loaded once, so the null test and the call see the same pointer even if another thread swaps
    // the clock between them.
    const WallClock clock = g_wallClock.load();
    const auto now = floor<milliseconds>(clock ? clock() : system_clock::now());
    // floor rounds down even before 1970, so the time of day is never negative: 1,500 ms after
    // midnight prints as 00:00:01.500.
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
    // Any mode but 0 and 1, negative ones included, shows as `other`.
    r.strTestMode = a.mode == 0 ? modes.mode0 : a.mode == 1 ? modes.mode1 : modes.other;
    r.strAlcohol = a.alcohol;
    r.strLicense = a.license;
    r.strPoliceID = a.officer;
    return r;
}

// Pads to at least six characters and never cuts: 42 gives "000042", 1234567 stays whole.
std::u16string RecordNumberText(std::int64_t number) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(number));
    return std::u16string(digits, digits + n);
}

}  // namespace quillet::archive
