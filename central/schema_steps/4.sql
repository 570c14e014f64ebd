-- Version 4: what statistics over a whole force read (statistics/).
-- The tests of a period are found by their date key alone (record_by_date
-- leads with the instrument), and the columns a tally groups and counts by
-- ride along in the index, so a period is counted from the index without
-- reading the records (once VACUUM has marked the pages all-visible, which
-- autovacuum does after a load).
CREATE INDEX record_tally ON quillet.record (date_key) INCLUDE (instrument_id, mode, officer, time, alcohol);
