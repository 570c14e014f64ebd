-- Version 7: the tests of each day and instrument, counted as they come,
-- so that a force's tests per month or day, per instrument or per test mode
-- are summed from a row a day and instrument instead of counted from every
-- record (a year of a force is some two million records and 70,000 such
-- rows). record_tallied adds each statement's records to their rows (SECURITY
-- DEFINER: no login may write the table itself, stations have no right on
-- it, analysts read it). A row is keyed by both date keys (either date order)
-- and the instrument; a record whose date does not read keeps NULL keys,
-- which the key treats as equal.
CREATE TABLE quillet.day_tally (
    date_key       integer,
    date_key_md    integer,
    instrument_id  bigint NOT NULL REFERENCES quillet.instrument (id),
    tests          bigint NOT NULL,
    mode0          bigint NOT NULL,
    mode1          bigint NOT NULL,
    other          bigint NOT NULL,
    CONSTRAINT day_tally_once UNIQUE NULLS NOT DISTINCT (date_key, date_key_md, instrument_id)
);
INSERT INTO quillet.day_tally
    SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
           count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
    FROM quillet.record GROUP BY 1, 2, 3;
CREATE FUNCTION quillet.record_tallied() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    -- In key order, so that two pushes adding to the same rows take their
    -- locks in the same order.
    INSERT INTO quillet.day_tally AS t
        SELECT date_key, date_key_md, instrument_id, count(*), count(*) FILTER (WHERE mode = 0),
               count(*) FILTER (WHERE mode = 1), count(*) FILTER (WHERE mode NOT IN (0, 1))
        FROM added GROUP BY 1, 2, 3 ORDER BY 1, 2, 3
    ON CONFLICT ON CONSTRAINT day_tally_once DO UPDATE
        SET tests = t.tests + excluded.tests, mode0 = t.mode0 + excluded.mode0, mode1 = t.mode1 + excluded.mode1,
            other = t.other + excluded.other;
    RETURN NULL;
END
$fn$;
CREATE TRIGGER record_tallied AFTER INSERT ON quillet.record
    REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION quillet.record_tallied();
