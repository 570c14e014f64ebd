// instrument_numbers.h - each instrument's record numbers as ranges, and its
// record count, kept beside the records so that the instruments' overview
// answers at once; not for other folders.
//
// Counting the distinct numbers of a million records means walking and
// sorting them all (seconds); an instrument's numbers are almost always a
// few long runs, so the archive keeps those runs (instrument_numbers: first
// and last of each run) and a row of counts per instrument
// (instrument_records: records, distinct numbers, lowest, highest, the last
// record's id) and brings both up to date in the transaction that adds the
// records (AddFramesIn). Both tables follow from the frames alone: the step
// that makes them fills them from the records there, and Verify recomputes
// them from the frames it walks and reports a difference (a table changed
// by hand would otherwise hide missing numbers from the overview).
#pragma once

#include "archive/sqlite_connection.h"
#include "ledger/completeness.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillet::archive {

// What one transaction added to one instrument: its new records' numbers
// (in any order, repeats allowed) and the highest id given.
struct AddedNumbers {
    std::vector<std::int64_t> numbers;
    std::int64_t lastId = 0;
};

// Brings the tables up to date with `added` (by instrument id), inside the
// caller's write transaction. SQLite's result code.
int AddInstrumentNumbers(SqliteConnection& db, const std::map<std::int64_t, AddedNumbers>& added);

// Fills both tables from the records there (the schema step's second half).
// SQLite's result code.
int FillInstrumentNumbers(SqliteConnection& db);

// `numbers` (in any order, repeats allowed) as ascending runs.
std::vector<ledger::NumberRange> RunsOf(std::vector<std::int64_t> numbers);

// The numbers missing between an instrument's lowest and highest, as
// ascending ranges: the gaps between its runs as the table keeps them, so
// that no record is read. SQLite's result code.
int GapsBetweenRuns(SqliteConnection& db, std::int64_t instrumentId, std::vector<ledger::NumberRange>& out);

// Compares the tables with what the frames say: for each instrument
// identifier, its records' numbers in archive order (the last id is the
// highest id among them). Adds a line to `problems` for each instrument
// that differs. SQLite's result code.
struct FrameNumbers {
    std::vector<std::int64_t> numbers;
    std::int64_t lastId = 0;
};
int CheckInstrumentNumbers(SqliteConnection& db, const std::map<std::string, FrameNumbers>& frames,
                           std::vector<std::string>& problems);

}  // namespace quillet::archive
