// The subject's details on the central archive: read, and edited by adding
// changes. Which change holds now is the rule "Latest details" of central.h;
// the server applies it (central_schema.cpp, version 3).
#include "central/central.h"

#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace sql {

// Serialises editing with details_refresh (see version 3 in central_schema.cpp).
constexpr std::string_view kLockDetails = "SELECT pg_advisory_xact_lock(5838620002)";
constexpr std::string_view kRecordExists = "SELECT count(*) FROM quillet.record WHERE id = $1";
constexpr std::string_view kDetailsOf =
    "SELECT name, address, place, plate, department FROM quillet.details_current WHERE record_id = $1";
// A record's changes in the order "latest" reads them (see version 3 in central_schema.cpp).
constexpr std::string_view kDetailsHistory = R"sql(
SELECT c.changed_at, c.changed_by, c.field, c.old_value, c.new_value
FROM quillet.details_change c JOIN quillet.station s ON s.id = c.station_id
WHERE c.record_id = $1
ORDER BY c.changed_at COLLATE "C", s.name COLLATE "C", c.id
)sql";
// One change saved on the central archive. $1 record, $2 station, $3
// changed_at, $4 changed_by, $5 field, $6 old, $7 new.
constexpr std::string_view kAddDetailsChange = R"sql(
INSERT INTO quillet.details_change (record_id, station_id, local_id, changed_at, changed_by, field, old_value, new_value)
VALUES ($1, $2, NULL, $3, $4, $5, $6, $7)
)sql";

}  // namespace sql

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
                                          const std::u16string& station, std::u16string_view who, bool& changed) {
    changed = false;
    CentralStatus status = m_impl->CheckCurrent();
    if (!status.Ok()) return status;
    std::string stationId;
    status = m_impl->StationId(station, stationId);
    if (!status.Ok()) return status;
    pq::Connection& c = *m_impl->conn;
    const std::string id = std::to_string(recordId);
    auto fail = [&](const pq::Result& r) {
        CentralStatus s = m_impl->FromResult(r, "saving a record's details");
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
    if (r.Int(0, 0) == 0) {
        c.Exec(sql::kRollback);
        return Fail(CentralError::Server, "the central archive " + m_impl->describe + " holds no record " + id);
    }
    archive::SubjectDetails before;
    status = Details(recordId, before);
    if (!status.Ok()) {
        c.Exec(sql::kRollback);
        return status;
    }
    archive::SubjectDetails after = details;
    const std::string now = archive::TimeNow();
    const std::string by = ToUtf8(std::u16string(who));
    bool any = false;
    for (int f = 0; f < archive::kDetailsFieldCount; ++f) {
        const std::u16string& old = *archive::DetailsFieldOf(before, f);
        const std::u16string& neu = *archive::DetailsFieldOf(after, f);
        if (old == neu) continue;
        r = c.Exec(sql::kAddDetailsChange, {id, stationId, now, by, std::to_string(f), ToUtf8(old), ToUtf8(neu)});
        if (!r.Ok()) return fail(r);
        any = true;
    }
    r = c.Exec(any ? sql::kCommit : sql::kRollback);
    if (!r.Ok()) return fail(r);
    changed = any;
    return {};
}

}  // namespace quillet::central
