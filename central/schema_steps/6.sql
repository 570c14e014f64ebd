-- Version 6: the instrument ledgers of every desk (ledger/ledger.h), kept
-- as the details history is: station-owned, added and never changed.
--   - ledger_entry: each entry as the desk's file holds it (local_id its id
--     there, supersedes the local id of the entry it corrects, days as
--     yyyymmdd), with the desk's chain value for it; the server's own id
--     orders the entries of all desks as it received them.
--   - ledger_scan: the certificates' scans, once per SHA-256 (the server
--     checks that they match), whichever desk sent them.
--   - ledger_entry_check, before each row: the entry follows the server's
--     last one of that station's file (local ids one after another from 1),
--     its chain value is the one its fields and that last one's chain give
--     (the desk's formula: archive/chain.h, le8 and chain_text below), it
--     supersedes an earlier entry of the same file, instrument and kind that
--     nothing supersedes yet, and it was not made more than five minutes
--     ahead of the server's clock. So a changed field, a changed or
--     reordered chain and an entry left out are refused, not kept.
--   - Row-level security as for the details: a station login adds and
--     reads only its own station's entries; analysts read every one.
CREATE FUNCTION quillet.le8(v bigint) RETURNS bytea
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $fn$
SELECT decode(substr(h, 15, 2) || substr(h, 13, 2) || substr(h, 11, 2) || substr(h, 9, 2)
              || substr(h, 7, 2) || substr(h, 5, 2) || substr(h, 3, 2) || substr(h, 1, 2), 'hex')
FROM (SELECT lpad(to_hex(coalesce(v, -1)), 16, '0') AS h) x
$fn$;
CREATE FUNCTION quillet.chain_text(t text) RETURNS bytea
LANGUAGE sql STABLE PARALLEL SAFE AS $fn$
SELECT quillet.le8(octet_length(convert_to(t, 'UTF8'))) || convert_to(t, 'UTF8')
$fn$;

CREATE TABLE quillet.ledger_scan (
    sha          bytea PRIMARY KEY CHECK (length(sha) = 32),
    bytes        bytea NOT NULL CHECK (length(bytes) BETWEEN 1 AND 33554432),
    received_at  timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT ledger_scan_matches CHECK (sha = sha256(bytes))
);
CREATE TABLE quillet.ledger_entry (
    id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    station_id        bigint NOT NULL REFERENCES quillet.station(id),
    archive_id        bytea NOT NULL CHECK (length(archive_id) = 16),
    local_id          bigint NOT NULL CHECK (local_id > 0),
    instrument_id     bigint NOT NULL REFERENCES quillet.instrument(id),
    kind              smallint NOT NULL CHECK (kind BETWEEN 0 AND 2),
    supersedes        bigint,
    on_day            integer NOT NULL,
    until_day         integer,
    check_kind        smallint NOT NULL CHECK (check_kind BETWEEN 0 AND 4),
    certificate       text NOT NULL,
    party             text NOT NULL,
    result            text NOT NULL,
    reference         text NOT NULL,
    reference_expiry  integer,
    notes             text NOT NULL,
    scan_sha          bytea REFERENCES quillet.ledger_scan(sha),
    scan_name         text NOT NULL,
    entered_at        text NOT NULL,
    entered_by        text NOT NULL,
    chain             bytea NOT NULL CHECK (length(chain) = 32),
    pushed_at         timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT ledger_entry_once UNIQUE (station_id, archive_id, local_id)
);
CREATE INDEX ledger_entry_by_instrument ON quillet.ledger_entry (instrument_id, id);

CREATE FUNCTION quillet.ledger_entry_check() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    zero constant bytea := decode(repeat('00', 32), 'hex');
    last_id bigint := 0;
    last_chain bytea := zero;
    identifier text;
    expected bytea;
BEGIN
    SELECT e.local_id, e.chain INTO last_id, last_chain FROM quillet.ledger_entry e
    WHERE e.station_id = NEW.station_id AND e.archive_id = NEW.archive_id
    ORDER BY e.local_id DESC LIMIT 1;
    IF NOT FOUND THEN
        last_id := 0;
        last_chain := zero;
    END IF;
    IF NEW.local_id <> last_id + 1 THEN
        RAISE EXCEPTION 'ledger entry #% of this archive does not follow the last one the server holds of it (#%)',
            NEW.local_id, last_id USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_follows';
    END IF;
    SELECT i.identifier INTO identifier FROM quillet.instrument i WHERE i.id = NEW.instrument_id;
    expected := sha256(quillet.chain_text('quillet ledger') || last_chain || quillet.le8(NEW.local_id)
        || quillet.chain_text(identifier) || quillet.le8(NEW.kind) || quillet.le8(NEW.supersedes)
        || quillet.le8(NEW.on_day) || quillet.le8(NEW.until_day) || quillet.le8(NEW.check_kind)
        || quillet.chain_text(NEW.certificate) || quillet.chain_text(NEW.party) || quillet.chain_text(NEW.result)
        || quillet.chain_text(NEW.reference) || quillet.le8(NEW.reference_expiry) || quillet.chain_text(NEW.notes)
        || coalesce(NEW.scan_sha, zero) || quillet.chain_text(NEW.scan_name) || quillet.chain_text(NEW.entered_at)
        || quillet.chain_text(NEW.entered_by));
    IF expected IS DISTINCT FROM NEW.chain THEN
        RAISE EXCEPTION 'ledger entry #% of this archive does not have the chain value its fields and the entry before it give',
            NEW.local_id USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_chain';
    END IF;
    IF NEW.supersedes IS NOT NULL AND NOT EXISTS (
            SELECT 1 FROM quillet.ledger_entry e
            WHERE e.station_id = NEW.station_id AND e.archive_id = NEW.archive_id AND e.local_id = NEW.supersedes
              AND e.instrument_id = NEW.instrument_id AND e.kind = NEW.kind
              AND NOT EXISTS (SELECT 1 FROM quillet.ledger_entry o
                              WHERE o.station_id = e.station_id AND o.archive_id = e.archive_id
                                AND o.supersedes = e.local_id)) THEN
        RAISE EXCEPTION 'ledger entry #% supersedes #%, which is not an earlier entry of the same instrument and kind still in force',
            NEW.local_id, NEW.supersedes USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_supersedes';
    END IF;
    IF NEW.entered_at !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z$' THEN
        RAISE EXCEPTION 'ledger entry #% has the time "%", which is not a UTC time', NEW.local_id, NEW.entered_at
            USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_time';
    ELSIF NEW.entered_at::timestamptz > clock_timestamp() + interval '5 minutes' THEN
        RAISE EXCEPTION 'ledger entry #% dated % is more than five minutes ahead of the server''s clock (%): the desk''s clock needs setting',
            NEW.local_id, NEW.entered_at, to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
            USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_not_ahead';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER ledger_entry_check BEFORE INSERT ON quillet.ledger_entry
    FOR EACH ROW EXECUTE FUNCTION quillet.ledger_entry_check();

ALTER TABLE quillet.ledger_entry ENABLE ROW LEVEL SECURITY;
CREATE POLICY ledger_entry_own ON quillet.ledger_entry FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY ledger_entry_add ON quillet.ledger_entry FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()));
CREATE POLICY ledger_entry_all ON quillet.ledger_entry FOR SELECT TO quillet_analyst USING (true);
