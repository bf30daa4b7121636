-- The ledger program's own role on PostgreSQL: it reads and writes the ledger
-- tables and appends to the audit trail (GRLATRIL), but can neither update
-- nor delete a trail record, nor empty the trail. The tables belong to
-- another role (the one that ran ledger init), which runs this file in the
-- ledger's database once the tables exist, and again after an init that
-- added tables:
--   psql -v role=ledger -f ledger-role-postgresql.sql DATABASE
GRANT USAGE ON SCHEMA public TO :"role";
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO :"role";
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO :"role";
REVOKE UPDATE, DELETE, TRUNCATE ON GRLATRIL, GRLAELOS FROM :"role";
