      * ACMAPGET: reads the item-account row (VNDAITCE) of the session's
      * company and unit, item and fiscal code. Mode "1": the date and
      * the ten accounts; "2": the revenue account only. The out fields
      * are written only when the row exists, so the caller may put
      * default accounts in them first.
      *     CALL "ACMAPGET" USING ACMAPGET-MODE ACMAPGET-ITEM
      *          ACMAPGET-FISCAL-CODE ACMAPGET-UPDATED-ON
      *          ACMAPGET-LEDGER ACMAPGET-REVENUE ACMAPGET-SALES-RETURNS
      *          ACMAPGET-IPI-EXPENSE ACMAPGET-ICMS-EXPENSE
      *          ACMAPGET-DIF-EXPENSE ACMAPGET-ISS-EXPENSE
      *          ACMAPGET-PIS-EXPENSE ACMAPGET-COFINS-EXPENSE
      *          ACMAPGET-SUBST-EXPENSE ACMAPGET-STATUS
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  ACMAPGET-MODE               PIC X(1).
       01  ACMAPGET-ITEM               PIC X(16).
       01  ACMAPGET-FISCAL-CODE        PIC X(4).
      *    Out: last update, DDMMYYYY (mode "1").
       01  ACMAPGET-UPDATED-ON         PIC 9(8).
      *    Out: the ten accounts (mode "1"; the revenue account also in
      *    mode "2").
       01  ACMAPGET-LEDGER             PIC X(11).
       01  ACMAPGET-REVENUE            PIC X(11).
       01  ACMAPGET-SALES-RETURNS      PIC X(11).
       01  ACMAPGET-IPI-EXPENSE        PIC X(11).
       01  ACMAPGET-ICMS-EXPENSE       PIC X(11).
       01  ACMAPGET-DIF-EXPENSE        PIC X(11).
       01  ACMAPGET-ISS-EXPENSE        PIC X(11).
       01  ACMAPGET-PIS-EXPENSE        PIC X(11).
       01  ACMAPGET-COFINS-EXPENSE     PIC X(11).
       01  ACMAPGET-SUBST-EXPENSE      PIC X(11).
      *    Out: "00000" done or nothing to do, "01027" no row.
       01  ACMAPGET-STATUS             PIC 9(5).
