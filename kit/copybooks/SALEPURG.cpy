      * SALEPURG: removes a sales item: its sales parameters (VNDAVITM)
      * and item accounts (VNDAITCE) in every company and unit. Mode
      * "1" removes. Every field is read.
      *     CALL "SALEPURG" USING SALEPURG-MODE SALEPURG-ITEM
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  SALEPURG-MODE               PIC X(1).
       01  SALEPURG-ITEM               PIC X(16).
