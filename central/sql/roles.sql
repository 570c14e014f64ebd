-- The central archive's roles and database. Run once as a PostgreSQL
-- superuser (or a role with CREATEROLE and CREATEDB), e.g.
--   sudo -u postgres psql -f central/sql/roles.sql
-- Passwords are never written here: set each with \password ROLE in psql.
CREATE ROLE quillet_owner LOGIN;       -- creates and migrates the schema ('quillet-cli central init')
CREATE ROLE quillet_station NOLOGIN;   -- what every desk may do (see grants.sql)
CREATE ROLE quillet_analyst NOLOGIN;   -- read only (and gives discovery grants)
CREATE ROLE quillet_qa NOLOGIN;        -- a desk that may file ledger entries for any instrument
CREATE ROLE quillet_discovery NOLOGIN; -- the court and the defence, through the portal: tests redacted
CREATE DATABASE quillet OWNER quillet_owner ENCODING 'UTF8' TEMPLATE template0;
REVOKE ALL ON DATABASE quillet FROM PUBLIC;
-- A push stages each batch in a temporary table.
GRANT CONNECT, TEMPORARY ON DATABASE quillet TO quillet_station;
GRANT CONNECT ON DATABASE quillet TO quillet_analyst, quillet_discovery;
-- One login per desk and per analyst, for example:
--   CREATE ROLE desk_7 LOGIN IN ROLE quillet_station;
--   CREATE ROLE analyst_ana LOGIN IN ROLE quillet_analyst;
--   CREATE ROLE qa_desk LOGIN IN ROLE quillet_station, quillet_qa;
-- (a server made before quillet_qa: CREATE ROLE quillet_qa NOLOGIN; then GRANT it)
--   CREATE ROLE defence_kowalski LOGIN IN ROLE quillet_discovery;
-- then the owner binds each desk's login to its station, after 'central init':
--   quillet-cli central station add desk-7 --login desk_7
