      * ACMAPDEL: deletes item-account rows (VNDAITCE). Every field is
      * read. Mode "1": the row of item and fiscal code in the
      * session's company and unit; "2": every row of the fiscal code
      * in the session's company and unit; "3": every row of the item
      * in every company and unit.
      *     CALL "ACMAPDEL" USING ACMAPDEL-MODE ACMAPDEL-ITEM
      *          ACMAPDEL-FISCAL-CODE SL-COMPANY SL-UNIT SL-DBMS-NAME
      *          SL-ENV-HANDLE SL-DBC-HANDLE RETURNING SL-RESULT
       01  ACMAPDEL-MODE               PIC X(1).
       01  ACMAPDEL-ITEM               PIC X(16).
       01  ACMAPDEL-FISCAL-CODE        PIC X(4).
