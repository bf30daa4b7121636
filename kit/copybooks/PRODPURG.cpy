      * PRODPURG: removes an engineering item (ENGAITCD) from the whole
      * system with everything that depends on it, the sales item
      * included. Mode "1" removes; the mode field is written: it holds
      * "2" after a run that did its work.
      *     CALL "PRODPURG" USING PRODPURG-MODE PRODPURG-ITEM
      *          PRODPURG-PASS-TEXT PRODPURG-PASS-CODE
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  PRODPURG-MODE               PIC X(1).
       01  PRODPURG-ITEM               PIC X(16).
      *    Passed to the audit record of the removal.
       01  PRODPURG-PASS-TEXT          PIC X(15).
       01  PRODPURG-PASS-CODE          PIC X(1).
