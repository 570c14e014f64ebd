-- Version 2: the subject's details a desk adds to a record (name, address,
-- place of test, vehicle plate, department). Every change is a new row, so
-- the history is the rows of a record in the order they were made; the
-- latest row is what holds now.
CREATE TABLE quillet.subject_details (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    record_id    bigint NOT NULL REFERENCES quillet.record(id),
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    local_id     bigint NOT NULL,
    name         text NOT NULL DEFAULT '',
    address      text NOT NULL DEFAULT '',
    place        text NOT NULL DEFAULT '',
    plate        text NOT NULL DEFAULT '',
    department   text NOT NULL DEFAULT '',
    changed_by   text NOT NULL,
    changed_at   text NOT NULL,
    pushed_at    timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT details_once UNIQUE (station_id, local_id)
);
CREATE INDEX details_by_record ON quillet.subject_details (record_id, changed_at);
