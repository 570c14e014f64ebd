// sample_archive.h - the archive the benchmarks measure: instruments
// "AL000001", "AL000002", ..., each with records numbered from 1, about 30
// tests a day from 1 January 2020, written through the archive writer.
#pragma once

#include "archive/archive_writer.h"
#include "tools/sample_frames.h"

#include <chrono>
#include <cstddef>

namespace quillet::bench {

// The day of an instrument's record `i` (0-based).
std::chrono::year_month_day SampleDay(std::size_t i);

// The sample frame of record `number` of instrument `id`, dated as its
// instrument's record `i` (SampleDay(i)).
FrameBytes SampleFrameOn(std::uint32_t number, const char* id, std::size_t i);

// Hands `perInstrument` frames of each of `instruments` instruments to
// `writer`, one download per instrument. The caller flushes the writer.
void WriteSampleRecords(archive::ArchiveWriter& writer, int instruments, std::size_t perInstrument);

// The month in the middle of an instrument's life of `perInstrument` records,
// as the archive's date filters take it: first and last day as yyyymmdd.
struct SampleMonth {
    int year;
    int month;
    int lastDay;
    int FromDate() const { return year * 10000 + month * 100 + 1; }
    int ToDate() const { return year * 10000 + month * 100 + lastDay; }
};
SampleMonth MiddleMonth(std::size_t perInstrument);

}  // namespace quillet::bench
