#include "archive/archive.h"

#include "archive/archive_file.h"
#include "archive/statistics_sqlite.h"
#include "device/frame.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

namespace quillet::archive {
namespace {

// ---------------------------------------------------------------------------
// The schema and its upgrades. Version N of the file is what the steps up to
// and including N make; a file is upgraded one step at a time, each step in
// the same transaction as the new user_version. Steps are never edited once
// released: a change is a new step.

constexpr int kApplicationId = 0x51554C54;  // "QULT"

constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE instrument (
    id          INTEGER PRIMARY KEY,
    identifier  TEXT NOT NULL UNIQUE
);
CREATE TABLE download (
    id          INTEGER PRIMARY KEY,
    started_at  TEXT NOT NULL,
    ended_at    TEXT,
    port        TEXT NOT NULL,
    instrument  TEXT NOT NULL,
    received    INTEGER NOT NULL DEFAULT 0,
    added       INTEGER NOT NULL DEFAULT 0,
    ended_how   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE record (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    instrument_id  INTEGER NOT NULL REFERENCES instrument(id),
    record_number  INTEGER NOT NULL,
    date           TEXT NOT NULL,
    time           TEXT NOT NULL,
    date_key       INTEGER,
    mode           INTEGER NOT NULL,
    alcohol        TEXT NOT NULL,
    license        TEXT NOT NULL,
    officer        TEXT NOT NULL,
    archived_at    TEXT NOT NULL,
    download_id    INTEGER NOT NULL REFERENCES download(id),
    frame_sha      BLOB NOT NULL,
    chain          BLOB NOT NULL,
    frame          BLOB NOT NULL
);
CREATE UNIQUE INDEX record_once ON record(instrument_id, frame_sha);
CREATE INDEX record_by_number ON record(instrument_id, record_number);
CREATE INDEX record_by_date ON record(instrument_id, date_key);
)sql";

// Version 2: the subject's details beside each record with their history,
// the date read month/day/year for people whose instruments write it so, and
// an index for every column a window sorts by (each ends in the row id, so
// the window's pages need no sort of their own).
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE subject_details (
    record_id   INTEGER PRIMARY KEY REFERENCES record(id),
    name        TEXT NOT NULL DEFAULT '',
    address     TEXT NOT NULL DEFAULT '',
    place       TEXT NOT NULL DEFAULT '',
    plate       TEXT NOT NULL DEFAULT '',
    department  TEXT NOT NULL DEFAULT '',
    updated_at  TEXT NOT NULL
);
CREATE TABLE subject_details_history (
    id          INTEGER PRIMARY KEY,
    record_id   INTEGER NOT NULL REFERENCES record(id),
    changed_at  TEXT NOT NULL,
    changed_by  TEXT NOT NULL,
    field       INTEGER NOT NULL,
    old_value   TEXT NOT NULL,
    new_value   TEXT NOT NULL
);
CREATE INDEX subject_details_history_by_record ON subject_details_history(record_id, id);
CREATE INDEX subject_details_by_name ON subject_details(name);
CREATE INDEX subject_details_by_address ON subject_details(address);
CREATE INDEX subject_details_by_place ON subject_details(place);
CREATE INDEX subject_details_by_plate ON subject_details(plate);
CREATE INDEX subject_details_by_department ON subject_details(department);
ALTER TABLE record ADD COLUMN date_key_md INTEGER GENERATED ALWAYS AS (
    CASE WHEN length(date) = 10 AND date GLOB '[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]'
         AND CAST(substr(date, 1, 2) AS INTEGER) BETWEEN 1 AND 12
         AND CAST(substr(date, 4, 2) AS INTEGER) >= 1
         AND CAST(substr(date, 4, 2) AS INTEGER) <=
             CASE CAST(substr(date, 1, 2) AS INTEGER)
                 WHEN 2 THEN CASE WHEN (CAST(substr(date, 7, 4) AS INTEGER) % 4 = 0
                                        AND CAST(substr(date, 7, 4) AS INTEGER) % 100 <> 0)
                                       OR CAST(substr(date, 7, 4) AS INTEGER) % 400 = 0 THEN 29 ELSE 28 END
                 WHEN 4 THEN 30 WHEN 6 THEN 30 WHEN 9 THEN 30 WHEN 11 THEN 30 ELSE 31 END
    THEN CAST(substr(date, 7, 4) AS INTEGER) * 10000 + CAST(substr(date, 1, 2) AS INTEGER) * 100
         + CAST(substr(date, 4, 2) AS INTEGER)
    END) VIRTUAL;
-- One index for the month/day reading of the date filter. Sorting by the
-- other columns goes without an index of its own: one per column would
-- cost some 190 bytes a record.
CREATE INDEX record_by_date_md ON record(instrument_id, date_key_md);
)sql";

// Version 3: what a window over a million records needs to answer at once.
//  - record_fields: the listed columns in one index, so that a sort by any of
//    them walks one narrow index instead of every record; it also serves a
//    date range of an instrument (it replaces record_by_date) and finding a
//    record by instrument and number (it replaces record_by_number).
//  - record_search: a full-text index of three-character pieces of the
//    record number, licence and officer (no copy of the texts, no positions):
//    it narrows a search to the records that may match.
//  - archive_state: whether archived-at times follow archive order, so that
//    a sort by them is a walk by id (the writer keeps it true).
constexpr const char* kSchemaV3 = R"sql(
DROP INDEX record_by_number;
DROP INDEX record_by_date;
CREATE INDEX record_fields ON record(instrument_id, date_key, record_number, time, mode, alcohol, license, officer);
CREATE VIRTUAL TABLE record_search USING fts5(number, license, officer, content='', detail=none, columnsize=0,
                                              tokenize='trigram');
INSERT INTO record_search(rowid, number, license, officer)
    SELECT id, printf('%06d', record_number), license, officer FROM record;
CREATE TABLE archive_state (
    name   TEXT PRIMARY KEY,
    value  INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO archive_state(name, value)
    SELECT 'archived_at_follows_id',
           NOT EXISTS (SELECT 1 FROM (SELECT archived_at < lag(archived_at) OVER (ORDER BY id) AS back FROM record)
                       WHERE back);
)sql";

struct Migration {
    int version;      // the version this step makes
    const char* sql;
};
constexpr Migration kMigrations[] = {
    {1, kSchemaV1},
    {2, kSchemaV2},
    {3, kSchemaV3},
};
constexpr int kCurrentVersion = 3;

// A busy file is waited for this long per attempt (SQLite's busy handler),
// and a write transaction is attempted this many times before "busy" is
// reported: a minute in all, far longer than any batch holds the file.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyAttempts = 12;

constexpr const char* kRecordColumns =
    "r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key, r.mode, "
    "r.alcohol, r.license, r.officer, r.archived_at, r.download_id, r.chain";
constexpr const char* kRecordFrom = " FROM record r LEFT JOIN instrument i ON i.id = r.instrument_id";
// From version 2 on, every row carries the subject's latest details.
constexpr const char* kDetailsColumns = ", d.name, d.address, d.place, d.plate, d.department";
constexpr const char* kNoDetailsColumns = ", NULL, NULL, NULL, NULL, NULL";
constexpr const char* kDetailsFrom = " LEFT JOIN subject_details d ON d.record_id = r.id";

constexpr std::size_t kModeOffset = 38;
constexpr std::size_t kNumberOffset = 13;

// ---------------------------------------------------------------------------
// Texts

std::string Utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c;
        std::size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        if (i + n > text.size()) { out.push_back(0xFFFD); break; }
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Case folding for search: ASCII and Latin-1 letters, and the letters
// Windows-1252 adds (the instrument's texts are widened through it).
char16_t Fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    switch (c) {
        case 0x0160: return 0x0161;
        case 0x0152: return 0x0153;
        case 0x017D: return 0x017E;
        case 0x0178: return 0x00FF;
        default: return c;
    }
}

std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = Fold(c);
    return out;
}

// A text folded for search into `out`, code point by code point (UTF-8 in;
// what Fold does not know stays as it is). Short texts need no allocation.
class FoldedText {
public:
    explicit FoldedText(std::string_view utf8) {
        const std::size_t need = utf8.size();  // never more UTF-16 units than bytes
        if (need > m_small.size()) m_large.resize(need);
        char16_t* out = need > m_small.size() ? m_large.data() : m_small.data();
        std::size_t n = 0;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            if (b < 0x80) {
                out[n++] = Fold(b);
                ++i;
            } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
                out[n++] = Fold(static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
                i += 2;
            } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
                out[n++] = Fold(static_cast<char16_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                                      (utf8[i + 2] & 0x3F)));
                i += 3;
            } else if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
                const char32_t c = (static_cast<char32_t>(b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) |
                                   ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
                out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                i += 4;
            } else {
                out[n++] = 0xFFFD;  // not UTF-8
                ++i;
            }
        }
        m_view = std::u16string_view(out, n);
    }
    FoldedText(const FoldedText&) = delete;
    FoldedText& operator=(const FoldedText&) = delete;
    std::u16string_view View() const { return m_view; }

private:
    std::array<char16_t, 128> m_small;
    std::u16string m_large;
    std::u16string_view m_view;
};

// SQL function quillet_contains(needle, value...): 1 when any value contains
// the (already folded) needle, case-blind. An integer value is a record
// number and is read as the list shows it ("%06d"). Called for every row a
// search looks at, so it allocates nothing for short texts.
void ContainsFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The needle is the same for every row: decoded once per statement.
    auto* needle = static_cast<std::u16string*>(sqlite3_get_auxdata(ctx, 0));
    if (!needle) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        auto* made = new std::u16string(Utf16(text ? text : ""));
        sqlite3_set_auxdata(ctx, 0, made, [](void* p) { delete static_cast<std::u16string*>(p); });
        needle = static_cast<std::u16string*>(sqlite3_get_auxdata(ctx, 0));
        if (!needle) {  // SQLite could not keep it; it has freed it already
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    for (int a = 1; a < argc; ++a) {
        std::string_view value;
        char digits[32];
        switch (sqlite3_value_type(argv[a])) {
            case SQLITE_NULL: continue;
            case SQLITE_INTEGER: {
                const int n = std::snprintf(digits, sizeof digits, "%06lld",
                                            static_cast<long long>(sqlite3_value_int64(argv[a])));
                value = std::string_view(digits, static_cast<std::size_t>(n));
                break;
            }
            default: {
                const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[a]));
                if (!t) continue;
                value = std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(argv[a])));
            }
        }
        if (value.size() < needle->size()) continue;  // a UTF-16 unit takes at least one byte
        if (FoldedText(value).View().find(*needle) != std::u16string_view::npos) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

// The full-text index's query for a folded needle: every three-character
// piece of it, each quoted, all required. The index only narrows the
// candidates (it knows no order of the pieces); quillet_contains decides.
// Empty when the needle is shorter than three characters.
std::string TrigramQuery(std::u16string_view needle) {
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        std::size_t n = 1;
        if (needle[i] >= 0xD800 && needle[i] <= 0xDBFF && i + 1 < needle.size() && needle[i + 1] >= 0xDC00 &&
            needle[i + 1] <= 0xDFFF)
            n = 2;
        characters.push_back(Utf8(needle.substr(i, n)));
        i += n - 1;
    }
    std::string query;
    for (std::size_t i = 0; i + 3 <= characters.size(); ++i) {
        std::string piece = characters[i] + characters[i + 1] + characters[i + 2];
        std::string quoted = "\"";
        for (char c : piece) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
        query += (query.empty() ? "" : " ") + quoted;
    }
    return query;
}


// ---------------------------------------------------------------------------
// Statements

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        m_rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int PrepareResult() const { return m_rc; }
    sqlite3_stmt* get() const { return m_stmt; }

    void Bind(int i, std::int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    void Bind(int i, std::string_view v) {
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Bind(int i, std::span<const std::uint8_t> v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    int Step() { return sqlite3_step(m_stmt); }
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    std::int64_t Int(int c) const { return sqlite3_column_int64(m_stmt, c); }
    bool IsNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    std::string Text(int c) const {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    std::span<const std::uint8_t> Blob(int c) const {
        const auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, c));
        return {b, b ? static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c)) : 0};
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

using Binding = std::variant<std::int64_t, std::string>;

void BindAll(Statement& s, const std::vector<Binding>& binds) {
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<std::int64_t>(&binds[i])) s.Bind(at, *n);
        else s.Bind(at, std::get<std::string>(binds[i]));
    }
}

template <std::size_t N>
bool CopyDigest(std::span<const std::uint8_t> blob, std::array<std::uint8_t, N>& out) {
    if (blob.size() != N) return false;
    std::copy(blob.begin(), blob.end(), out.begin());
    return true;
}

// The stored fields of a frame, as they are written and as Verify expects them.
struct Decoded {
    std::string identifier, date, time, alcohol, license, officer;
    std::int64_t number = 0;
    std::optional<std::int32_t> dateKey;
    std::uint8_t mode = 0;
};

Decoded DecodeStored(std::span<const std::uint8_t, FRAME_SIZE> frame) {
    const Record r = DecodeFrame(frame, TestModeTexts{});
    Decoded d;
    d.identifier = Utf8(r.strDeviceID);
    d.number = frame[kNumberOffset] + 256 * frame[kNumberOffset + 1] + 65536 * frame[kNumberOffset + 2];
    d.date = Utf8(r.strDate);
    d.time = Utf8(r.strTime);
    d.dateKey = ParseDayMonthYear(r.strDate);
    d.mode = frame[kModeOffset];
    d.alcohol = Utf8(r.strAlcohol);
    d.license = Utf8(r.strLicense);
    d.officer = Utf8(r.strPoliceID);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

std::u16string RecordNumberText(std::int64_t number) {
    char digits[32];
    const int n = std::snprintf(digits, sizeof digits, "%06lld", static_cast<long long>(number));
    return std::u16string(digits, digits + n);
}

std::optional<std::int32_t> ParseDayMonthYear(std::u16string_view date) {
    if (date.size() != 10 || date[2] != u'/' || date[5] != u'/') return std::nullopt;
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
    if (!ymd.ok()) return std::nullopt;
    return year * 10000 + month * 100 + day;
}

std::optional<std::int32_t> ParseMonthDayYear(std::u16string_view date) {
    if (date.size() != 10) return std::nullopt;
    std::u16string swapped(date);
    std::swap_ranges(swapped.begin(), swapped.begin() + 2, swapped.begin() + 3);
    return ParseDayMonthYear(swapped);
}

std::string FrameMismatch(const ArchivedRecord& record) {
    if (!IsFrameMagic(record.frame)) return "the stored frame is not a whole frame";
    if (record.frameSha != Sha256(record.frame)) return "the frame does not match its SHA-256";
    const Decoded d = DecodeStored(record.frame);
    if (Utf8(record.instrument) != d.identifier) return "the instrument identifier does not match the frame";
    if (record.recordNumber != d.number) return "the record number does not match the frame";
    if (Utf8(record.date) != d.date) return "the date does not match the frame";
    if (Utf8(record.time) != d.time) return "the time does not match the frame";
    if (record.dateKey != d.dateKey) return "the date key does not match the frame";
    if (record.mode != d.mode) return "the test mode does not match the frame";
    if (Utf8(record.alcohol) != d.alcohol) return "the alcohol reading does not match the frame";
    if (Utf8(record.license) != d.license) return "the licence does not match the frame";
    if (Utf8(record.officer) != d.officer) return "the officer does not match the frame";
    return {};
}

std::optional<std::int32_t> DateKey(std::u16string_view date, DateOrder order) {
    return order == DateOrder::MonthDay ? ParseMonthDayYear(date) : ParseDayMonthYear(date);
}

Sha256Digest ChainValue(const Sha256Digest& previous, std::span<const std::uint8_t, FRAME_SIZE> frame,
                        std::u16string_view instrument, std::string_view archivedAt, std::int64_t downloadId) {
    const std::string id = Utf8(instrument);
    std::array<std::uint8_t, 8> download{};
    for (std::size_t i = 0; i < download.size(); ++i)
        download[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(downloadId) >> (8 * i));
    static constexpr std::uint8_t kZero[1] = {0};
    const std::span<const std::uint8_t> parts[] = {
        previous,
        frame,
        {reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
        kZero,
        {reinterpret_cast<const std::uint8_t*>(archivedAt.data()), archivedAt.size()},
        kZero,
        download,
    };
    return Sha256(std::span<const std::span<const std::uint8_t>>(parts));
}

std::string TimeNow() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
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

std::string DescribeArchiveError(ArchiveError error) {
    switch (error) {
        case ArchiveError::None: return "no error";
        case ArchiveError::CannotOpen: return "the file or its folder cannot be opened or made";
        case ArchiveError::ReadOnly: return "the file or its folder is read-only";
        case ArchiveError::NoSpace: return "the disk is full";
        case ArchiveError::Damaged: return "the file is damaged or is not a Quillet archive";
        case ArchiveError::TooNew: return "the file was made by a newer version of Quillet";
        case ArchiveError::Busy: return "another program kept the file busy";
        case ArchiveError::Io: return "the system reported an error";
    }
    return "unknown error";
}

// ---------------------------------------------------------------------------
// The connection

struct Archive::Impl {
    std::filesystem::path file;
    sqlite3* db = nullptr;
    int version = 0;
    bool readOnly = false;

    // The whole order of the last listing paged deeply (see PageIds): its
    // ids, and what the archive was when they were read.
    struct OrderCache {
        std::string query;            // the ids query and its values
        std::int64_t lastId = -1;     // the highest record id then
        std::int64_t lastChange = -1; // the latest details change then
        std::vector<std::int64_t> ids;
    };
    OrderCache orderCache;

    ~Impl() {
        if (db) sqlite3_close_v2(db);
    }

    ArchiveStatus Failure(ArchiveError error, int code, const char* action) const {
        ArchiveStatus s;
        s.error = error;
        s.sqliteCode = code;
        s.message = "The archive \"" + file.string() + "\" cannot be " + action + ": " + DescribeArchiveError(error);
        if (db && code != 0 && error == ArchiveError::Io) s.message += std::string(" (") + sqlite3_errmsg(db) + ")";
        s.message += ".";
        return s;
    }

    // Maps a failed SQLite call to the reason a person can act on.
    ArchiveStatus FromSqlite(int rc, const char* action) const {
        ArchiveError e = ArchiveError::Io;
        switch (rc & 0xFF) {
            case SQLITE_READONLY:
            case SQLITE_PERM:
            case SQLITE_AUTH: e = ArchiveError::ReadOnly; break;
            case SQLITE_FULL: e = ArchiveError::NoSpace; break;
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB: e = ArchiveError::Damaged; break;
            case SQLITE_BUSY:
            case SQLITE_LOCKED: e = ArchiveError::Busy; break;
            case SQLITE_CANTOPEN: e = ArchiveError::CannotOpen; break;
            default: break;
        }
        if ((rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_IOERR) {
            const ArchiveError system = db ? ErrorFromSystemCode(sqlite3_system_errno(db)) : ArchiveError::None;
            if (system != ArchiveError::None) e = system;
        }
        return Failure(e, rc, action);
    }

    int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // BEGIN IMMEDIATE, retried while another program writes.
    int BeginWrite() {
        int rc = SQLITE_BUSY;
        for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
            rc = Exec("BEGIN IMMEDIATE");
            if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
        }
        return rc;
    }
    int Commit() {
        int rc = SQLITE_BUSY;
        for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
            rc = Exec("COMMIT");
            if ((rc & 0xFF) != SQLITE_BUSY) break;
        }
        return rc;
    }
    void Rollback() {
        if (!sqlite3_get_autocommit(db)) Exec("ROLLBACK");
    }

    int ReadPragma(const char* sql, std::int64_t& value) {
        Statement s(db, sql);
        if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
        const int rc = s.Step();
        if (rc == SQLITE_ROW) {
            value = s.Int(0);
            return SQLITE_OK;
        }
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    ArchiveStatus CheckHeader(std::int64_t& version) {
        std::int64_t appId = 0, objects = 0;
        int rc = ReadPragma("PRAGMA application_id", appId);
        if (rc == SQLITE_OK) rc = ReadPragma("PRAGMA user_version", version);
        if (rc == SQLITE_OK) rc = ReadPragma("SELECT count(*) FROM sqlite_master", objects);
        if (rc != SQLITE_OK) return FromSqlite(rc, "opened");
        // A file with tables but not ours: refuse it rather than add ours.
        if (appId != kApplicationId && (appId != 0 || objects != 0))
            return Failure(ArchiveError::Damaged, 0, "opened");
        if (version > kCurrentVersion) return Failure(ArchiveError::TooNew, 0, "opened");
        return {};
    }

    ArchiveStatus Migrate() {
        int rc = BeginWrite();
        if (rc != SQLITE_OK) return FromSqlite(rc, "opened");
        // Read again inside the transaction: another program may have
        // upgraded the file meanwhile.
        std::int64_t current = 0;
        ArchiveStatus status = CheckHeader(current);
        if (!status.Ok()) {
            Rollback();
            return status;
        }
        for (const Migration& m : kMigrations) {
            if (m.version <= current) continue;
            rc = Exec(m.sql);
            if (rc == SQLITE_OK) {
                const std::string set = "PRAGMA user_version = " + std::to_string(m.version) +
                                        "; PRAGMA application_id = " + std::to_string(kApplicationId);
                rc = Exec(set.c_str());
            }
            if (rc != SQLITE_OK) {
                status = FromSqlite(rc, "upgraded");
                Rollback();
                return status;
            }
            current = m.version;
        }
        rc = Commit();
        if (rc != SQLITE_OK) {
            status = FromSqlite(rc, "upgraded");
            Rollback();
            return status;
        }
        version = static_cast<int>(current);
        return {};
    }

    // The WHERE terms and their values for a filter (values are always
    // bound). Every term names only the record's own columns (alias r), so
    // that the same terms serve a count, a page of ids and a whole listing.
    std::vector<std::string> Terms(const RecordFilter& f, std::vector<Binding>& binds) const {
        std::vector<std::string> terms;
        if (!f.instruments.empty()) {
            std::string in = "r.instrument_id IN (SELECT id FROM instrument WHERE identifier IN (";
            for (std::size_t k = 0; k < f.instruments.size(); ++k) {
                in += k ? ",?" : "?";
                binds.emplace_back(Utf8(f.instruments[k]));
            }
            terms.push_back(in + "))");
        } else if (f.fromDate || f.toDate) {
            // Says nothing (every record has an instrument) but lets SQLite
            // find a date range through the (instrument, date) indexes, one
            // instrument at a time, instead of reading every record.
            terms.emplace_back("r.instrument_id IN (SELECT id FROM instrument)");
        }
        const std::string dateKey = DateKeyColumn(f.dateOrder);
        if (f.fromDate) {
            terms.emplace_back(dateKey + " >= ?");
            binds.emplace_back(std::int64_t{*f.fromDate});
        }
        if (f.toDate) {
            terms.emplace_back(dateKey + " <= ?");
            binds.emplace_back(std::int64_t{*f.toDate});
        }
        if (f.mode) {
            terms.emplace_back("r.mode = ?");
            binds.emplace_back(std::int64_t{*f.mode});
        }
        if (!f.search.empty()) terms.push_back(SearchTerm(Folded(f.search), binds));
        if (!f.license.empty()) {
            terms.emplace_back("r.license = ?");
            binds.emplace_back(Utf8(f.license));
        }
        if (f.downloadId) {
            terms.emplace_back("r.download_id = ?");
            binds.emplace_back(*f.downloadId);
        }
        if (f.afterId) {
            terms.emplace_back("r.id > ?");
            binds.emplace_back(*f.afterId);
        }
        return terms;
    }

    // A search: the record's own texts, its instrument's identifier, or the
    // subject's name or plate. From version 3 the full-text index narrows
    // the records to look at when the needle has three characters or more.
    std::string SearchTerm(const std::u16string& needle, std::vector<Binding>& binds) const {
        const std::string folded = Utf8(needle);
        std::string own = "quillet_contains(?, r.record_number, r.license, r.officer)";
        const std::string trigrams = version >= 3 ? TrigramQuery(needle) : std::string();
        if (!trigrams.empty()) {
            own = "(r.id IN (SELECT rowid FROM record_search WHERE record_search MATCH ?) AND " + own + ")";
            binds.emplace_back(trigrams);
        }
        binds.emplace_back(folded);
        std::string term = "(" + own + " OR r.instrument_id IN (SELECT id FROM instrument WHERE quillet_contains(?, identifier))";
        binds.emplace_back(folded);
        if (version >= 2) {
            term += " OR r.id IN (SELECT record_id FROM subject_details WHERE quillet_contains(?, name, plate))";
            binds.emplace_back(folded);
        }
        return term + ")";
    }

    static std::string Clause(const std::vector<std::string>& terms) {
        std::string sql;
        for (std::size_t k = 0; k < terms.size(); ++k) sql += (k ? " AND " : " WHERE ") + terms[k];
        return sql;
    }

    // True when a filter picks its records through an index (instrument,
    // date, search): SQLite should find them that way and sort them, rather
    // than walk the whole table in the sort's order looking for them.
    static bool NarrowedByIndex(const RecordFilter& f) {
        return !f.instruments.empty() || f.fromDate || f.toDate;
    }

    // The date key column for an order; month/day needs version 2.
    std::string DateKeyColumn(DateOrder order) const {
        return order == DateOrder::MonthDay && version >= 2 ? "r.date_key_md" : "r.date_key";
    }
    // What a record query selects and joins, by the file's version.
    std::string RecordSelect() const {
        return std::string("SELECT ") + kRecordColumns + (version >= 2 ? kDetailsColumns : kNoDetailsColumns) +
               kRecordFrom + (version >= 2 ? kDetailsFrom : "");
    }

    // From version 3 the file says whether every record's archived-at time
    // is at least its predecessor's (the writer clears the mark when the
    // clock went back); then archive order is also archived-at order.
    bool ArchivedAtFollowsId() {
        if (version < 3) return false;
        std::int64_t follows = 0;
        return ReadPragma("SELECT value FROM archive_state WHERE name = 'archived_at_follows_id'", follows) ==
                   SQLITE_OK &&
               follows == 1;
    }

    // The ORDER BY clause of a sort. `plain` marks every column with unary +
    // so that no index serves the order (see NarrowedByIndex).
    std::string OrderBy(SortKey key, bool descending, DateOrder order, bool plain = false) {
        if (version < 2 && key >= SortKey::Name) key = SortKey::ArchiveOrder;
        const bool byId = ArchivedAtFollowsId();
        if (key == SortKey::ArchivedAt && byId) key = SortKey::ArchiveOrder;
        const char* dir = descending ? " DESC" : "";
        const char* mark = plain ? "+" : "";
        auto one = [&](const std::string& column) { return mark + column + dir; };
        std::string sql;
        switch (key) {
            case SortKey::Standard:
                sql = one("i.identifier") + ", " + one("r.record_number") + ", " +
                      (byId ? std::string() : one("r.archived_at") + ", ");
                break;
            case SortKey::ArchiveOrder: break;
            case SortKey::Instrument: sql = one("i.identifier") + ", "; break;
            case SortKey::RecordNumber: sql = one("r.record_number") + ", "; break;
            case SortKey::Date: sql = one(DateKeyColumn(order)) + ", "; break;
            case SortKey::Time: sql = one("r.time") + ", "; break;
            case SortKey::Mode: sql = one("r.mode") + ", "; break;
            case SortKey::Alcohol: sql = one("r.alcohol") + ", "; break;
            case SortKey::License: sql = one("r.license") + ", "; break;
            case SortKey::Officer: sql = one("r.officer") + ", "; break;
            case SortKey::ArchivedAt: sql = one("r.archived_at") + ", "; break;
            case SortKey::Name:
            case SortKey::Address:
            case SortKey::Place:
            case SortKey::Plate:
            case SortKey::Department:
                // No details and empty details sort alike.
                sql = one(std::string("coalesce(d.") + DetailsColumn(key) + ", '')") + ", ";
                break;
        }
        return " ORDER BY " + sql + one("r.id");
    }

    static bool SortsByDetails(SortKey key) { return key >= SortKey::Name; }
    static bool SortsByIdentifier(SortKey key) { return key == SortKey::Standard || key == SortKey::Instrument; }
    static const char* DetailsColumn(SortKey key) {
        switch (key) {
            case SortKey::Address: return "address";
            case SortKey::Place: return "place";
            case SortKey::Plate: return "plate";
            case SortKey::Department: return "department";
            default: return "name";
        }
    }

    // Runs a reading statement, handing each row to `row` (false stops).
    ArchiveStatus EachRow(const std::string& sql, const std::vector<Binding>& binds,
                          const std::function<bool(const Statement&)>& row) {
        Statement s(db, sql);
        if (s.PrepareResult() != SQLITE_OK) return FromSqlite(s.PrepareResult(), "read");
        BindAll(s, binds);
        for (;;) {
            const int rc = s.Step();
            if (rc == SQLITE_DONE) return {};
            if (rc != SQLITE_ROW) return FromSqlite(rc, "read");
            if (!row(s)) return {};
        }
    }

    ArchiveStatus Ids(const std::string& sql, const std::vector<Binding>& binds, std::vector<std::int64_t>& out) {
        return EachRow(sql, binds, [&](const Statement& s) {
            out.push_back(s.Int(0));
            return true;
        });
    }

    // The ids of one page of a listing, in its order. Only the indexed
    // columns are read (most sorts are then a walk over one index), and
    // the page's rows are read afterwards by id.
    //
    // Pages far down a listing would make SQLite sort or skip everything
    // above them each time; there the listing's whole order (ids only, 8
    // bytes a record) is read once and kept while no record is added and
    // no details change, so that scrolling on costs a lookup per row.
    ArchiveStatus PageIds(const ListQuery& q, std::vector<std::int64_t>& out) {
        std::vector<Binding> binds;
        const std::vector<std::string> terms = Terms(q.filter, binds);
        const auto limit = static_cast<std::int64_t>(q.limit);
        const auto offset = static_cast<std::int64_t>(q.offset);
        const bool byDetails = version >= 2 && SortsByDetails(q.sort);
        std::string sql = "SELECT r.id FROM record r";
        if (SortsByIdentifier(q.sort)) sql += " JOIN instrument i ON i.id = r.instrument_id";
        if (byDetails) sql += kDetailsFrom;
        sql += Clause(terms) + OrderBy(q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
        if (offset >= kDeepPage) return CachedPageIds(sql, binds, limit, offset, out);
        if (byDetails) return DetailsPageIds(q, terms, binds, limit, offset, out);
        binds.emplace_back(limit);
        binds.emplace_back(offset);
        return Ids(sql + " LIMIT ? OFFSET ?", binds, out);
    }

    static constexpr std::int64_t kDeepPage = 2000;

    ArchiveStatus CachedPageIds(const std::string& sql, const std::vector<Binding>& binds, std::int64_t limit,
                                std::int64_t offset, std::vector<std::int64_t>& out) {
        std::string query = sql;
        for (const Binding& b : binds) {
            // Each value with its kind and length, so no two lists read alike.
            if (const auto* n = std::get_if<std::int64_t>(&b)) query += "\n#" + std::to_string(*n);
            else query += "\n$" + std::to_string(std::get<std::string>(b).size()) + ":" + std::get<std::string>(b);
        }
        std::int64_t lastId = 0, lastChange = 0;
        if (int rc = ReadPragma("SELECT coalesce(max(id), 0) FROM record", lastId); rc != SQLITE_OK)
            return FromSqlite(rc, "read");
        if (version >= 2) {
            if (int rc = ReadPragma("SELECT coalesce(max(id), 0) FROM subject_details_history", lastChange);
                rc != SQLITE_OK)
                return FromSqlite(rc, "read");
        }
        OrderCache& c = orderCache;
        if (c.query != query || c.lastId != lastId || c.lastChange != lastChange) {
            c = {};
            if (ArchiveStatus s = Ids(sql, binds, c.ids); !s.Ok()) {
                c = {};
                return s;
            }
            c.query = std::move(query);
            c.lastId = lastId;
            c.lastChange = lastChange;
        }
        const auto size = static_cast<std::int64_t>(c.ids.size());
        const std::int64_t from = std::min(offset, size);
        const std::int64_t to = std::min(from + limit, size);
        out.insert(out.end(), c.ids.begin() + from, c.ids.begin() + to);
        return {};
    }

    // The statement of a whole listing (no limit; an offset skips rows).
    std::string ListingSql(const ListQuery& q, std::vector<Binding>& binds) {
        std::string sql = RecordSelect() + Clause(Terms(q.filter, binds)) +
                          OrderBy(q.sort, q.descending, q.filter.dateOrder, NarrowedByIndex(q.filter));
        if (q.offset > 0) {
            sql += " LIMIT -1 OFFSET ?";
            binds.emplace_back(static_cast<std::int64_t>(q.offset));
        }
        return sql;
    }

    // A page sorted by a details column. The records without that detail
    // come first in ascending order (by id) and last in descending order;
    // each part is read in its own order through its own index, so that a
    // page never needs every record sorted.
    ArchiveStatus DetailsPageIds(const ListQuery& q, const std::vector<std::string>& terms,
                                 std::vector<Binding> binds, std::int64_t limit, std::int64_t offset,
                                 std::vector<std::int64_t>& out) {
        const std::string column = std::string("d.") + DetailsColumn(q.sort);
        const char* dir = q.descending ? " DESC" : "";
        const std::string idOrder = std::string(NarrowedByIndex(q.filter) ? "+" : "") + "r.id" + dir;
        std::vector<std::string> blankTerms = terms;
        blankTerms.push_back("NOT EXISTS (SELECT 1 FROM subject_details d WHERE d.record_id = r.id AND " + column +
                             " <> '')");
        std::vector<std::string> filledTerms = terms;
        filledTerms.push_back(column + " <> ''");
        const std::string filledFrom = " FROM subject_details d JOIN record r ON r.id = d.record_id" +
                                       Clause(filledTerms);
        const std::string blank = "SELECT r.id FROM record r" + Clause(blankTerms) + " ORDER BY " + idOrder;
        const std::string filled = "SELECT r.id" + filledFrom + " ORDER BY " + column + dir + ", d.record_id" + dir;

        auto run = [&](const std::string& sql, std::int64_t lim, std::int64_t off) {
            std::vector<Binding> b = binds;
            b.emplace_back(lim);
            b.emplace_back(off);
            return Ids(sql + " LIMIT ? OFFSET ?", b, out);
        };
        const std::string& first = q.descending ? filled : blank;
        const std::string& second = q.descending ? blank : filled;
        if (ArchiveStatus s = run(first, limit, offset); !s.Ok()) return s;
        const auto got = static_cast<std::int64_t>(out.size());
        if (got == limit) return {};
        // The first part ended inside this page or before it; where it
        // ended decides where the second part starts.
        std::int64_t firstSize = offset + got;
        if (got == 0 && offset > 0) {
            std::int64_t filledCount = 0;
            if (ArchiveStatus s = CountOf("SELECT count(*)" + filledFrom, binds, filledCount); !s.Ok()) return s;
            if (q.descending) {
                firstSize = filledCount;
            } else {
                std::int64_t all = 0;
                if (ArchiveStatus s = CountOf("SELECT count(*) FROM record r" + Clause(terms), binds, all); !s.Ok())
                    return s;
                firstSize = all - filledCount;
            }
        }
        return run(second, limit - got, std::max<std::int64_t>(0, offset - firstSize));
    }

    ArchiveStatus CountOf(const std::string& sql, const std::vector<Binding>& binds, std::int64_t& count) {
        Statement s(db, sql);
        if (s.PrepareResult() != SQLITE_OK) return FromSqlite(s.PrepareResult(), "read");
        BindAll(s, binds);
        const int rc = s.Step();
        if (rc != SQLITE_ROW) return FromSqlite(rc, "read");
        count = s.Int(0);
        return {};
    }

    static void ReadRecord(const Statement& s, ArchivedRecord& r) {
        r.id = s.Int(0);
        const auto frame = s.Blob(1);
        r.frame.fill(0);
        std::copy_n(frame.begin(), std::min(frame.size(), r.frame.size()), r.frame.begin());
        if (!CopyDigest(s.Blob(2), r.frameSha)) r.frameSha.fill(0);
        r.instrument = Utf16(s.Text(3));
        r.recordNumber = s.Int(4);
        r.date = Utf16(s.Text(5));
        r.time = Utf16(s.Text(6));
        r.dateKey = s.IsNull(7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(s.Int(7)));
        r.mode = static_cast<std::uint8_t>(s.Int(8));
        r.alcohol = Utf16(s.Text(9));
        r.license = Utf16(s.Text(10));
        r.officer = Utf16(s.Text(11));
        r.archivedAt = s.Text(12);
        r.downloadId = s.Int(13);
        if (!CopyDigest(s.Blob(14), r.chain)) r.chain.fill(0);
        r.details.name = Utf16(s.Text(15));
        r.details.address = Utf16(s.Text(16));
        r.details.place = Utf16(s.Text(17));
        r.details.plate = Utf16(s.Text(18));
        r.details.department = Utf16(s.Text(19));
    }

    ArchiveStatus Query(const std::string& sql, const std::vector<Binding>& binds,
                        const std::function<bool(const ArchivedRecord&)>& each) {
        ArchivedRecord record;
        return EachRow(sql, binds, [&](const Statement& s) {
            ReadRecord(s, record);
            return each(record);
        });
    }

    ArchiveStatus ReadDownloads(const std::string& sql, const std::vector<Binding>& binds,
                                std::vector<DownloadInfo>& out) {
        return EachRow(sql, binds, [&](const Statement& s) {
            DownloadInfo d;
            d.id = s.Int(0);
            d.startedAt = s.Text(1);
            d.endedAt = s.Text(2);
            d.port = Utf16(s.Text(3));
            d.instrument = Utf16(s.Text(4));
            d.received = s.Int(5);
            d.added = s.Int(6);
            const std::int64_t how = s.Int(7);
            d.end = how >= 0 && how <= 4 ? static_cast<DownloadEnd>(how) : DownloadEnd::Running;
            out.push_back(std::move(d));
            return true;
        });
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::Open(const std::filesystem::path& file, OpenMode mode, ArchiveStatus& status) {
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->readOnly = mode == OpenMode::ReadOnly;
    status = {};

    if (file.empty()) {
        status = impl->Failure(ArchiveError::CannotOpen, 0, "opened");
        status.message = "No place for the archive: no file was given and no home folder is known.";
        return nullptr;
    }
    if (mode == OpenMode::ReadWrite) {
        const PrepareResult prepared = PrepareArchiveFile(file);
        if (prepared.error != ArchiveError::None) {
            status = impl->Failure(prepared.error, 0, "opened");
            status.message.pop_back();
            status.message += " (" + prepared.reason + ").";
            return nullptr;
        }
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            status = impl->Failure(ArchiveError::CannotOpen, 0, "opened");
            status.message = "The archive \"" + file.string() + "\" cannot be opened: there is no such file.";
            return nullptr;
        }
    }

    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(file.u8string().c_str()), &impl->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        status = impl->FromSqlite(rc, "opened");
        return nullptr;
    }
    sqlite3_extended_result_codes(impl->db, 1);
    sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
    sqlite3_create_function(impl->db, "quillet_contains", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            ContainsFunction, nullptr, nullptr);

    if (mode == OpenMode::ReadWrite && sqlite3_db_readonly(impl->db, "main") == 1) {
        status = impl->Failure(ArchiveError::ReadOnly, SQLITE_READONLY, "written");
        return nullptr;
    }
    std::int64_t version = 0;
    // One read transaction for the header's three reads: another program
    // creating the file may commit between them (tables but no id yet).
    impl->Exec("BEGIN");
    status = impl->CheckHeader(version);
    impl->Exec("COMMIT");
    if (!status.Ok()) return nullptr;
    impl->version = static_cast<int>(version);

    if (mode == OpenMode::ReadWrite) {
        // WAL lets readers and one writer work at once; FULL makes every
        // committed batch survive a power cut, not only a crash.
        rc = impl->Exec("PRAGMA journal_mode = WAL");
        if (rc == SQLITE_OK) rc = impl->Exec("PRAGMA synchronous = FULL");
        if (rc != SQLITE_OK) {
            status = impl->FromSqlite(rc, "opened");
            return nullptr;
        }
        if (impl->version < kCurrentVersion) {
            status = impl->Migrate();
            if (!status.Ok()) return nullptr;
        }
    } else if (impl->version == 0) {
        status = impl->Failure(ArchiveError::Damaged, 0, "read");
        status.message = "The archive \"" + file.string() + "\" cannot be read: it holds no archive yet.";
        return nullptr;
    }
    return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

const std::filesystem::path& Archive::File() const { return m_impl->file; }
int Archive::CurrentSchemaVersion() { return kCurrentVersion; }
int Archive::SchemaVersion() const { return m_impl->version; }

ArchiveStatus Archive::ForEach(const ListQuery& query, const std::function<bool(const ArchivedRecord&)>& each) {
    if (query.limit > 0) {
        // A page: its ids first, then its rows one by one.
        std::vector<std::int64_t> ids;
        if (ArchiveStatus s = m_impl->PageIds(query, ids); !s.Ok()) return s;
        Statement one(m_impl->db, m_impl->RecordSelect() + " WHERE r.id = ?");
        if (one.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(one.PrepareResult(), "read");
        ArchivedRecord record;
        for (std::int64_t id : ids) {
            one.Bind(1, id);
            const int rc = one.Step();
            if (rc == SQLITE_ROW) {
                Impl::ReadRecord(one, record);
                if (!each(record)) return {};
            } else if (rc != SQLITE_DONE) {
                return m_impl->FromSqlite(rc, "read");
            }
            one.Reset();
        }
        return {};
    }
    std::vector<Binding> binds;
    const std::string sql = m_impl->ListingSql(query, binds);
    return m_impl->Query(sql, binds, each);
}

ArchiveStatus Archive::List(const ListQuery& query, std::vector<ArchivedRecord>& out) {
    return ForEach(query, [&](const ArchivedRecord& r) {
        out.push_back(r);
        return true;
    });
}

ArchiveStatus Archive::Count(const RecordFilter& filter, std::int64_t& count) {
    std::vector<Binding> binds;
    const std::string sql = "SELECT count(*) FROM record r" + Impl::Clause(m_impl->Terms(filter, binds));
    return m_impl->CountOf(sql, binds, count);
}

ArchiveStatus Archive::RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) {
    out.reset();
    const std::string sql = m_impl->RecordSelect() + " WHERE r.id = ?";
    return m_impl->Query(sql, {id}, [&](const ArchivedRecord& r) {
        out = r;
        return false;
    });
}

ArchiveStatus Archive::RecordsAfter(std::int64_t afterId, std::size_t limit, std::vector<ArchivedRecord>& out) {
    ListQuery q;
    q.filter.afterId = afterId;
    q.sort = SortKey::ArchiveOrder;
    q.limit = limit;
    return List(q, out);
}

ArchiveStatus Archive::LastId(std::int64_t& id) {
    id = 0;
    const int rc = m_impl->ReadPragma("SELECT coalesce(max(id), 0) FROM record", id);
    return rc == SQLITE_OK ? ArchiveStatus{} : m_impl->FromSqlite(rc, "read");
}

ArchiveStatus Archive::Instruments(std::vector<InstrumentSummary>& out) {
    // When archived-at times follow archive order, an instrument's first and
    // last times are those of its lowest and highest id, which the indexes
    // give without reading the records themselves.
    Statement s(m_impl->db,
                m_impl->ArchivedAtFollowsId()
                    ? "SELECT i.identifier, (SELECT count(*) FROM record r WHERE r.instrument_id = i.id),"
                      " coalesce((SELECT archived_at FROM record WHERE id ="
                      "           (SELECT min(r.id) FROM record r WHERE r.instrument_id = i.id)), ''),"
                      " coalesce((SELECT archived_at FROM record WHERE id ="
                      "           (SELECT max(r.id) FROM record r WHERE r.instrument_id = i.id)), '')"
                      " FROM instrument i ORDER BY i.identifier"
                    : "SELECT i.identifier, count(r.id), coalesce(min(r.archived_at), ''),"
                      " coalesce(max(r.archived_at), '')"
                      " FROM instrument i LEFT JOIN record r ON r.instrument_id = i.id"
                      " GROUP BY i.id ORDER BY i.identifier");
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
        out.push_back({Utf16(s.Text(0)), s.Int(1), s.Text(2), s.Text(3)});
    }
}

namespace {
constexpr const char* kDownloadColumns =
    "SELECT id, started_at, coalesce(ended_at, ''), port, instrument, received, added, ended_how FROM download";
}

ArchiveStatus Archive::Downloads(std::size_t limit, std::vector<DownloadInfo>& out) {
    return m_impl->ReadDownloads(std::string(kDownloadColumns) + " ORDER BY id DESC LIMIT ?",
                                 {limit ? static_cast<std::int64_t>(limit) : std::int64_t{-1}}, out);
}

ArchiveStatus Archive::DownloadById(std::int64_t id, std::optional<DownloadInfo>& out) {
    std::vector<DownloadInfo> found;
    ArchiveStatus s = m_impl->ReadDownloads(std::string(kDownloadColumns) + " WHERE id = ?", {id}, found);
    out.reset();
    if (s.Ok() && !found.empty()) out = std::move(found.front());
    return s;
}

VerifyResult Archive::Verify(const VerifyProgress& progress) {
    VerifyResult result;
    std::int64_t total = 0;
    if (int rc = m_impl->ReadPragma("SELECT count(*) FROM record", total); rc != SQLITE_OK) {
        result.status = m_impl->FromSqlite(rc, "read");
        return result;
    }
    // Raw columns: nothing is converted before it is compared.
    Statement s(m_impl->db,
                "SELECT r.id, r.frame, r.frame_sha, i.identifier, r.record_number, r.date, r.time, r.date_key,"
                " r.mode, r.alcohol, r.license, r.officer, r.archived_at, r.download_id, r.chain,"
                " typeof(r.record_number), typeof(r.mode), typeof(r.download_id), typeof(r.date_key)"
                " FROM record r LEFT JOIN instrument i ON i.id = r.instrument_id ORDER BY r.id");
    if (s.PrepareResult() != SQLITE_OK) {
        result.status = m_impl->FromSqlite(s.PrepareResult(), "read");
        return result;
    }
    Sha256Digest previous{};
    auto damaged = [&](std::int64_t id, const char* reason) {
        result.firstDamagedId = id;
        result.firstDamagedPosition = result.checked + 1;
        result.reason = reason;
        return result;
    };
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            result.status = m_impl->FromSqlite(rc, "read");
            return result;
        }
        const std::int64_t id = s.Int(0);
        const auto frameBlob = s.Blob(1);
        if (frameBlob.size() != FRAME_SIZE || !IsFrameMagic(frameBlob))
            return damaged(id, "the stored frame is not a whole frame");
        const std::span<const std::uint8_t, FRAME_SIZE> frame(frameBlob.data(), FRAME_SIZE);
        Sha256Digest stored{};
        if (!CopyDigest(s.Blob(2), stored) || stored != Sha256(frame))
            return damaged(id, "the frame does not match its SHA-256");

        const Decoded d = DecodeStored(frame);
        if (s.IsNull(3) || s.Text(3) != d.identifier)
            return damaged(id, "the instrument identifier does not match the frame");
        if (s.Text(15) != "integer" || s.Int(4) != d.number)
            return damaged(id, "the record number does not match the frame");
        if (s.Text(5) != d.date) return damaged(id, "the date does not match the frame");
        if (s.Text(6) != d.time) return damaged(id, "the time does not match the frame");
        const bool keyOk = d.dateKey ? (s.Text(18) == "integer" && s.Int(7) == *d.dateKey) : s.IsNull(7);
        if (!keyOk) return damaged(id, "the date key does not match the frame");
        if (s.Text(16) != "integer" || s.Int(8) != d.mode)
            return damaged(id, "the test mode does not match the frame");
        if (s.Text(9) != d.alcohol) return damaged(id, "the alcohol reading does not match the frame");
        if (s.Text(10) != d.license) return damaged(id, "the licence does not match the frame");
        if (s.Text(11) != d.officer) return damaged(id, "the officer does not match the frame");
        if (s.Text(17) != "integer") return damaged(id, "the download does not match the chain");

        Sha256Digest chain{};
        const Sha256Digest expected = ChainValue(previous, frame, Utf16(d.identifier), s.Text(12), s.Int(13));
        if (!CopyDigest(s.Blob(14), chain) || chain != expected)
            return damaged(id, "the chain value does not match (the record, or one before it, was changed, "
                               "removed or reordered)");
        previous = chain;
        ++result.checked;
        if (progress && result.checked % 4096 == 0 && !progress(result.checked, total)) {
            result.reason = "stopped";
            return result;
        }
    }
    if (progress) progress(result.checked, total);
    result.intact = true;
    return result;
}

ArchiveStatus Archive::IntegrityCheck(bool& ok, std::string& details) {
    Statement s(m_impl->db, "PRAGMA integrity_check");
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    details.clear();
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
        if (!details.empty()) details += "\n";
        details += s.Text(0);
    }
    ok = details == "ok";
    return {};
}

ArchiveStatus Archive::BeginDownload(std::u16string_view port, std::u16string_view instrument, std::int64_t& id) {
    if (m_impl->readOnly) return m_impl->Failure(ArchiveError::ReadOnly, 0, "written");
    int rc = m_impl->BeginWrite();
    if (rc != SQLITE_OK) return m_impl->FromSqlite(rc, "written");
    Statement s(m_impl->db, "INSERT INTO download(started_at, port, instrument) VALUES(?, ?, ?)");
    rc = s.PrepareResult();
    if (rc == SQLITE_OK) {
        s.Bind(1, TimeNow());
        s.Bind(2, Utf8(port));
        s.Bind(3, Utf8(instrument));
        rc = s.Step();
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
        id = sqlite3_last_insert_rowid(m_impl->db);
        rc = m_impl->Commit();
    }
    if (rc != SQLITE_OK) {
        ArchiveStatus status = m_impl->FromSqlite(rc, "written");
        m_impl->Rollback();
        return status;
    }
    return {};
}

ArchiveStatus Archive::AddFrames(std::int64_t downloadId, std::span<const std::array<std::uint8_t, FRAME_SIZE>> frames,
                                 std::int64_t& added) {
    added = 0;
    if (m_impl->readOnly) return m_impl->Failure(ArchiveError::ReadOnly, 0, "written");
    Impl& m = *m_impl;
    int rc = m.BeginWrite();
    if (rc != SQLITE_OK) return m.FromSqlite(rc, "written");

    auto fail = [&](int code) {
        ArchiveStatus status = m.FromSqlite(code, "written");
        m.Rollback();
        added = 0;
        return status;
    };

    // The previous chain value is read inside this write transaction: no
    // other program can add a record between this read and the commit.
    Sha256Digest previous{};
    std::string lastArchivedAt;
    {
        Statement last(m.db, "SELECT chain, archived_at FROM record ORDER BY id DESC LIMIT 1");
        if (last.PrepareResult() != SQLITE_OK) return fail(last.PrepareResult());
        rc = last.Step();
        if (rc == SQLITE_ROW) {
            if (!CopyDigest(last.Blob(0), previous)) return fail(SQLITE_CORRUPT);
            lastArchivedAt = last.Text(1);
        } else if (rc != SQLITE_DONE) {
            return fail(rc);
        }
    }

    Statement addInstrument(m.db, "INSERT INTO instrument(identifier) VALUES(?) ON CONFLICT(identifier) DO NOTHING");
    Statement findInstrument(m.db, "SELECT id FROM instrument WHERE identifier = ?");
    Statement known(m.db, "SELECT 1 FROM record WHERE instrument_id = ? AND frame_sha = ?");
    Statement insert(m.db,
                     "INSERT INTO record(instrument_id, record_number, date, time, date_key, mode, alcohol, license,"
                     " officer, archived_at, download_id, frame_sha, chain, frame)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement count(m.db, "UPDATE download SET received = received + ?, added = added + ? WHERE id = ?");
    for (const Statement* s : {&addInstrument, &findInstrument, &known, &insert, &count})
        if (s->PrepareResult() != SQLITE_OK) return fail(s->PrepareResult());
    // From version 3: the search index, and the mark that archived-at times
    // follow archive order.
    std::optional<Statement> index, clockWentBack;
    if (m.version >= 3) {
        index.emplace(m.db, "INSERT INTO record_search(rowid, number, license, officer) VALUES (?, printf('%06d', ?), ?, ?)");
        clockWentBack.emplace(m.db, "UPDATE archive_state SET value = 0 WHERE name = 'archived_at_follows_id'");
        for (const Statement* s : {&*index, &*clockWentBack})
            if (s->PrepareResult() != SQLITE_OK) return fail(s->PrepareResult());
    }

    const std::string now = TimeNow();
    std::map<std::string, std::int64_t> instrumentIds;
    for (const auto& frame : frames) {
        const Decoded d = DecodeStored(frame);
        auto it = instrumentIds.find(d.identifier);
        if (it == instrumentIds.end()) {
            addInstrument.Bind(1, d.identifier);
            rc = addInstrument.Step();
            addInstrument.Reset();
            if (rc != SQLITE_DONE) return fail(rc);
            findInstrument.Bind(1, d.identifier);
            rc = findInstrument.Step();
            if (rc != SQLITE_ROW) return fail(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
            it = instrumentIds.emplace(d.identifier, findInstrument.Int(0)).first;
            findInstrument.Reset();
        }
        const Sha256Digest sha = Sha256(frame);
        known.Bind(1, it->second);
        known.Bind(2, sha);
        rc = known.Step();
        known.Reset();
        if (rc == SQLITE_ROW) continue;  // archived before: counted, not stored again
        if (rc != SQLITE_DONE) return fail(rc);

        const Sha256Digest chain = ChainValue(previous, frame, Utf16(d.identifier), now, downloadId);
        insert.Bind(1, it->second);
        insert.Bind(2, d.number);
        insert.Bind(3, d.date);
        insert.Bind(4, d.time);
        if (d.dateKey) insert.Bind(5, std::int64_t{*d.dateKey});
        else insert.BindNull(5);
        insert.Bind(6, std::int64_t{d.mode});
        insert.Bind(7, d.alcohol);
        insert.Bind(8, d.license);
        insert.Bind(9, d.officer);
        insert.Bind(10, now);
        insert.Bind(11, downloadId);
        insert.Bind(12, sha);
        insert.Bind(13, chain);
        insert.Bind(14, frame);
        rc = insert.Step();
        insert.Reset();
        if (rc != SQLITE_DONE) return fail(rc);
        if (index) {
            index->Bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(m.db)));
            index->Bind(2, d.number);
            index->Bind(3, d.license);
            index->Bind(4, d.officer);
            rc = index->Step();
            index->Reset();
            if (rc != SQLITE_DONE) return fail(rc);
        }
        previous = chain;
        ++added;
    }
    if (clockWentBack && added > 0 && now < lastArchivedAt) {
        rc = clockWentBack->Step();
        if (rc != SQLITE_DONE) return fail(rc);
    }
    count.Bind(1, static_cast<std::int64_t>(frames.size()));
    count.Bind(2, added);
    count.Bind(3, downloadId);
    rc = count.Step();
    if (rc != SQLITE_DONE) return fail(rc);
    rc = m.Commit();
    if (rc != SQLITE_OK) return fail(rc);
    return {};
}

ArchiveStatus Archive::EndDownload(std::int64_t downloadId, DownloadEnd end) {
    if (m_impl->readOnly) return m_impl->Failure(ArchiveError::ReadOnly, 0, "written");
    int rc = m_impl->BeginWrite();
    if (rc != SQLITE_OK) return m_impl->FromSqlite(rc, "written");
    Statement s(m_impl->db, "UPDATE download SET ended_at = ?, ended_how = ? WHERE id = ?");
    rc = s.PrepareResult();
    if (rc == SQLITE_OK) {
        s.Bind(1, TimeNow());
        s.Bind(2, static_cast<std::int64_t>(end));
        s.Bind(3, downloadId);
        rc = s.Step();
        if (rc == SQLITE_DONE) rc = m_impl->Commit();
    }
    if (rc != SQLITE_OK) {
        ArchiveStatus status = m_impl->FromSqlite(rc, "written");
        m_impl->Rollback();
        return status;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The subject's details

namespace {
constexpr const char* kDetailsColumnNames[] = {"name", "address", "place", "plate", "department"};
}  // namespace

std::u16string* DetailsFieldOf(SubjectDetails& d, int field) {
    switch (field) {
        case 0: return &d.name;
        case 1: return &d.address;
        case 2: return &d.place;
        case 3: return &d.plate;
        default: return &d.department;
    }
}

ArchiveStatus Archive::Details(std::int64_t recordId, SubjectDetails& out) {
    out = {};
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db,
                "SELECT name, address, place, plate, department FROM subject_details WHERE record_id = ?");
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, recordId);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
    for (int f = 0; f < 5; ++f) *DetailsFieldOf(out, f) = Utf16(s.Text(f));
    return {};
}

ArchiveStatus Archive::DetailsHistory(std::int64_t recordId, std::vector<DetailsChange>& out) {
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db,
                "SELECT changed_at, changed_by, field, old_value, new_value FROM subject_details_history"
                " WHERE record_id = ? ORDER BY id");
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, recordId);
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
        DetailsChange c;
        c.recordId = recordId;
        c.changedAt = s.Text(0);
        c.changedBy = Utf16(s.Text(1));
        const std::int64_t field = s.Int(2);
        c.field = field >= 0 && field <= 4 ? static_cast<DetailsField>(field) : DetailsField::Department;
        c.oldValue = Utf16(s.Text(3));
        c.newValue = Utf16(s.Text(4));
        out.push_back(std::move(c));
    }
}

ArchiveStatus Archive::DetailsChangesAfter(std::int64_t afterId, std::size_t limit,
                                           std::vector<NamedDetailsChange>& out) {
    out.clear();
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db,
                "SELECT h.id, h.record_id, h.changed_at, h.changed_by, h.field, h.old_value, h.new_value,"
                " i.identifier, r.frame_sha FROM subject_details_history h JOIN record r ON r.id = h.record_id"
                " LEFT JOIN instrument i ON i.id = r.instrument_id WHERE h.id > ? ORDER BY h.id LIMIT ?");
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, afterId);
    s.Bind(2, limit ? static_cast<std::int64_t>(limit) : std::int64_t{-1});
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
        NamedDetailsChange c;
        c.id = s.Int(0);
        c.change.recordId = s.Int(1);
        c.change.changedAt = s.Text(2);
        c.change.changedBy = Utf16(s.Text(3));
        const std::int64_t field = s.Int(4);
        c.change.field = field >= 0 && field <= 4 ? static_cast<DetailsField>(field) : DetailsField::Department;
        c.change.oldValue = Utf16(s.Text(5));
        c.change.newValue = Utf16(s.Text(6));
        c.instrument = Utf16(s.Text(7));
        if (!CopyDigest(s.Blob(8), c.frameSha)) c.frameSha.fill(0);
        out.push_back(std::move(c));
    }
}

ArchiveStatus Archive::SaveDetails(std::int64_t recordId, const SubjectDetails& details, std::u16string_view who,
                                   bool& changed) {
    changed = false;
    if (m_impl->readOnly) return m_impl->Failure(ArchiveError::ReadOnly, 0, "written");
    int rc = m_impl->BeginWrite();
    if (rc != SQLITE_OK) return m_impl->FromSqlite(rc, "written");
    auto fail = [&](int code) {
        ArchiveStatus status = m_impl->FromSqlite(code, "written");
        m_impl->Rollback();
        return status;
    };
    std::int64_t exists = 0;
    {
        Statement s(m_impl->db, "SELECT count(*) FROM record WHERE id = ?");
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, recordId);
        if ((rc = s.Step()) != SQLITE_ROW) return fail(rc);
        exists = s.Int(0);
    }
    if (exists == 0) {
        m_impl->Rollback();
        ArchiveStatus status = m_impl->Failure(ArchiveError::Io, 0, "written");
        status.message = "The archive \"" + m_impl->file.string() + "\" holds no record " + std::to_string(recordId) + ".";
        return status;
    }
    // Read inside the write transaction: another program may have saved
    // details for the same record a moment ago.
    SubjectDetails before;
    {
        Statement s(m_impl->db,
                    "SELECT name, address, place, plate, department FROM subject_details WHERE record_id = ?");
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, recordId);
        rc = s.Step();
        if (rc == SQLITE_ROW) {
            for (int f = 0; f < 5; ++f) *DetailsFieldOf(before, f) = Utf16(s.Text(f));
        } else if (rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    if (before == details) {
        m_impl->Rollback();
        return {};
    }
    const std::string now = TimeNow();
    const std::string by = Utf8(who);
    SubjectDetails after = details;
    {
        Statement h(m_impl->db,
                    "INSERT INTO subject_details_history(record_id, changed_at, changed_by, field, old_value, new_value)"
                    " VALUES (?, ?, ?, ?, ?, ?)");
        if (h.PrepareResult() != SQLITE_OK) return fail(h.PrepareResult());
        for (int f = 0; f < 5; ++f) {
            const std::u16string& old = *DetailsFieldOf(before, f);
            const std::u16string& neu = *DetailsFieldOf(after, f);
            if (old == neu) continue;
            h.Bind(1, recordId);
            h.Bind(2, now);
            h.Bind(3, by);
            h.Bind(4, std::int64_t{f});
            h.Bind(5, Utf8(old));
            h.Bind(6, Utf8(neu));
            if ((rc = h.Step()) != SQLITE_DONE) return fail(rc);
            h.Reset();
        }
    }
    {
        std::string sql = "INSERT INTO subject_details(record_id, ";
        for (const char* c : kDetailsColumnNames) sql += std::string(c) + ", ";
        sql += "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(record_id) DO UPDATE SET ";
        for (const char* c : kDetailsColumnNames) sql += std::string(c) + " = excluded." + c + ", ";
        sql += "updated_at = excluded.updated_at";
        Statement u(m_impl->db, sql);
        if (u.PrepareResult() != SQLITE_OK) return fail(u.PrepareResult());
        u.Bind(1, recordId);
        for (int f = 0; f < 5; ++f) u.Bind(2 + f, Utf8(*DetailsFieldOf(after, f)));
        u.Bind(7, now);
        if ((rc = u.Step()) != SQLITE_DONE) return fail(rc);
    }
    rc = m_impl->Commit();
    if (rc != SQLITE_OK) return fail(rc);
    changed = true;
    return {};
}

// ---------------------------------------------------------------------------
// Rows as stored, for exports

std::string Utf8Text(std::u16string_view text) { return Utf8(text); }
std::u16string Utf16Text(std::string_view text) { return Utf16(text); }

// ---------------------------------------------------------------------------
// Statistics (the statements are in statistics_sqlite.cpp)

ArchiveStatus Archive::Tally(const TallyQuery& query, std::vector<TallyRow>& out) {
    out.clear();
    if (!query.station.empty()) {
        ArchiveStatus status = m_impl->Failure(ArchiveError::Io, 0, "read");
        status.message = "A desk's archive has no stations; only the central archive is counted by station.";
        return status;
    }
    const std::size_t thresholds = std::min(query.aboveTexts.size(), kMaxThresholds);
    std::vector<Binding> binds;
    for (std::size_t t = 0; t < thresholds; ++t) binds.emplace_back(JsonTextList(query.aboveTexts[t]));
    const std::string where = Impl::Clause(m_impl->Terms(query.filter, binds));
    const std::string sql = LocalTallySql(query.key, m_impl->DateKeyColumn(query.filter.dateOrder), thresholds,
                                          where, m_impl->version >= 2);
    return m_impl->EachRow(sql, binds, [&](const Statement& s) {
        out.push_back(ReadLocalTallyRow(s.get(), query.key, thresholds));
        return true;
    });
}

void Archive::Interrupt() { sqlite3_interrupt(m_impl->db); }

namespace {

// True when `text` is well-formed UTF-8: then reading it into UTF-16 and
// writing it back gives the same bytes.
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        unsigned low = 0x80, high = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) more = 1;
        else if (b >= 0xE0 && b <= 0xEF) more = 2, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) more = 3, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        else return false;
        if (i + more >= n || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// A column's bytes as its text. In a UTF-8 file they are read as a blob's:
// the same bytes (a number is turned into its text either way), without the
// copy SQLite makes to end a text with a zero. In a UTF-16 file SQLite
// converts them.
std::string_view StoredBytes(const Statement& s, int column, bool utf8File) {
    const auto* t = static_cast<const char*>(utf8File ? sqlite3_column_blob(s.get(), column)
                                                      : static_cast<const void*>(sqlite3_column_text(s.get(), column)));
    return t ? std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), column))) : std::string_view();
}

// A column's text as stored, or, when it is not UTF-8, as ReadRecord would
// read it, written back to UTF-8 in `scratch`.
std::string_view StoredText(const Statement& s, int column, bool utf8File, std::string& scratch) {
    const std::string_view stored = StoredBytes(s, column, utf8File);
    if (IsUtf8(stored)) return stored;
    scratch = Utf8(Utf16(stored));
    return scratch;
}

}  // namespace

ArchiveStatus Archive::ForEachText(const ListQuery& query, const std::function<bool(const RecordTextView&)>& each) {
    // ForEach's rows in ForEach's order, only read without widening: a page
    // by its ids, a whole listing in one statement.
    std::vector<Binding> binds;
    std::vector<std::int64_t> ids;
    std::string sql;
    if (query.limit > 0) {
        if (ArchiveStatus s = m_impl->PageIds(query, ids); !s.Ok()) return s;
        sql = m_impl->RecordSelect() + " WHERE r.id = ?";
    } else {
        sql = m_impl->ListingSql(query, binds);
    }
    Statement s(m_impl->db, sql);
    if (s.PrepareResult() != SQLITE_OK) return m_impl->FromSqlite(s.PrepareResult(), "read");
    BindAll(s, binds);
    bool utf8File = false;
    {
        Statement encoding(m_impl->db, "PRAGMA encoding");
        utf8File = encoding.PrepareResult() == SQLITE_OK && encoding.Step() == SQLITE_ROW && encoding.Text(0) == "UTF-8";
    }
    std::array<std::string, 11> scratch;  // only for texts that are not UTF-8
    RecordTextView v;
    for (std::size_t next = 0;;) {
        if (query.limit > 0) {
            if (next == ids.size()) return {};
            s.Reset();
            s.Bind(1, ids[next++]);
        }
        const int rc = s.Step();
        if (rc == SQLITE_DONE && query.limit > 0) continue;  // gone since its id was read
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->FromSqlite(rc, "read");
        v.id = s.Int(0);
        if (!CopyDigest(s.Blob(2), v.frameSha)) v.frameSha.fill(0);
        v.instrument = StoredText(s, 3, utf8File, scratch[0]);
        v.recordNumber = s.Int(4);
        v.date = StoredText(s, 5, utf8File, scratch[1]);
        v.time = StoredText(s, 6, utf8File, scratch[2]);
        v.mode = static_cast<std::uint8_t>(s.Int(8));
        v.alcohol = StoredText(s, 9, utf8File, scratch[3]);
        v.license = StoredText(s, 10, utf8File, scratch[4]);
        v.officer = StoredText(s, 11, utf8File, scratch[5]);
        v.archivedAt = StoredBytes(s, 12, utf8File);
        v.name = StoredText(s, 15, utf8File, scratch[6]);
        v.address = StoredText(s, 16, utf8File, scratch[7]);
        v.place = StoredText(s, 17, utf8File, scratch[8]);
        v.plate = StoredText(s, 18, utf8File, scratch[9]);
        v.department = StoredText(s, 19, utf8File, scratch[10]);
        if (!each(v)) return {};
    }
}

}  // namespace quillet::archive
