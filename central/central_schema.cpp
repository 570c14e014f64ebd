// Running the central archive's schema steps, and the check every call
// makes first (see central_schema.h; the steps themselves are
// central/schema_steps/N.sql).
#include "central/central_schema.h"

#include "central/central_impl.h"
#include "central/schema_steps.h"

#include <algorithm>

namespace quillet::central {
namespace sql {

// Serialises concurrent `central init` runs for the length of a transaction.
constexpr std::string_view kLockMigrations = "SELECT pg_advisory_xact_lock(5838620001)";
// The schema's version: 0 when the schema was never made.
constexpr std::string_view kHasVersionTable = "SELECT to_regclass('quillet.schema_version') IS NOT NULL";
// max() over an empty table is NULL, so coalesce makes a table with no rows read as version 0, the
// same as no table.
constexpr std::string_view kSchemaVersion = "SELECT coalesce(max(version), 0) FROM quillet.schema_version";
constexpr std::string_view kRecordVersion = "INSERT INTO quillet.schema_version (version) VALUES ($1)";

}  // namespace sql

// Migrate indexes kSchemaSteps with step - 1 for steps up to kCurrentVersion, so this equality
// keeps that index in range.
static_assert(kCurrentVersion == static_cast<int>(sql::kSchemaSteps.size()), "one step per schema version");

CentralStatus CentralArchive::Impl::CheckCurrent() {
    int version = 0;
    CentralStatus status = Version(version);
    if (!status.Ok()) return status;
    const std::string prefix = "the central archive " + describe + ": ";
    // Must come before the next test: 0 is also below kCurrentVersion and would be reported as
    // TooOld.
    if (version == 0)
        return Fail(CentralError::NoSchema,
                    prefix + "has no schema yet; the owner creates it with 'quillet-cli central init'");
    if (version < kCurrentVersion)
        return Fail(CentralError::TooOld, prefix + "schema version " + std::to_string(version) +
                                              " is older than this program's " + std::to_string(kCurrentVersion) +
                                              "; the owner upgrades it with 'quillet-cli central init'");
    if (version > kCurrentVersion)
        return Fail(CentralError::TooNew, prefix + "schema version " + std::to_string(version) +
                                              " was made by a later version of Quillet");
    return {};
}

// On failure of the version check the statement is not sent and r is left as the caller passed it;
// doing only words the error of a failed statement.
CentralStatus CentralArchive::Impl::CheckedRead(std::string_view statement, const std::vector<pq::Param>& params,
                                               std::string_view doing, pq::Result& r) {
    const CentralStatus status = CheckCurrent();
    if (!status.Ok()) return status;
    r = conn->Exec(statement, params);
    return r.Ok() ? CentralStatus{} : FromResult(r, doing);
}

CentralStatus CentralArchive::Impl::Version(int& version) {
    pq::Result has = conn->Exec(sql::kHasVersionTable);
    if (!has.Ok()) return FromResult(has, "reading the schema version");
    // to_regclass gives NULL for a missing table where a plain SELECT would raise an error.
    // Migrate calls this inside an open transaction, which such an error would abort before step 1
    // could run.
    if (has.Text(0, 0) != "t") {
        version = 0;
        return {};
    }
    pq::Result v = conn->Exec(sql::kSchemaVersion);
    if (!v.Ok()) return FromResult(v, "reading the schema version");
    version = static_cast<int>(v.Int(0, 0));
    return {};
}

int CentralArchive::CurrentSchemaVersion() { return kCurrentVersion; }

CentralStatus CentralArchive::SchemaVersion(int& version) { return m_impl->Version(version); }

// from receives the version found at the start and is not advanced by the steps. Each step commits
// by itself, so a failure at step 10 leaves step 9 in place and a later run resumes at 10.
CentralStatus CentralArchive::Migrate(int& from, int upTo) {
    // Zero or a negative upTo means every step; a larger one is capped, so 20 gives 11. A target
    // at or below from runs nothing.
    const int target = upTo > 0 ? std::min(upTo, kCurrentVersion) : kCurrentVersion;
    CentralStatus status = m_impl->Version(from);
    if (!status.Ok()) return status;
    // CheckCurrent supplies the TooNew error here.
    if (from > kCurrentVersion) return m_impl->CheckCurrent();
    pq::Connection& c = *m_impl->conn;
    for (int step = from + 1; step <= target; ++step) {
        pq::Result r = c.Exec(sql::kBegin);
        if (r.Ok()) r = c.Exec(sql::kLockMigrations);
        // Another run may have made this step while we waited for the lock.
        int now = 0;
        if (r.Ok()) {
            status = m_impl->Version(now);
            if (!status.Ok()) {
                c.Exec(sql::kRollback);
                return status;
            }
        }
        // If another run went from 8 to 11 meanwhile, now is 11, and steps 9 to 11 here each
        // commit an empty transaction.
        if (r.Ok() && now < step) r = c.Exec(sql::kSchemaSteps[static_cast<std::size_t>(step - 1)]);
        if (r.Ok() && now < step) r = c.Exec(sql::kRecordVersion, {std::to_string(step)});
        if (r.Ok()) r = c.Exec(sql::kCommit);
        if (!r.Ok()) {
            // The message is built from r before the rollback is sent, so it reports the statement
            // that failed.
            status = m_impl->FromResult(r, "migrating to schema version " + std::to_string(step));
            c.Exec(sql::kRollback);
            return status;
        }
    }
    return {};
}

}  // namespace quillet::central
