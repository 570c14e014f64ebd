-- Version 9: the quality-assurance programme in the ledgers (ledger/ledger.h):
-- reference standards, operators and the instrument register beside the
-- calibrations, checks and custody, and the fields of an accuracy check
-- against a standard.
--   - ledger_entry takes kinds 3 (standard), 4 (operator) and 5 (register)
--     and their columns. An operator's entry names an officer and no
--     instrument (instrument_id NULL, officer given); every other kind names
--     an instrument and no officer.
--   - layout says which fields a row's chain value covers, as the desk's file
--     says (archive/chain.h): 1 for the entries made before the desks had
--     these kinds (every row already here), 2 for every one since, whose
--     value covers every column. A row of layout 1 must leave the later
--     columns at their defaults, so that nothing a chain does not cover is
--     kept.
--   - ledger_entry_check computes each row's value by its layout, and a
--     correction must be of the same instrument, or for an operator of the
--     same officer, and kind.
--   - An operator's entry names no instrument, so the custody rule of
--     version 8 has nothing to ask of it: any station may file its own
--     officers' certificates, suspensions and reinstatements (each entry
--     stays its station's, in its chain). Every other kind keeps the rule.
ALTER TABLE quillet.ledger_entry ALTER COLUMN instrument_id DROP NOT NULL;
ALTER TABLE quillet.ledger_entry DROP CONSTRAINT ledger_entry_kind_check;
ALTER TABLE quillet.ledger_entry ADD CONSTRAINT ledger_entry_kind_check CHECK (kind BETWEEN 0 AND 5);
ALTER TABLE quillet.ledger_entry
    ADD COLUMN layout            smallint NOT NULL DEFAULT 1 CHECK (layout IN (1, 2)),
    ADD COLUMN standard_kind     smallint NOT NULL DEFAULT 0 CHECK (standard_kind BETWEEN 0 AND 1),
    ADD COLUMN target            text NOT NULL DEFAULT '',
    ADD COLUMN unit              text NOT NULL DEFAULT '',
    ADD COLUMN tolerance         text NOT NULL DEFAULT '',
    ADD COLUMN uses_allowed      bigint,
    ADD COLUMN found             text NOT NULL DEFAULT '',
    ADD COLUMN officer           text NOT NULL DEFAULT '',
    ADD COLUMN operator_event    smallint NOT NULL DEFAULT 0 CHECK (operator_event BETWEEN 0 AND 2),
    ADD COLUMN model             text NOT NULL DEFAULT '',
    ADD COLUMN serial            text NOT NULL DEFAULT '',
    ADD COLUMN firmware          text NOT NULL DEFAULT '',
    ADD COLUMN location          text NOT NULL DEFAULT '',
    ADD COLUMN in_service_since  integer;
ALTER TABLE quillet.ledger_entry ADD CONSTRAINT ledger_entry_owner CHECK (
    CASE WHEN kind = 4 THEN instrument_id IS NULL AND officer <> ''
         ELSE instrument_id IS NOT NULL AND officer = '' END);
ALTER TABLE quillet.ledger_entry ADD CONSTRAINT ledger_entry_first_layout CHECK (
    layout = 2 OR (kind <= 2 AND standard_kind = 0 AND target = '' AND unit = '' AND tolerance = ''
                   AND uses_allowed IS NULL AND found = '' AND officer = '' AND operator_event = 0 AND model = ''
                   AND serial = '' AND firmware = '' AND location = '' AND in_service_since IS NULL));
CREATE INDEX ledger_entry_by_officer ON quillet.ledger_entry (officer, id) WHERE kind = 4;

CREATE OR REPLACE FUNCTION quillet.ledger_entry_check() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    zero constant bytea := decode(repeat('00', 32), 'hex');
    last_id bigint := 0;
    last_chain bytea := zero;
    identifier text := '';
    fields bytea;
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
    IF NEW.instrument_id IS NOT NULL THEN
        SELECT i.identifier INTO identifier FROM quillet.instrument i WHERE i.id = NEW.instrument_id;
    END IF;
    fields := quillet.le8(NEW.local_id)
        || quillet.chain_text(identifier) || quillet.le8(NEW.kind) || quillet.le8(NEW.supersedes)
        || quillet.le8(NEW.on_day) || quillet.le8(NEW.until_day) || quillet.le8(NEW.check_kind)
        || quillet.chain_text(NEW.certificate) || quillet.chain_text(NEW.party) || quillet.chain_text(NEW.result)
        || quillet.chain_text(NEW.reference) || quillet.le8(NEW.reference_expiry) || quillet.chain_text(NEW.notes)
        || coalesce(NEW.scan_sha, zero) || quillet.chain_text(NEW.scan_name) || quillet.chain_text(NEW.entered_at)
        || quillet.chain_text(NEW.entered_by);
    IF NEW.layout = 1 THEN
        expected := sha256(quillet.chain_text('quillet ledger') || last_chain || fields);
    ELSE
        expected := sha256(quillet.chain_text('quillet ledger 2') || last_chain || fields
            || quillet.le8(NEW.standard_kind) || quillet.chain_text(NEW.target) || quillet.chain_text(NEW.unit)
            || quillet.chain_text(NEW.tolerance) || quillet.le8(NEW.uses_allowed) || quillet.chain_text(NEW.found)
            || quillet.chain_text(NEW.officer) || quillet.le8(NEW.operator_event) || quillet.chain_text(NEW.model)
            || quillet.chain_text(NEW.serial) || quillet.chain_text(NEW.firmware) || quillet.chain_text(NEW.location)
            || quillet.le8(NEW.in_service_since));
    END IF;
    IF expected IS DISTINCT FROM NEW.chain THEN
        RAISE EXCEPTION 'ledger entry #% of this archive does not have the chain value its fields and the entry before it give',
            NEW.local_id USING ERRCODE = 'check_violation', CONSTRAINT = 'ledger_entry_chain';
    END IF;
    IF NEW.supersedes IS NOT NULL AND NOT EXISTS (
            SELECT 1 FROM quillet.ledger_entry e
            WHERE e.station_id = NEW.station_id AND e.archive_id = NEW.archive_id AND e.local_id = NEW.supersedes
              AND e.instrument_id IS NOT DISTINCT FROM NEW.instrument_id AND e.officer = NEW.officer
              AND e.kind = NEW.kind
              AND NOT EXISTS (SELECT 1 FROM quillet.ledger_entry o
                              WHERE o.station_id = e.station_id AND o.archive_id = e.archive_id
                                AND o.supersedes = e.local_id)) THEN
        RAISE EXCEPTION 'ledger entry #% supersedes #%, which is not an earlier entry of the same instrument (or officer) and kind still in force',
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

-- Version 8's rule, an operator's entry (no instrument) let through.
CREATE OR REPLACE FUNCTION quillet.ledger_refusal(station bigint, instrument bigint, day integer) RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    holder bigint;
    holder_name text;
    identifier text;
BEGIN
    IF instrument IS NULL OR quillet.login_is_qa() THEN
        RETURN NULL;
    END IF;
    SELECT i.identifier INTO identifier FROM quillet.instrument i WHERE i.id = instrument;
    SELECT a.station_id INTO holder FROM quillet.ledger_entry e JOIN quillet.archive a ON a.archive_id = e.archive_id
    WHERE e.instrument_id = instrument AND e.kind = 2 AND e.on_day <= day
      AND (e.until_day IS NULL OR e.until_day >= day)
      AND NOT EXISTS (SELECT 1 FROM quillet.ledger_entry o
                      WHERE o.station_id = e.station_id AND o.archive_id = e.archive_id AND o.supersedes = e.local_id)
    ORDER BY e.on_day DESC, e.id DESC LIMIT 1;
    IF FOUND THEN
        IF holder = station THEN
            RETURN NULL;
        END IF;
        SELECT s.name INTO holder_name FROM quillet.station s WHERE s.id = holder;
        RETURN format('instrument %s is in the custody of station "%s" on %s', identifier, holder_name, day);
    END IF;
    SELECT i.first_station_id, s.name INTO holder, holder_name
    FROM quillet.instrument i LEFT JOIN quillet.station s ON s.id = i.first_station_id WHERE i.id = instrument;
    IF holder = station THEN
        RETURN NULL;
    END IF;
    RETURN format('instrument %s is in no station''s custody on %s and its records were first pushed by %s',
                  identifier, day, coalesce('station "' || holder_name || '"', 'no station'));
END
$fn$;
