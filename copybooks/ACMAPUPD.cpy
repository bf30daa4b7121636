      * ACMAPUPD: replaces the date and the ten accounts of the existing
      * item-account row (VNDAITCE) of the key. Every field is read.
      *     CALL "ACMAPUPD" USING ACMAPUPD-ITEM ACMAPUPD-FISCAL-CODE
      *          ACMAPUPD-LEDGER ACMAPUPD-REVENUE ACMAPUPD-SALES-RETURNS
      *          ACMAPUPD-IPI-EXPENSE ACMAPUPD-ICMS-EXPENSE
      *          ACMAPUPD-DIF-EXPENSE ACMAPUPD-ISS-EXPENSE
      *          ACMAPUPD-PIS-EXPENSE ACMAPUPD-COFINS-EXPENSE
      *          ACMAPUPD-SUBST-EXPENSE ACMAPUPD-CHANGED-ON
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  ACMAPUPD-ITEM               PIC X(16).
       01  ACMAPUPD-FISCAL-CODE        PIC X(4).
       01  ACMAPUPD-LEDGER             PIC X(11).
       01  ACMAPUPD-REVENUE            PIC X(11).
       01  ACMAPUPD-SALES-RETURNS      PIC X(11).
       01  ACMAPUPD-IPI-EXPENSE        PIC X(11).
       01  ACMAPUPD-ICMS-EXPENSE       PIC X(11).
      *    ICMS rate-difference expense account.
       01  ACMAPUPD-DIF-EXPENSE        PIC X(11).
       01  ACMAPUPD-ISS-EXPENSE        PIC X(11).
       01  ACMAPUPD-PIS-EXPENSE        PIC X(11).
       01  ACMAPUPD-COFINS-EXPENSE     PIC X(11).
      *    Tax-substitution expense account.
       01  ACMAPUPD-SUBST-EXPENSE      PIC X(11).
      *    Date of the change, DDMMYYYY.
       01  ACMAPUPD-CHANGED-ON         PIC 9(8).
