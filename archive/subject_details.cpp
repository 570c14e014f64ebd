// The subject's details and their history (see subject_details.h).
#include "archive/subject_details.h"

#include "archive/archive_impl.h"
#include "archive/chain.h"
#include "lang/text_codec.h"

namespace quillet::archive {
namespace {

namespace sql {
// The latest details of a record (fields in DetailsField order).
constexpr const char* kLatest =
    "SELECT name, address, place, plate, department FROM subject_details WHERE record_id = ?";
// The history reader takes these columns by position, with the id last at index 5, so a new column
// goes at the end or the indexes in DetailsHistory move too.
constexpr const char* kHistory =
    "SELECT changed_at, changed_by, field, old_value, new_value, id FROM subject_details_history"
    " WHERE record_id = ? ORDER BY id";
// Changes with what names their record in any archive, for a push.
constexpr const char* kChangesAfter =
    "SELECT h.id, h.record_id, h.changed_at, h.changed_by, h.field, h.old_value, h.new_value,"
    " i.identifier, r.frame_sha FROM subject_details_history h JOIN record r ON r.id = h.record_id"
    " LEFT JOIN instrument i ON i.id = r.instrument_id WHERE h.id > ? ORDER BY h.id LIMIT ?";
// A count gives one row even when nothing matches, so a missing record reads as 0 and stays
// distinct from a failed step.
constexpr const char* kRecordExists = "SELECT count(*) FROM record WHERE id = ?";
// The chain value is not among the inserted columns: it is computed over the row's own id, which
// exists only once the row is in.
constexpr const char* kAddChange =
    "INSERT INTO subject_details_history(record_id, changed_at, changed_by, field, old_value, new_value)"
    " VALUES (?, ?, ?, ?, ?, ?)";
// From version 4: the details chain (chain.h), its last value read inside
// the write transaction.
constexpr const char* kLastChange = "SELECT chain FROM subject_details_history ORDER BY id DESC LIMIT 1";
// Completes a row just inserted, inside the same transaction, so no other connection sees a
// committed row still waiting for its chain value.
constexpr const char* kSetChain = "UPDATE subject_details_history SET chain = ? WHERE id = ?";
// Values: the record, the five fields in DetailsField order, the time.
constexpr const char* kStoreLatest =
    "INSERT INTO subject_details(record_id, name, address, place, plate, department, updated_at)"
    " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(record_id) DO UPDATE SET name = excluded.name,"
    " address = excluded.address, place = excluded.place, plate = excluded.plate,"
    " department = excluded.department, updated_at = excluded.updated_at";
}  // namespace sql

// Each change's leaf in the log (from version 6), from its row as stored.
int LogChanges(Archive::Impl& m, const std::vector<std::int64_t>& changes) {
    // Without a leaf maker there is no log to extend, and with no changes no appender is opened;
    // both count as success.
    if (!m.leaves || changes.empty()) return SQLITE_OK;
    std::unique_ptr<LogAppender> log;
    if (int rc = LogAppender::Open(m.db, *m.leaves, log); rc != SQLITE_OK) return rc;
    LogStore store(m.db, *m.leaves);
    // Leaves are added in the order of `changes`, which SaveDetails fills in ascending field
    // order. Any error returns before Finish, and the caller then rolls back the history rows
    // together with whatever was logged.
    for (std::int64_t id : changes) {
        std::vector<std::vector<std::uint8_t>> values;
        if (int rc = store.ItemValues(LeafKind::DetailsChange, id, log->Records(), values); rc != SQLITE_OK) return rc;
        const crypto::Sha256Digest leaf = m.leaves->Make(LeafKind::DetailsChange, id, std::move(values)).hash;
        if (int rc = log->AddNamed(LeafKind::DetailsChange, id, leaf); rc != SQLITE_OK) return rc;
    }
    return log->Finish();
}

}  // namespace

// The pointer leads into `d` itself, for reading or assigning, and is good only as long as `d`
// lives. The case numbers must agree with DetailsField and with the column order of kLatest and
// kStoreLatest, since loops over 0 to 4 use one index for all of them.
std::u16string* DetailsFieldOf(SubjectDetails& d, int field) {
    switch (field) {
        case 0: return &d.name;
        case 1: return &d.address;
        case 2: return &d.place;
        case 3: return &d.plate;
        default: return &d.department;
    }
}

DetailsField DetailsFieldFromNumber(std::int64_t number) {
    // The range is tested on the full 64-bit number, before the cast: 3 gives Plate, while -1, 5
    // and 4294967296 all give Department. Casting first could cut the last one down to 0 and name
    // the wrong field.
    return number >= 0 && number < kDetailsFieldCount ? static_cast<DetailsField>(number) : DetailsField::Department;
}

// Success with empty details covers three cases: a file before version 2, a record nobody has
// entered details for, and an id that does not exist. `out` is cleared first, so no earlier
// contents survive a failure.
ArchiveStatus Archive::Details(std::int64_t recordId, SubjectDetails& out) {
    out = {};
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db.get(), sql::kLatest);
    if (s.PrepareResult() != SQLITE_OK) return m_impl->db.FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, recordId);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return m_impl->db.FromSqlite(rc, "read");
    for (int f = 0; f < kDetailsFieldCount; ++f) *DetailsFieldOf(out, f) = FromUtf8(s.Text(f));
    return {};
}

// Appends to `out` without clearing it, oldest change first; a failure midway leaves the rows read
// so far in place.
ArchiveStatus Archive::DetailsHistory(std::int64_t recordId, std::vector<DetailsChange>& out) {
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db.get(), sql::kHistory);
    if (s.PrepareResult() != SQLITE_OK) return m_impl->db.FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, recordId);
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->db.FromSqlite(rc, "read");
        DetailsChange c;
        c.recordId = recordId;
        c.changedAt = s.Text(0);
        c.changedBy = FromUtf8(s.Text(1));
        c.field = DetailsFieldFromNumber(s.Int(2));
        c.oldValue = FromUtf8(s.Text(3));
        c.newValue = FromUtf8(s.Text(4));
        c.id = s.Int(5);
        out.push_back(std::move(c));
    }
}

// Reads in pages: pass the last id received as `afterId` to go on from there. After ids 4, 7 and
// 9, a call with 9 starts at the next higher id; gaps do no harm.
ArchiveStatus Archive::DetailsChangesAfter(std::int64_t afterId, std::size_t limit,
                                           std::vector<NamedDetailsChange>& out) {
    out.clear();
    if (m_impl->version < 2) return {};
    Statement s(m_impl->db.get(), sql::kChangesAfter);
    if (s.PrepareResult() != SQLITE_OK) return m_impl->db.FromSqlite(s.PrepareResult(), "read");
    s.Bind(1, afterId);
    // A limit of 0 means all remaining changes, because SQLite takes a negative LIMIT as none.
    s.Bind(2, limit ? static_cast<std::int64_t>(limit) : std::int64_t{-1});
    for (;;) {
        const int rc = s.Step();
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return m_impl->db.FromSqlite(rc, "read");
        NamedDetailsChange c;
        c.id = s.Int(0);
        c.change.recordId = s.Int(1);
        c.change.changedAt = s.Text(2);
        c.change.changedBy = FromUtf8(s.Text(3));
        c.change.field = DetailsFieldFromNumber(s.Int(4));
        c.change.oldValue = FromUtf8(s.Text(5));
        c.change.newValue = FromUtf8(s.Text(6));
        c.instrument = FromUtf8(s.Text(7));
        crypto::DigestFromBytes(s.Blob(8), c.frameSha);
        out.push_back(std::move(c));
    }
}

// Existence check, comparison, history rows, chain, log and latest values all run in one write
// transaction, so either all are stored or none.
ArchiveStatus Archive::SaveDetails(std::int64_t recordId, const SubjectDetails& details, std::u16string_view who,
                                   bool& changed) {
    changed = false;
    if (m_impl->readOnly) return m_impl->RefuseWrite();
    int rc = m_impl->db.BeginWrite();
    if (rc != SQLITE_OK) return m_impl->db.FromSqlite(rc, "written");
    // For use only once the transaction is open. The status is built before Rollback, since a
    // further SQLite call can replace the connection's error text.
    auto fail = [&](int code) {
        ArchiveStatus status = m_impl->db.FromSqlite(code, "written");
        m_impl->db.Rollback();
        return status;
    };
    std::int64_t exists = 0;
    {
        Statement s(m_impl->db.get(), sql::kRecordExists);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, recordId);
        if ((rc = s.Step()) != SQLITE_ROW) return fail(rc);
        exists = s.Int(0);
    }
    if (exists == 0) {
        m_impl->db.Rollback();
        ArchiveStatus status = m_impl->db.Failure(ArchiveError::Io, 0, "written");
        status.message = "The archive \"" + m_impl->db.File().string() + "\" holds no record " + std::to_string(recordId) + ".";
        return status;
    }
    // Read inside the write transaction: another program may have saved
    // details for the same record a moment ago.
    SubjectDetails before;
    {
        Statement s(m_impl->db.get(), sql::kLatest);
        if (s.PrepareResult() != SQLITE_OK) return fail(s.PrepareResult());
        s.Bind(1, recordId);
        rc = s.Step();
        if (rc == SQLITE_ROW) {
            for (int f = 0; f < kDetailsFieldCount; ++f) *DetailsFieldOf(before, f) = FromUtf8(s.Text(f));
        } else if (rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    // Equal details write nothing, not even a new time, and succeed with `changed` false. Empty
    // details for a record without any compare equal too, as `before` is then still empty.
    if (before == details) {
        m_impl->db.Rollback();
        return {};
    }
    // One time for the whole save: its history rows and the latest values carry the same stamp.
    const std::string now = TimeNow();
    const std::string by = ToUtf8(who);
    // A copy, because DetailsFieldOf takes a reference that is not const.
    SubjectDetails after = details;
    {
        const bool chained = m_impl->version >= 4;
        std::vector<std::int64_t> changes;
        crypto::Sha256Digest previous{};
        // The last value is taken across all records, not just this one: a single chain runs
        // through the archive's whole details history.
        if (chained) {
            Statement last(m_impl->db.get(), sql::kLastChange);
            if (last.PrepareResult() != SQLITE_OK) return fail(last.PrepareResult());
            rc = last.Step();
            if (rc == SQLITE_ROW) crypto::DigestFromBytes(last.Blob(0), previous);
            else if (rc != SQLITE_DONE) return fail(rc);
        }
        Statement h(m_impl->db.get(), sql::kAddChange);
        Statement c(m_impl->db.get(), sql::kSetChain);
        if (h.PrepareResult() != SQLITE_OK) return fail(h.PrepareResult());
        if (c.PrepareResult() != SQLITE_OK) return fail(c.PrepareResult());
        // One row per field that differs. If only the plate goes from empty to "AB1", fields 0, 1,
        // 2 and 4 are skipped and one row is added with field 3, an empty old value and "AB1" as
        // the new one.
        for (int f = 0; f < kDetailsFieldCount; ++f) {
            const std::u16string& old = *DetailsFieldOf(before, f);
            const std::u16string& neu = *DetailsFieldOf(after, f);
            if (old == neu) continue;
            const std::string oldText = ToUtf8(old), newText = ToUtf8(neu);
            h.Bind(1, recordId);
            h.Bind(2, now);
            h.Bind(3, by);
            h.Bind(4, std::int64_t{f});
            h.Bind(5, oldText);
            h.Bind(6, newText);
            if ((rc = h.Step()) != SQLITE_DONE) return fail(rc);
            h.Reset();
            const std::int64_t id = sqlite3_last_insert_rowid(m_impl->db.get());
            changes.push_back(id);
            if (!chained) continue;
            // Each value feeds the next, so two fields changed in one save become two successive
            // links, in field order.
            previous = DetailsChainValue(previous, {.id = id, .recordId = recordId, .field = f, .changedAt = now,
                                                    .changedBy = by, .oldValue = oldText, .newValue = newText});
            c.Bind(1, previous);
            c.Bind(2, id);
            if ((rc = c.Step()) != SQLITE_DONE) return fail(rc);
            c.Reset();
        }
        // Runs after the loop, when the rows have their chain values and will not change again in
        // this save.
        if ((rc = LogChanges(*m_impl, changes)) != SQLITE_OK) return fail(rc);
    }
    {
        Statement u(m_impl->db.get(), sql::kStoreLatest);
        if (u.PrepareResult() != SQLITE_OK) return fail(u.PrepareResult());
        u.Bind(1, recordId);
        // Fields 0 to 4 go to parameters 2 to 6, between the record id at 1 and the time at 7.
        for (int f = 0; f < kDetailsFieldCount; ++f) u.Bind(2 + f, ToUtf8(*DetailsFieldOf(after, f)));
        u.Bind(7, now);
        if ((rc = u.Step()) != SQLITE_DONE) return fail(rc);
    }
    rc = m_impl->db.Commit();
    if (rc != SQLITE_OK) return fail(rc);
    // Set only after the commit, so a caller never sees `changed` true for a save that was rolled
    // back.
    changed = true;
    return {};
}

}  // namespace quillet::archive
