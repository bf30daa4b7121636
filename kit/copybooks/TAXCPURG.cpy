      * TAXCPURG: removes a fiscal code of the session's company and
      * unit (GRLACOFI) with what depends on it, its item accounts
      * (VNDAITCE) included. Mode "1" removes. Every field is read.
      *     CALL "TAXCPURG" USING TAXCPURG-MODE TAXCPURG-FISCAL-CODE
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
       01  TAXCPURG-MODE               PIC X(1).
       01  TAXCPURG-FISCAL-CODE        PIC X(4).
