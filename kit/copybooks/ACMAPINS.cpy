      * ACMAPINS: inserts one item-account row (VNDAITCE) of the
      * session's company and unit. Every field is read.
      *     CALL "ACMAPINS" USING ACMAPINS-ITEM ACMAPINS-FISCAL-CODE
      *          ACMAPINS-LEDGER ACMAPINS-REVENUE ACMAPINS-SALES-RETURNS
      *          ACMAPINS-IPI-EXPENSE ACMAPINS-ICMS-EXPENSE
      *          ACMAPINS-DIF-EXPENSE ACMAPINS-ISS-EXPENSE
      *          ACMAPINS-PIS-EXPENSE ACMAPINS-COFINS-EXPENSE
      *          ACMAPINS-SUBST-EXPENSE ACMAPINS-CHANGED-ON
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  ACMAPINS-ITEM               PIC X(16).
       01  ACMAPINS-FISCAL-CODE        PIC X(4).
       01  ACMAPINS-LEDGER             PIC X(11).
       01  ACMAPINS-REVENUE            PIC X(11).
       01  ACMAPINS-SALES-RETURNS      PIC X(11).
       01  ACMAPINS-IPI-EXPENSE        PIC X(11).
       01  ACMAPINS-ICMS-EXPENSE       PIC X(11).
      *    ICMS rate-difference expense account.
       01  ACMAPINS-DIF-EXPENSE        PIC X(11).
       01  ACMAPINS-ISS-EXPENSE        PIC X(11).
       01  ACMAPINS-PIS-EXPENSE        PIC X(11).
       01  ACMAPINS-COFINS-EXPENSE     PIC X(11).
      *    Tax-substitution expense account.
       01  ACMAPINS-SUBST-EXPENSE      PIC X(11).
      *    Date of the change, DDMMYYYY.
       01  ACMAPINS-CHANGED-ON         PIC 9(8).
