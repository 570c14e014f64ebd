// generated_records.h - a force's records made straight on a benchmark's
// server (generate_series), for the central benchmarks that need millions
// of them: central_statistics_bench and the portal's (bench/portal/).
#pragma once

namespace quillet::bench {

// Records $1 to $2 (1-based), each a row of quillet.record; the 200
// instruments made first in a fresh schema have the ids 1 to 200. Each frame
// is a real one (magic, identifier, record number, date and time digits,
// mode byte, reading, licence and officer at their offsets, zero padded to
// 269 bytes), so the server's check of every row's fields against its frame
// passes as it does for a desk's push.
inline constexpr const char* kGenerateRecords = R"sql(
INSERT INTO quillet.record (instrument_id, frame_sha, frame, record_number, date, time, date_key, date_key_md,
                            mode, alcohol, license, officer, archived_at)
SELECT f.instrument_id, sha256(f.frame), f.frame, f.i, f.date, f.time, f.date_key, quillet.frame_day_key(f.frame, true),
       f.mode, f.alcohol, f.license, f.officer, '2025-01-01T00:00:00.000Z'
FROM (SELECT g.*,
             '\x544f564952'::bytea || convert_to(g.identifier, 'LATIN1')
             || decode(lpad(to_hex(g.i % 256), 2, '0') || lpad(to_hex(g.i / 256 % 256), 2, '0')
                       || lpad(to_hex(g.i / 65536 % 256), 2, '0'), 'hex')
             || convert_to(to_char(g.day, 'DDMMYY') || replace(g.time, ':', ''), 'LATIN1')
             || decode(repeat('00', 12) || lpad(to_hex(g.mode), 2, '0'), 'hex')
             || convert_to(g.alcohol, 'LATIN1') || decode(repeat('00', 14 - length(g.alcohol) + 138), 'hex')
             || convert_to(g.license, 'LATIN1') || decode(repeat('00', 19 - length(g.license)), 'hex')
             || convert_to(g.officer, 'LATIN1') || decode(repeat('00', 59 - length(g.officer)), 'hex') AS frame
      FROM (SELECT i, 1 + i % 200 AS instrument_id, 'AL' || lpad((1 + i % 200)::text, 6, '0') AS identifier, day,
                   to_char(day, 'DD/MM/YYYY') AS date, to_char(day, 'YYYYMMDD')::integer AS date_key,
                   lpad(((i * 37) % 24)::text, 2, '0') || ':' || lpad(((i * 13) % 60)::text, 2, '0') AS time,
                   CASE WHEN i % 100 < 85 THEN 0 WHEN i % 100 < 95 THEN 1 ELSE 2 END AS mode,
                   CASE WHEN i % 10 < 7 THEN '0.000 mg/L'
                        ELSE to_char(((i * 7) % 1500) / 1000.0, 'FM0.000') || ' mg/L' END AS alcohol,
                   'DL' || lpad(((i * 7919) % 100000000)::text, 8, '0') AS license,
                   'P' || lpad(((i * 7919) % 5000)::text, 4, '0') AS officer
            FROM (SELECT i, date '2021-01-01' + (i % 1826)::integer AS day
                  FROM generate_series($1::bigint, $2::bigint) AS i) AS d) AS g) AS f
)sql";

// The tests of each day and instrument, as a desk's push counts them.
inline constexpr const char* kGeneratedDayRows = R"sql(
INSERT INTO quillet.day_tally
SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
       count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
FROM quillet.record GROUP BY 1, 2, 3
)sql";

// The ledger: a station, then a calibration a year for instruments 1 to 100
// (as the owner: the desks' checks are left out).
inline constexpr const char* kGeneratedLedger[] = {
    "INSERT INTO quillet.station (name) VALUES ('bench')",
    "ALTER TABLE quillet.ledger_entry DISABLE TRIGGER ledger_entry_check",
    "ALTER TABLE quillet.ledger_entry DISABLE TRIGGER ledger_entry_allowed",
    R"sql(INSERT INTO quillet.ledger_entry (station_id, archive_id, local_id, instrument_id, kind, on_day, until_day,
    check_kind, certificate, party, result, reference, notes, scan_name, entered_at, entered_by, chain)
SELECT s.id, decode(repeat('00', 16), 'hex'), row_number() OVER (ORDER BY k, y), k, 0, y * 10000 + 101,
       y * 10000 + 930, 0, 'BENCH-' || k || '-' || y, '', '', '', '', '', '2025-01-01T00:00:00Z', 'bench',
       decode(repeat('00', 32), 'hex')
FROM quillet.station s, generate_series(1, 100) k, generate_series(2021, 2025) y WHERE s.name = 'bench')sql",
    "ALTER TABLE quillet.ledger_entry ENABLE TRIGGER ledger_entry_check",
    "ALTER TABLE quillet.ledger_entry ENABLE TRIGGER ledger_entry_allowed",
};

}  // namespace quillet::bench
