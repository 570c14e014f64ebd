#include "archive/statistics_sqlite.h"

#include "archive/archive_impl.h"
#include "archive/listing.h"

#include <algorithm>
#include <cstdio>

namespace quillet::archive {
namespace {

// What every row counts: its tests, those of each mode, and (one column per
// threshold) those whose reading is in that threshold's list.
constexpr std::string_view kCounts =
    "count(*), sum(r.mode = 0), sum(r.mode = 1), sum(r.mode NOT IN (0, 1))";
constexpr std::string_view kAboveCount = ", sum(r.alcohol IN (SELECT value FROM json_each(?)))";

// The hour of "hh:mm" (00-23, minutes 00-59); NULL for any other time text.
constexpr std::string_view kHour =
    "CASE WHEN r.time GLOB '[01][0-9]:[0-5][0-9]' OR r.time GLOB '2[0-3]:[0-5][0-9]'"
    " THEN CAST(substr(r.time, 1, 2) AS INTEGER) END";
// The ISO weekday (1 Monday ... 7 Sunday) of a date key yyyymmdd ("%1"),
// which holds real calendar days only: Sakamoto's rule, in integers.
constexpr std::string_view kWeekday =
    "CASE WHEN %1 IS NOT NULL THEN (((%1 / 10000 - (%1 / 100 % 100 < 3)) + (%1 / 10000 - (%1 / 100 % 100 < 3)) / 4"
    " - (%1 / 10000 - (%1 / 100 % 100 < 3)) / 100 + (%1 / 10000 - (%1 / 100 % 100 < 3)) / 400"
    " + CAST(substr('032503514624', %1 / 100 % 100, 1) AS INTEGER) + %1 % 100) + 6) % 7 + 1 END";
// The three mode groups: 0, 1 and every other byte.
constexpr std::string_view kModeGroup = "CASE WHEN r.mode IN (0, 1) THEN r.mode ELSE 2 END";

constexpr std::string_view kFromRecords = " FROM record r";
constexpr std::string_view kFromInstrument = " FROM record r JOIN instrument i ON i.id = r.instrument_id";
// Departments come from the details: only records that have one are read.
constexpr std::string_view kFromDetails = " FROM subject_details d JOIN record r ON r.id = d.record_id";
constexpr std::string_view kHasDepartment = "d.department <> ''";

std::u16string Text(sqlite3_stmt* s, int column) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return t ? Utf16Text(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(s, column))))
             : std::u16string();
}

std::optional<std::int32_t> OptionalInt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return static_cast<std::int32_t>(sqlite3_column_int64(s, column));
}

}  // namespace

std::string LocalTallySql(TallyKey key, std::string_view dateKey, std::size_t thresholds, std::string_view where,
                          bool hasDetails) {
    std::string counts(kCounts);
    for (std::size_t t = 0; t < thresholds; ++t) counts += kAboveCount;
    const std::string day(dateKey);
    const std::string hour(kHour);
    std::string sql;
    auto select = [&](const std::string& columns, std::string_view from, const std::string& tail) {
        sql = "SELECT " + columns + (columns.empty() ? "" : ", ") + counts + std::string(from) + std::string(where) +
              tail;
    };
    switch (key) {
        case TallyKey::All: select("", kFromRecords, ""); break;
        // By instrument first: the index of the listed columns then hands
        // the records over in the groups' order, without a sort.
        case TallyKey::Day: select(day, kFromRecords, " GROUP BY r.instrument_id, " + day); break;
        case TallyKey::Hour: select(hour, kFromRecords, " GROUP BY 1"); break;
        case TallyKey::WeekdayHour: {
            std::string weekday(kWeekday);
            for (std::size_t at; (at = weekday.find("%1")) != std::string::npos;) weekday.replace(at, 2, day);
            select(weekday + ", " + hour, kFromRecords, " GROUP BY 1, 2");
            break;
        }
        case TallyKey::Instrument: select("i.identifier", kFromInstrument, " GROUP BY r.instrument_id"); break;
        case TallyKey::Officer: select("r.officer", kFromRecords, " GROUP BY r.officer"); break;
        case TallyKey::Mode: select(std::string(kModeGroup), kFromRecords, " GROUP BY 1"); break;
        case TallyKey::Reading: select("r.alcohol", kFromRecords, " GROUP BY r.alcohol"); break;
        case TallyKey::Department: {
            if (!hasDetails) return "SELECT NULL WHERE 0";  // no details before version 2
            const std::string department = std::string(where.empty() ? " WHERE " : " AND ") + std::string(kHasDepartment);
            sql = "SELECT d.department, " + counts + std::string(kFromDetails) + std::string(where) + department +
                  " GROUP BY d.department";
            break;
        }
    }
    return sql;
}

TallyRow ReadLocalTallyRow(sqlite3_stmt* s, TallyKey key, std::size_t thresholds) {
    TallyRow row;
    int first = 1;  // the first counting column
    switch (key) {
        case TallyKey::All: first = 0; break;
        case TallyKey::Day: row.day = OptionalInt(s, 0); break;
        case TallyKey::Hour: row.hour = OptionalInt(s, 0); break;
        case TallyKey::WeekdayHour:
            row.weekday = OptionalInt(s, 0);
            row.hour = OptionalInt(s, 1);
            first = 2;
            break;
        case TallyKey::Instrument:
        case TallyKey::Officer:
        case TallyKey::Department:
        case TallyKey::Reading: row.text = Text(s, 0); break;
        case TallyKey::Mode: row.mode = static_cast<int>(sqlite3_column_int64(s, 0)); break;
    }
    row.tests = sqlite3_column_int64(s, first);
    for (int m = 0; m < 3; ++m) row.modes[static_cast<std::size_t>(m)] = sqlite3_column_int64(s, first + 1 + m);
    for (std::size_t t = 0; t < thresholds && t < kMaxThresholds; ++t)
        row.above[t] = sqlite3_column_int64(s, first + 4 + static_cast<int>(t));
    return row;
}

std::string JsonTextList(const std::vector<std::u16string>& texts) {
    std::string out = "[";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k) out += ',';
        out += '"';
        for (char c : Utf8Text(texts[k])) {
            const auto b = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (b < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace quillet::archive

namespace quillet::archive {

ArchiveStatus Archive::Tally(const TallyQuery& query, std::vector<TallyRow>& out) {
    out.clear();
    if (!query.station.empty()) {
        ArchiveStatus status = m_impl->db.Failure(ArchiveError::Io, 0, "read");
        status.message = "A desk's archive has no stations; only the central archive is counted by station.";
        return status;
    }
    const std::size_t thresholds = std::min(query.aboveTexts.size(), kMaxThresholds);
    // The lists come first: their parameters stand in the select list,
    // before the filter's in its WHERE.
    std::vector<Binding> binds;
    for (std::size_t t = 0; t < thresholds; ++t) binds.emplace_back(JsonTextList(query.aboveTexts[t]));
    const std::string where = WhereClause(FilterTerms(*m_impl, query.filter, binds));
    const std::string sql = LocalTallySql(query.key, DateKeyColumn(*m_impl, query.filter.dateOrder), thresholds,
                                          where, m_impl->version >= 2);
    return m_impl->db.EachRow(sql, binds, [&](const Statement& s) {
        out.push_back(ReadLocalTallyRow(s.get(), query.key, thresholds));
        return true;
    });
}

void Archive::Interrupt() { sqlite3_interrupt(m_impl->db.get()); }

namespace {

class LocalTallySource final : public TallySource {
public:
    explicit LocalTallySource(std::unique_ptr<Archive> archive) : m_archive(std::move(archive)) {}
    ArchiveStatus Tally(const TallyQuery& query, std::vector<TallyRow>& out) override {
        return m_archive->Tally(query, out);
    }
    void Interrupt() override { m_archive->Interrupt(); }

private:
    std::unique_ptr<Archive> m_archive;
};

}  // namespace

std::unique_ptr<TallySource> OpenLocalTallySource(const std::filesystem::path& file, ArchiveStatus& status) {
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) return nullptr;
    return std::make_unique<LocalTallySource>(std::move(archive));
}

TallySourceFactory LocalTallySourceFactory(std::filesystem::path file) {
    return [file = std::move(file)](ArchiveStatus& status) { return OpenLocalTallySource(file, status); };
}

}  // namespace quillet::archive
