-- The ledger program's own user on MariaDB: it reads and writes the ledger
-- tables and appends to the audit trail (GRLATRIL, GRLAELOS), but can neither
-- update nor delete a trail record. It gets no right beyond reading and
-- writing rows: without DROP it cannot empty a table (TRUNCATE), without
-- TRIGGER or ALTER it cannot drop or change the triggers that init made to
-- guard closed periods and the trail, and those triggers run with the rights
-- of the user who made them (the one that ran ledger init), whoever sets
-- them off.
--
-- MariaDB takes no right of a whole database back for one table, so the
-- rights are given table by table, to every table of the ledger's database.
-- The tables' owner runs this file in that database once the tables exist,
-- and again after an init that added tables, naming the program's user
-- (which must exist) by @user and @host ('%' when not set):
--   mariadb -e "SET @user = 'ledger', @host = '%'; SOURCE ledger-role-mariadb.sql" DATABASE
DELIMITER //
BEGIN NOT ATOMIC
  DECLARE done BOOLEAN DEFAULT FALSE;
  DECLARE tableName VARCHAR(64);
  DECLARE everyTable CURSOR FOR
    SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE';
  DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = TRUE;
  IF @user IS NULL OR DATABASE() IS NULL THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'set @user to the program''s user and run this in the ledger''s database';
  END IF;
  OPEN everyTable;
  grants: LOOP
    FETCH everyTable INTO tableName;
    IF done THEN
      LEAVE grants;
    END IF;
    EXECUTE IMMEDIATE CONCAT('GRANT SELECT, INSERT',
                             IF(tableName IN ('GRLATRIL', 'GRLAELOS'), '', ', UPDATE, DELETE'),
                             ' ON `', REPLACE(DATABASE(), '`', '``'), '`.`', REPLACE(tableName, '`', '``'),
                             '` TO ', QUOTE(@user), '@', QUOTE(IFNULL(@host, '%')));
  END LOOP;
  CLOSE everyTable;
END //
DELIMITER ;
