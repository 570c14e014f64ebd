-- Version 11: the tree heads of each desk's log (archive/log.h) kept as
-- checkpoints, and the server's own check that a desk's file was not
-- rewritten since the last one.
--
-- A desk pushes the tree head of its log after each push (and the heads of
-- the downloads' receipts the server lacks), each with RFC 9162's
-- consistency proof from the newest tree head the server holds of that
-- archive. tree_head_checked verifies the proof with nothing but sha256()
-- and refuses a head the newest one does not start: a file cut short,
-- rewritten or swapped since its last push can no more leave a head here
-- than a desk can change one. The proof is kept with the head, so that
-- anyone can check it again.
CREATE TABLE quillet.tree_head (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    station_id   bigint NOT NULL REFERENCES quillet.station(id),
    archive_id   bytea NOT NULL CHECK (length(archive_id) = 16),
    tree_size    bigint NOT NULL CHECK (tree_size > 0),
    root         bytea NOT NULL CHECK (length(root) = 32),
    proved_from  bigint,                     -- the size of the head the proof starts from; none for the first
    proof        bytea[] NOT NULL DEFAULT '{}',
    received_at  timestamptz NOT NULL DEFAULT clock_timestamp(),
    CONSTRAINT tree_head_once UNIQUE (archive_id, tree_size)
);

-- RFC 9162's check of a consistency proof: whether `path` proves the tree of `first`
-- leaves (root first_root) the start of the tree of `second` leaves (root
-- second_root). Trees of one size hold when their roots are equal; the empty
-- tree starts every tree.
CREATE FUNCTION quillet.merkle_consistent(first bigint, second bigint, first_root bytea, second_root bytea,
                                          path bytea[]) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    nodes bytea[] := coalesce(path, '{}');
    fn bigint;
    sn bigint;
    fr bytea;
    sr bytea;
    c bytea;
BEGIN
    IF first IS NULL OR second IS NULL OR first < 0 OR first > second THEN
        RETURN false;
    END IF;
    IF first = second THEN
        RETURN cardinality(nodes) = 0 AND first_root = second_root;
    END IF;
    IF first = 0 THEN
        RETURN cardinality(nodes) = 0 AND first_root = sha256(''::bytea);
    END IF;
    IF cardinality(nodes) = 0 OR EXISTS (SELECT 1 FROM unnest(nodes) AS n WHERE length(n) IS DISTINCT FROM 32) THEN
        RETURN false;
    END IF;
    -- A first tree of a power of two leaves is a subtree of the second: its
    -- root is the proof's unstated first node.
    IF first & (first - 1) = 0 THEN
        nodes := ARRAY[first_root] || nodes;
    END IF;
    fn := first - 1;
    sn := second - 1;
    WHILE fn & 1 = 1 LOOP
        fn := fn >> 1;
        sn := sn >> 1;
    END LOOP;
    fr := nodes[1];
    sr := nodes[1];
    FOR i IN 2 .. cardinality(nodes) LOOP
        c := nodes[i];
        IF sn = 0 THEN
            RETURN false;
        END IF;
        IF fn & 1 = 1 OR fn = sn THEN
            fr := sha256('\x01'::bytea || c || fr);
            sr := sha256('\x01'::bytea || c || sr);
            IF fn & 1 = 0 THEN
                WHILE fn & 1 = 0 AND fn <> 0 LOOP
                    fn := fn >> 1;
                    sn := sn >> 1;
                END LOOP;
            END IF;
        ELSE
            sr := sha256('\x01'::bytea || sr || c);
        END IF;
        fn := fn >> 1;
        sn := sn >> 1;
    END LOOP;
    RETURN sn = 0 AND fr = first_root AND sr = second_root;
END
$fn$;

-- Tree heads only of the station's own archives, as checkpoints (version
-- 8): before tree_head_checked (triggers fire in the order of their names).
CREATE FUNCTION quillet.tree_head_allowed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    PERFORM quillet.archive_check(NEW.station_id, NEW.archive_id, 'tree heads');
    RETURN NEW;
END
$fn$;
CREATE TRIGGER tree_head_allowed BEFORE INSERT ON quillet.tree_head
    FOR EACH ROW EXECUTE FUNCTION quillet.tree_head_allowed();

-- A new head must be started by the newest one held of its archive, as the
-- proof it comes with shows; one of a size held already must be that head.
-- SECURITY DEFINER: the check reads every head of the archive, whichever
-- login may read them.
CREATE FUNCTION quillet.tree_head_checked() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
    newest record;
BEGIN
    -- One head of an archive at a time: the newest cannot move under a check.
    PERFORM pg_advisory_xact_lock(hashtextextended(encode(NEW.archive_id, 'hex'), 5838620002));
    SELECT h.tree_size, h.root INTO newest FROM quillet.tree_head h
    WHERE h.archive_id = NEW.archive_id ORDER BY h.tree_size DESC LIMIT 1;
    IF NOT FOUND THEN
        RETURN NEW;
    END IF;
    IF NEW.tree_size = newest.tree_size THEN
        IF NEW.root = newest.root THEN
            RETURN NULL;  -- held already: nothing to add
        END IF;
        RAISE EXCEPTION 'the tree head of % leaves is not the one the central archive holds of this archive: the file was rewritten since it was pushed',
            NEW.tree_size USING ERRCODE = 'check_violation', CONSTRAINT = 'tree_head_consistent';
    END IF;
    IF NEW.tree_size < newest.tree_size THEN
        RAISE EXCEPTION 'the tree head of % leaves is older than the newest the central archive holds of this archive (% leaves)',
            NEW.tree_size, newest.tree_size USING ERRCODE = 'check_violation', CONSTRAINT = 'tree_head_newer';
    END IF;
    IF NEW.proved_from IS DISTINCT FROM newest.tree_size
       OR NOT quillet.merkle_consistent(newest.tree_size, NEW.tree_size, newest.root, NEW.root, NEW.proof) THEN
        RAISE EXCEPTION 'the tree head of % leaves is not consistent with the newest the central archive holds of this archive (% leaves): the file was cut short, rewritten or swapped since it was pushed',
            NEW.tree_size, newest.tree_size USING ERRCODE = 'check_violation', CONSTRAINT = 'tree_head_consistent';
    END IF;
    RETURN NEW;
END
$fn$;
CREATE TRIGGER tree_head_checked BEFORE INSERT ON quillet.tree_head
    FOR EACH ROW EXECUTE FUNCTION quillet.tree_head_checked();

-- The newest tree head the server holds of an archive, whichever station
-- sent it: what a desk proves its log consistent from.
CREATE FUNCTION quillet.newest_tree_head(archive bytea) RETURNS TABLE (tree_size bigint, root bytea)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
    SELECT h.tree_size, h.root FROM quillet.tree_head h WHERE h.archive_id = archive ORDER BY h.tree_size DESC LIMIT 1
$fn$;

ALTER TABLE quillet.tree_head ENABLE ROW LEVEL SECURITY;
CREATE POLICY tree_head_own ON quillet.tree_head FOR SELECT TO quillet_station
    USING (station_id = (SELECT quillet.login_station()));
CREATE POLICY tree_head_add ON quillet.tree_head FOR INSERT TO quillet_station
    WITH CHECK (station_id = (SELECT quillet.login_station()));
CREATE POLICY tree_head_all ON quillet.tree_head FOR SELECT TO quillet_analyst USING (true);
