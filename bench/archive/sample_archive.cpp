/*
 * Generates the benchmarks' sample records by rule, with no randomness, so equal arguments give
 * equal ids, numbers and dates. SampleDay is the single source of dates: SampleFrameOn stamps its
 * result into a frame, WriteSampleRecords feeds those frames to the writer, and MiddleMonth picks
 * a month from the same calendar.
 */
#include "bench/archive/sample_archive.h"

#include "tools/sample_frames.h"

#include <cstdio>
#include <string>

namespace quillet::bench {

// Integer division puts records 0 to 29 on 1 January 2020 and record 30 on 2 January.
std::chrono::year_month_day SampleDay(std::size_t i) {
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} +
                                       std::chrono::days{static_cast<int>(i / 30)}};
}

FrameBytes SampleFrameOn(std::uint32_t number, const char* id, std::size_t i) {
    FrameBytes f = MakeSampleFrame(number, id);
    const std::chrono::year_month_day ymd = SampleDay(i);
    // Writes the last two decimal digits as ASCII, so 5 March 2020 becomes 050320 from byte 16 on.
    auto put = [&](std::size_t at, unsigned v) {
        f[at] = static_cast<std::uint8_t>('0' + v / 10 % 10);
        f[at + 1] = static_cast<std::uint8_t>('0' + v % 10);
    };
    put(16, static_cast<unsigned>(ymd.day()));
    put(18, static_cast<unsigned>(ymd.month()));
    put(20, static_cast<unsigned>(static_cast<int>(ymd.year()) % 100));
    return f;
}

void WriteSampleRecords(archive::ArchiveWriter& writer, int instruments, std::size_t perInstrument) {
    for (int k = 0; k < instruments; ++k) {
        char id[16];
        std::snprintf(id, sizeof id, "AL%06d", k + 1);
        // The id is taken as exactly eight characters, which holds up to 999999 instruments.
        writer.BeginDownload(u"COM1 /dev/ttyUSB0", std::u16string(id, id + 8));
        for (std::size_t i = 0; i < perInstrument; ++i)
            writer.FrameReceived(SampleFrameOn(static_cast<std::uint32_t>(i + 1), id, i));
        writer.EndDownload(archive::DownloadEnd::Complete);
    }
}

SampleMonth MiddleMonth(std::size_t perInstrument) {
    // With 3000 records, record 1500 falls on 20 February 2020, giving 20200201 to 20200229; the
    // calendar's own last day handles leap years.
    const std::chrono::year_month_day middle = SampleDay(perInstrument / 2);
    const std::chrono::year_month_day_last last{middle.year() / middle.month() / std::chrono::last};
    return {static_cast<int>(middle.year()), static_cast<int>(static_cast<unsigned>(middle.month())),
            static_cast<int>(static_cast<unsigned>(last.day()))};
}

}  // namespace quillet::bench
