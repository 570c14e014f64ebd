// Listings: the rows as read (ArchivedRecord, or the stored texts for
// exports) and Archive's listing calls (see listing.h; the SQL is built in
// listing_sql.cpp, pages are found in listing_pages.cpp).
#include "archive/listing_impl.h"
#include "archive/quality_lookup.h"

#include "lang/text_codec.h"

#include <array>
#include <optional>

namespace quillet::archive {
namespace {

namespace sql {
constexpr const char* kWhereId = " WHERE r.id = ?";
// The instruments: while archived-at times follow archive order, the first
// and last are those of the lowest and highest id (found in the indexes);
// otherwise every record is read.
constexpr const char* kInstrumentsByIds =
    "SELECT i.identifier, (SELECT count(*) FROM record r WHERE r.instrument_id = i.id),"
    " coalesce((SELECT archived_at FROM record WHERE id ="
    "           (SELECT min(r.id) FROM record r WHERE r.instrument_id = i.id)), ''),"
    " coalesce((SELECT archived_at FROM record WHERE id ="
    "           (SELECT max(r.id) FROM record r WHERE r.instrument_id = i.id)), '')"
    " FROM instrument i ORDER BY i.identifier";
constexpr const char* kInstrumentsByRecords =
    "SELECT i.identifier, count(r.id), coalesce(min(r.archived_at), ''),"
    " coalesce(max(r.archived_at), '')"
    " FROM instrument i LEFT JOIN record r ON r.instrument_id = i.id"
    " GROUP BY i.id ORDER BY i.identifier";

constexpr const char* kIdentifiers = "SELECT identifier FROM instrument ORDER BY identifier";

constexpr const char* kEncoding = "PRAGMA encoding";
}  // namespace sql

// A row of RecordSelect into `r`.
void ReadRecordRow(const Statement& s, ArchivedRecord& r) {
    r.id = s.Int(0);
    FrameFromBytes(s.Blob(1), r.frame);
    crypto::DigestFromBytes(s.Blob(2), r.frameSha);
    r.instrument = FromUtf8(s.Text(3));
    r.recordNumber = s.Int(4);
    r.date = FromUtf8(s.Text(5));
    r.time = FromUtf8(s.Text(6));
    r.dateKey = s.IsNull(7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(s.Int(7)));
    r.mode = static_cast<std::uint8_t>(s.Int(8));
    r.alcohol = FromUtf8(s.Text(9));
    r.license = FromUtf8(s.Text(10));
    r.officer = FromUtf8(s.Text(11));
    r.archivedAt = s.Text(12);
    r.downloadId = s.Int(13);
    crypto::DigestFromBytes(s.Blob(14), r.chain);
    r.details.name = FromUtf8(s.Text(15));
    r.details.address = FromUtf8(s.Text(16));
    r.details.place = FromUtf8(s.Text(17));
    r.details.plate = FromUtf8(s.Text(18));
    r.details.department = FromUtf8(s.Text(19));
}

ArchiveStatus EachRecord(Archive::Impl& m, const std::string& text, const std::vector<Binding>& binds,
                         const std::function<bool(ArchivedRecord&)>& each) {
    ArchivedRecord record;
    return m.db.EachRow(text, binds, [&](const Statement& s) {
        ReadRecordRow(s, record);
        return each(record);
    });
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

// A column's text as stored, or, when it is not UTF-8, as ReadRecordRow
// would read it, written back to UTF-8 in `scratch`.
std::string_view StoredText(const Statement& s, int column, bool utf8File, std::string& scratch) {
    const std::string_view stored = StoredBytes(s, column, utf8File);
    if (IsValidUtf8(stored)) return stored;
    scratch = ToUtf8(FromUtf8(stored));
    return scratch;
}

// The certificate covering each record of a listing (CoverageIndex::
// Certificate), the last one found kept: a listing hands over one
// instrument's records at a time, mostly in the order of their days, so the
// same instrument and day come again and again.
class CertificateOf {
public:
    explicit CertificateOf(const ledger::CoverageIndex& coverage) : m_coverage(coverage) {}
    // The certificate of a test of `instrument` (UTF-8) on `day`.
    const std::u16string& Of(std::string_view instrument, std::optional<std::int32_t> day) {
        if (!m_held || instrument != m_instrument || day != m_day) {
            if (!m_held || instrument != m_instrument) {
                m_instrument.assign(instrument);
                m_instrument16 = FromUtf8(instrument);
            }
            m_day = day;
            m_certificate = m_coverage.Certificate(m_instrument16, day);
            m_certificate8 = ToUtf8(m_certificate);
            m_held = true;
        }
        return m_certificate;
    }
    // The same, in UTF-8.
    std::string_view Utf8Of(std::string_view instrument, std::optional<std::int32_t> day) {
        Of(instrument, day);
        return m_certificate8;
    }

private:
    const ledger::CoverageIndex& m_coverage;
    bool m_held = false;
    std::string m_instrument;
    std::u16string m_instrument16;
    std::optional<std::int32_t> m_day;
    std::u16string m_certificate;
    std::string m_certificate8;
};

// The day a listing's record is covered on: its date read in `order` (the
// stored date key for day/month).
std::optional<std::int32_t> CoveredDayOf(std::optional<std::int32_t> dateKey, std::string_view date,
                                         calendar::DateOrder order) {
    if (order == calendar::DateOrder::DayMonth) return dateKey;
    return calendar::DateKey(FromUtf8(date), order);
}

// The filter with the covered days its notCovered term leaves out.
void FillCoveredDays(RecordFilter& f, const ledger::CoverageIndex& coverage) {
    f.coveredDays.clear();
    if (!f.notCovered) return;
    for (const std::u16string& instrument : coverage.Instruments())
        f.coveredDays.emplace_back(instrument, coverage.CoveredDays(instrument));
}

}  // namespace

ArchiveStatus FillCoveredDays(Archive& archive, RecordFilter& f) {
    if (!f.notCovered) return {};
    ledger::CoverageIndex coverage;
    if (ArchiveStatus s = archive.Coverage(coverage); !s.Ok()) return s;
    FillCoveredDays(f, coverage);
    return {};
}

// ---------------------------------------------------------------------------
// The calls

ArchiveStatus Archive::ForEach(const ListQuery& query,
                               const std::function<bool(const ArchivedRecord&)>& listed) {
    Impl& m = *m_impl;
    // The ledger and the records as one moment left them.
    ReadTransaction read(m.db);
    // Each record with the certificate covering it (ledger/coverage.h) and
    // its QA status (ledger/quality.h).
    std::shared_ptr<const ledger::CoverageIndex> cached;
    if (ArchiveStatus s = CachedCoverage(m, cached); !s.Ok()) return s;
    const ledger::CoverageIndex& coverage = *cached;
    if (ArchiveStatus s = ReadyQuality(m, query.filter.quality); !s.Ok()) return s;
    const std::shared_ptr<const ledger::QualityIndex> quality = m.ledger.quality;
    RecordQa qa(*quality);
    ListQuery q = query;
    FillCoveredDays(q.filter, coverage);
    const calendar::DateOrder order = query.filter.dateOrder;
    CertificateOf certificate(coverage);
    std::string instrument;
    const auto each = [&](ArchivedRecord& r) {
        const std::optional<std::int32_t> day =
            order == calendar::DateOrder::DayMonth ? r.dateKey : calendar::DateKey(r.date, order);
        if (!coverage.Empty()) {
            instrument = ToUtf8(r.instrument);
            r.calibration = certificate.Of(instrument, day);
        }
        r.qa = qa.Of(r.instrument, day, r.officer);
        return listed(r);
    };
    if (query.limit > 0) {
        // A page: its ids first, then its rows one by one.
        std::vector<std::int64_t> ids;
        if (ArchiveStatus s = PageIds(m, q, ids); !s.Ok()) return s;
        Statement one(m.db.get(), RecordSelect(m) + sql::kWhereId);
        if (one.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(one.PrepareResult(), "read");
        ArchivedRecord record;
        for (std::int64_t id : ids) {
            one.Bind(1, id);
            const int rc = one.Step();
            if (rc == SQLITE_ROW) {
                ReadRecordRow(one, record);
                if (!each(record)) return {};
            } else if (rc != SQLITE_DONE) {
                return m.db.FromSqlite(rc, "read");
            }
            one.Reset();
        }
        return {};
    }
    std::vector<Binding> binds;
    const std::string text = ListingSql(m, q, binds);
    return EachRecord(m, text, binds, each);
}

ArchiveStatus Archive::ForEachText(const ListQuery& query, const std::function<bool(const RecordTextView&)>& each) {
    // ForEach's rows in ForEach's order, only read without widening: a page
    // by its ids, a whole listing in one statement.
    Impl& m = *m_impl;
    ReadTransaction read(m.db);
    std::shared_ptr<const ledger::CoverageIndex> cached;
    if (ArchiveStatus st = CachedCoverage(m, cached); !st.Ok()) return st;
    const ledger::CoverageIndex& coverage = *cached;
    if (ArchiveStatus st = ReadyQuality(m, query.filter.quality); !st.Ok()) return st;
    const std::shared_ptr<const ledger::QualityIndex> quality = m.ledger.quality;
    RecordQa qa(*quality);
    ListQuery q = query;
    FillCoveredDays(q.filter, coverage);
    std::vector<Binding> binds;
    std::vector<std::int64_t> ids;
    std::string text;
    if (query.limit > 0) {
        if (ArchiveStatus s = PageIds(m, q, ids); !s.Ok()) return s;
        text = RecordSelect(m, RecordColumns::Texts) + sql::kWhereId;
    } else {
        text = ListingSql(m, q, binds, RecordColumns::Texts);
    }
    Statement s(m.db.get(), text);
    if (s.PrepareResult() != SQLITE_OK) return m.db.FromSqlite(s.PrepareResult(), "read");
    BindAll(s, binds);
    bool utf8File = false;
    {
        Statement encoding(m.db.get(), sql::kEncoding);
        utf8File = encoding.PrepareResult() == SQLITE_OK && encoding.Step() == SQLITE_ROW && encoding.Text(0) == "UTF-8";
    }
    std::array<std::string, 11> scratch;  // only for texts that are not UTF-8
    CertificateOf certificate(coverage);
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
        if (rc != SQLITE_ROW) return m.db.FromSqlite(rc, "read");
        v.id = s.Int(0);
        crypto::DigestFromBytes(s.Blob(2), v.frameSha);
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
        {
            // The day as the filters read it: the stored key of the
            // day/month reading, the text read month/day otherwise.
            const std::optional<std::int32_t> key =
                s.IsNull(7) ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(s.Int(7)));
            const std::optional<std::int32_t> day = CoveredDayOf(key, v.date, query.filter.dateOrder);
            if (!coverage.Empty()) v.calibration = certificate.Utf8Of(v.instrument, day);
            v.qa = qa.Of(FromUtf8(v.instrument), day, FromUtf8(v.officer));
        }
        if (!each(v)) return {};
    }
}

ArchiveStatus Archive::List(const ListQuery& query, std::vector<ArchivedRecord>& out) {
    return ForEach(query, [&](const ArchivedRecord& r) {
        out.push_back(r);
        return true;
    });
}

ArchiveStatus Archive::Count(const RecordFilter& filter, std::int64_t& count) {
    RecordFilter f = filter;
    if (ArchiveStatus s = FillCoveredDays(*this, f); !s.Ok()) return s;
    if (ArchiveStatus s = ReadyQuality(*m_impl, f.quality); !s.Ok()) return s;
    std::vector<Binding> binds;
    const std::string text = shared_sql::kCountFrom + WhereClause(FilterTerms(*m_impl, f, binds));
    return m_impl->db.CountOf(text, binds, count);
}

ArchiveStatus Archive::RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) {
    out.reset();
    return EachRecord(*m_impl, RecordSelect(*m_impl) + sql::kWhereId, {id}, [&](ArchivedRecord& r) {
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
    const int rc = m_impl->db.ReadInt(shared_sql::kLastRecordId, id);
    return rc == SQLITE_OK ? ArchiveStatus{} : m_impl->db.FromSqlite(rc, "read");
}

ArchiveStatus Archive::Instruments(std::vector<InstrumentSummary>& out) {
    Impl& m = *m_impl;
    return m.db.EachRow(ArchivedAtFollowsId(m) ? sql::kInstrumentsByIds : sql::kInstrumentsByRecords, {},
                        [&](const Statement& s) {
                            out.push_back({FromUtf8(s.Text(0)), s.Int(1), s.Text(2), s.Text(3)});
                            return true;
                        });
}

ArchiveStatus Archive::InstrumentIdentifiers(std::vector<std::u16string>& out) {
    out.clear();
    return m_impl->db.EachRow(sql::kIdentifiers, {}, [&](const Statement& s) {
        out.push_back(FromUtf8(s.Text(0)));
        return true;
    });
}

}  // namespace quillet::archive