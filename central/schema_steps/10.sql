-- Version 10: what the discovery portal reads (portal/), with the discovery
-- role's rights, and the access log it keeps.
--   - readable_record: the records the session's login may read, and how.
--     Rows: every record for an analyst or a member of quillet_discovery, a
--     station's own records (those its station holds provenance of) for a
--     station login. Unredacted (the licence, the frame's licence bytes, the
--     subject's name, address and plate) for an analyst, for a station's own
--     records, and under a discovery grant in force for the login; else
--     those columns are NULL and the frame's licence bytes (192-210 counted
--     from 1) zero. The view runs with the owner's rights over the tables,
--     so a discovery login needs no right on the licence, the frame or the
--     names at all; security_barrier keeps a caller's own conditions from
--     being evaluated on rows the view does not give it.
--   - discovery_grant: a discovery login may read one record, or one
--     instrument's tests of some days, unredacted until a day (inclusive).
--     The owner or an analyst adds one; who and when are the server's; the
--     login must be a member of quillet_discovery. Never changed: a grant
--     ends on its day.
--   - access_log: a line for every page and download the portal gives a
--     signed-in login, written through log_access() with the session's
--     login and the server's time; append-only (a trigger refuses UPDATE,
--     DELETE and TRUNCATE, also for the owner); analysts read it.
--   - Row-level security for the discovery role: every record (of its
--     columns those grants.sql gives), every station's name, every
--     instrument's ledger, every record's provenance and every checkpoint
--     (what a court checks).
CREATE TABLE quillet.discovery_grant (
    id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    login          text NOT NULL,
    record_id      bigint REFERENCES quillet.record (id),
    instrument_id  bigint REFERENCES quillet.instrument (id),
    from_day       integer,
    to_day         integer,
    month_day      boolean NOT NULL DEFAULT false,
    until_day      date NOT NULL,
    granted_by     text NOT NULL DEFAULT session_user,
    granted_at     timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT discovery_grant_one_kind CHECK (
        (record_id IS NOT NULL AND instrument_id IS NULL AND from_day IS NULL AND to_day IS NULL)
        OR (record_id IS NULL AND instrument_id IS NOT NULL AND from_day IS NOT NULL AND to_day IS NOT NULL
            AND from_day <= to_day))
);
CREATE INDEX discovery_grant_by_login ON quillet.discovery_grant (login, until_day);
CREATE FUNCTION quillet.discovery_grant_check() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = NEW.login)
       OR NOT pg_has_role(NEW.login, 'quillet_discovery', 'MEMBER') THEN
        RAISE EXCEPTION 'the login % is not a member of quillet_discovery', NEW.login
            USING ERRCODE = 'check_violation', CONSTRAINT = 'discovery_grant_login';
    END IF;
    IF NEW.until_day < current_date THEN
        RAISE EXCEPTION 'a discovery grant until % would have ended already', NEW.until_day
            USING ERRCODE = 'check_violation', CONSTRAINT = 'discovery_grant_until';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER discovery_grant_check BEFORE INSERT ON quillet.discovery_grant
    FOR EACH ROW EXECUTE FUNCTION quillet.discovery_grant_check();
ALTER TABLE quillet.discovery_grant ENABLE ROW LEVEL SECURITY;
CREATE POLICY discovery_grant_all ON quillet.discovery_grant FOR SELECT TO quillet_analyst USING (true);
CREATE POLICY discovery_grant_add ON quillet.discovery_grant FOR INSERT TO quillet_analyst
    WITH CHECK (granted_by = session_user);
CREATE POLICY discovery_grant_own ON quillet.discovery_grant FOR SELECT TO quillet_discovery
    USING (login = session_user);

CREATE VIEW quillet.readable_record WITH (security_barrier) AS
SELECT r.id, r.instrument_id, r.frame_sha, r.record_number, r.date, r.time, r.date_key, r.date_key_md, r.mode,
       r.alcohol, r.officer, r.archived_at,
       CASE WHEN o.unredacted THEN r.license END AS license,
       CASE WHEN o.unredacted THEN r.frame
            ELSE overlay(r.frame PLACING '\x00000000000000000000000000000000000000'::bytea FROM 192 FOR 19) END AS frame,
       CASE WHEN o.unredacted THEN d.name END AS name,
       CASE WHEN o.unredacted THEN d.address END AS address,
       d.place,
       CASE WHEN o.unredacted THEN d.plate END AS plate,
       d.department,
       o.unredacted
FROM quillet.record r
LEFT JOIN quillet.details_current d ON d.record_id = r.id
CROSS JOIN LATERAL (SELECT
    (SELECT pg_has_role(session_user, 'quillet_analyst', 'MEMBER'))
    OR EXISTS (SELECT 1 FROM quillet.provenance p
               WHERE p.record_id = r.id AND p.station_id = (SELECT quillet.login_station()))
    OR EXISTS (SELECT 1 FROM quillet.discovery_grant g
               WHERE g.login = session_user AND g.until_day >= current_date
                 AND (g.record_id = r.id
                      OR (g.instrument_id = r.instrument_id
                          AND CASE WHEN g.month_day THEN r.date_key_md ELSE r.date_key END
                              BETWEEN g.from_day AND g.to_day))) AS unredacted) o
WHERE (SELECT pg_has_role(session_user, 'quillet_analyst', 'MEMBER')
              OR pg_has_role(session_user, 'quillet_discovery', 'MEMBER'))
   OR EXISTS (SELECT 1 FROM quillet.provenance p
              WHERE p.record_id = r.id AND p.station_id = (SELECT quillet.login_station()));

CREATE TABLE quillet.access_log (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    at       timestamptz NOT NULL DEFAULT clock_timestamp(),
    login    text NOT NULL DEFAULT session_user,
    address  text NOT NULL,
    what     text NOT NULL,
    outcome  smallint NOT NULL
);
CREATE FUNCTION quillet.log_access(address text, what text, outcome integer) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
INSERT INTO quillet.access_log (address, what, outcome) VALUES (left(address, 200), left(what, 4000), outcome)
$fn$;
REVOKE ALL ON FUNCTION quillet.log_access(text, text, integer) FROM PUBLIC;
CREATE FUNCTION quillet.access_log_kept() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
    RAISE EXCEPTION 'the access log is append-only' USING ERRCODE = 'insufficient_privilege';
END
$fn$;
CREATE TRIGGER access_log_kept BEFORE UPDATE OR DELETE ON quillet.access_log
    FOR EACH ROW EXECUTE FUNCTION quillet.access_log_kept();
CREATE TRIGGER access_log_not_truncated BEFORE TRUNCATE ON quillet.access_log
    FOR EACH STATEMENT EXECUTE FUNCTION quillet.access_log_kept();

CREATE POLICY record_discovery ON quillet.record FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY station_discovery ON quillet.station FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY ledger_entry_discovery ON quillet.ledger_entry FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY provenance_discovery ON quillet.provenance FOR SELECT TO quillet_discovery USING (true);
CREATE POLICY checkpoint_discovery ON quillet.checkpoint FOR SELECT TO quillet_discovery USING (true);
