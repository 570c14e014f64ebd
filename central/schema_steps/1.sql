-- Version 1: stations, instruments, records once per (instrument, frame
-- SHA-256), and every station's provenance of each record.
CREATE SCHEMA IF NOT EXISTS quillet;
CREATE TABLE quillet.schema_version (
    version     integer PRIMARY KEY,
    applied_at  timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE quillet.station (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name        text NOT NULL UNIQUE CHECK (name <> ''),
    created_at  timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE quillet.instrument (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    identifier  text NOT NULL UNIQUE
);
CREATE TABLE quillet.record (
    id             bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    instrument_id  bigint NOT NULL REFERENCES quillet.instrument(id),
    frame_sha      bytea NOT NULL,
    frame          bytea NOT NULL CHECK (length(frame) = 269),
    record_number  bigint NOT NULL,
    date           text NOT NULL,
    time           text NOT NULL,
    date_key       integer,
    mode           smallint NOT NULL,
    alcohol        text NOT NULL,
    license        text NOT NULL,
    officer        text NOT NULL,
    archived_at    text NOT NULL,
    received_at    timestamptz NOT NULL DEFAULT now(),
    CONSTRAINT record_sha_matches CHECK (frame_sha = sha256(frame)),
    CONSTRAINT record_once UNIQUE (instrument_id, frame_sha)
);
CREATE INDEX record_by_date ON quillet.record (instrument_id, date_key, record_number);
CREATE TABLE quillet.provenance (
    record_id    bigint NOT NULL REFERENCES quillet.record(id),
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    local_id     bigint NOT NULL,
    archived_at  text NOT NULL,
    download_id  bigint NOT NULL,
    chain        bytea NOT NULL CHECK (length(chain) = 32),
    pushed_at    timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (record_id, station_id)
);
CREATE INDEX provenance_by_station ON quillet.provenance (station_id, local_id);
