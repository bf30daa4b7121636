      * ACMAPUPD: replaces the date and the ten accounts of the existing
      * item-account row (VNDAITCE) of the key. Every field is read. Its
      * list is that of ACMAPINS, field for field, named ACMAPUPD-...
      *     CALL "ACMAPUPD" USING ACMAPUPD-ITEM ACMAPUPD-FISCAL-CODE
      *          ACMAPUPD-LEDGER ACMAPUPD-REVENUE ACMAPUPD-SALES-RETURNS
      *          ACMAPUPD-IPI-EXPENSE ACMAPUPD-ICMS-EXPENSE
      *          ACMAPUPD-DIF-EXPENSE ACMAPUPD-ISS-EXPENSE
      *          ACMAPUPD-PIS-EXPENSE ACMAPUPD-COFINS-EXPENSE
      *          ACMAPUPD-SUBST-EXPENSE ACMAPUPD-CHANGED-ON
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
           COPY ACMAPINS REPLACING LEADING ==ACMAPINS== BY ==ACMAPUPD==.
