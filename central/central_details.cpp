// The subject's details on the central archive: read, and edited by adding
// changes. Which change holds now is the rule "Latest details" of central.h;
// the server applies it (central/schema_steps/, steps 3 and 5).
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace sql {

// Serialises editing with details_refresh and every other insert of changes
// (schema_steps/3.sql and 5.sql), so that what a save compares
// with is what holds until it commits.
constexpr std::string_view kLockDetails = "SELECT pg_advisory_xact_lock(5838620002)";
constexpr std::string_view kRecordExists = "SELECT count(*) FROM quillet.record WHERE id = $1";
constexpr std::string_view kDetailsOf =
    "SELECT name, address, place, plate, department FROM quillet.details_current WHERE record_id = $1";
// A record's changes in the order "latest" reads them: the order the server
// received them (schema_steps/5.sql).
constexpr std::string_view kDetailsHistory = R"sql(
SELECT c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c
WHERE c.record_id = $1
ORDER BY c.id
)sql";
// One change saved on the central archive; the server files it as the
// login's, at its own time (the values given for those are replaced). $1
// record, $2 station, $3 field, $4 old, $5 new.
constexpr std::string_view kAddDetailsChange = R"sql(
INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field, old_value, new_value)
VALUES ($1, $2, NULL, '', '', $3, $4, $5)
)sql";

}  // namespace sql

namespace {
// The fields in DetailsField's order, for messages.
constexpr const char* kFieldWords[archive::kDetailsFieldCount] = {"name", "address", "place", "plate",
                                                                  "department"};
}  // namespace

CentralStatus CentralArchive::Details(std::int64_t recordId, archive::SubjectDetails& out) {
    out = {};
    pq::Result r = m_impl->conn->Exec(sql::kDetailsOf, {std::to_string(recordId)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record's details");
    if (r.Rows() > 0)
        for (int f = 0; f < archive::kDetailsFieldCount; ++f) *archive::DetailsFieldOf(out, f) = FromUtf8(r.Text(0, f));
    return {};
}

CentralStatus CentralArchive::DetailsHistory(std::int64_t recordId, std::vector<archive::DetailsChange>& out) {
    out.clear();
    pq::Result r = m_impl->conn->Exec(sql::kDetailsHistory, {std::to_string(recordId)});
    if (!r.Ok()) return m_impl->FromResult(r, "reading a record's details history");
    for (int row = 0; row < r.Rows(); ++row) {
        archive::DetailsChange c;
        c.recordId = recordId;
        c.changedAt = std::string(r.Text(row, 0));
        c.changedBy = FromUtf8(r.Text(row, 1));
        c.field = archive::DetailsFieldFromNumber(r.Int(row, 2));
        c.oldValue = FromUtf8(r.Text(row, 3));
        c.newValue = FromUtf8(r.Text(row, 4));
        out.push_back(std::move(c));
    }
    return {};
}

CentralStatus CentralArchive::SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details,
                                          const std::u16string& station, bool& changed) {
    changed = false;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    Impl::Station own;
    status = m_impl->LoginStation(station, "save details", own);
    if (!status.Ok()) return status;
    pq::Connection& c = *m_impl->conn;
    const std::string id = std::to_string(recordId);
    auto fail = [&](const pq::Result& r) {
        CentralStatus s = m_impl->FromResult(r, "saving a record's details");
        c.Exec(sql::kRollback);
        return s;
    };
    auto failWith = [&](const CentralStatus& s) {
        c.Exec(sql::kRollback);
        return s;
    };
    pq::Result r = c.Exec(sql::kBegin);
    if (!r.Ok()) return m_impl->FromResult(r, "saving a record's details");
    // Under the lock, so that what is compared is what holds now.
    r = c.Exec(sql::kLockDetails);
    if (!r.Ok()) return fail(r);
    r = c.Exec(sql::kRecordExists, {id});
    if (!r.Ok()) return fail(r);
    if (r.Int(0, 0) == 0)
        return failWith(Fail(CentralError::Server, "the central archive " + m_impl->describe + " holds no record " + id));
    archive::SubjectDetails wanted = details;  // DetailsFieldOf reads through a mutable reference
    archive::SubjectDetails before;
    status = Details(recordId, before);
    if (!status.Ok()) return failWith(status);
    bool any = false;
    for (int f = 0; f < archive::kDetailsFieldCount; ++f) {
        const std::u16string& old = *archive::DetailsFieldOf(before, f);
        const std::u16string& neu = *archive::DetailsFieldOf(wanted, f);
        if (old == neu) continue;
        r = c.Exec(sql::kAddDetailsChange, {id, own.id, std::to_string(f), ToUtf8(old), ToUtf8(neu)});
        if (!r.Ok()) return fail(r);
        any = true;
    }
    if (!any) {
        c.Exec(sql::kRollback);
        return {};
    }
    // What holds now must be what was saved; say which fields are not.
    archive::SubjectDetails after;
    status = Details(recordId, after);
    if (!status.Ok()) return failWith(status);
    std::string differ;
    for (int f = 0; f < archive::kDetailsFieldCount; ++f)
        if (*archive::DetailsFieldOf(after, f) != *archive::DetailsFieldOf(wanted, f))
            differ += (differ.empty() ? "" : ", ") + std::string(kFieldWords[f]);
    if (!differ.empty())
        return failWith(Fail(CentralError::Server, "the central archive " + m_impl->describe +
                                                       ": the details saved for record " + id +
                                                       " did not become its current details (" + differ +
                                                       " reads otherwise); nothing was saved"));
    r = c.Exec(sql::kCommit);
    if (!r.Ok()) return fail(r);
    changed = true;
    return {};
}

}  // namespace quillet::central
