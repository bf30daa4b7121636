      * INVPOSTG: posts the issued, not yet posted sales invoices of the
      * session's company and unit whose emission date falls in the
      * period of the parameter file (write a POSTING-PARAMETERS record,
      * copybook POSTPARM, into it first). Each invoice is posted whole
      * in its own transaction, or not at all. The parameter file is
      * removed at the end.
      *     CALL "INVPOSTG" USING INVPOSTG-RESERVED-8
      *          INVPOSTG-MESSAGE-AREA INVPOSTG-PARAMETER-FILE
      *          INVPOSTG-RUN-STATUS INVPOSTG-RESERVED-15
      *          SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
      *          SL-DBC-HANDLE RETURNING SL-RESULT
      *    Not read.
       01  INVPOSTG-RESERVED-8         PIC X(8).
      *    Out: set to spaces when the parameter file cannot be read.
       01  INVPOSTG-MESSAGE-AREA       PIC X(256).
      *    Path of the parameter file, filled with spaces.
       01  INVPOSTG-PARAMETER-FILE     PIC X(256).
      *    In/out: the run status.
      *    "00000" every selected invoice posted, the period recorded;
      *    "00597" more than 89,999 invoice lines: nothing posted;
      *    "00598" the lines could not be read completely: nothing
      *            posted;
      *    "00599" at least one invoice could not be posted and was
      *            rolled back whole, the others are posted, the period
      *            is not recorded;
      *    "00596" the posting check could not be called: nothing
      *            posted;
      *    "00595" no period that can be posted: an end or start date
      *            of POSTING-PARAMETERS that is not a real date written
      *            as DDMMYYYY, or a start after the end; nothing
      *            posted, the recorded period stays as it was;
      *    unchanged: the parameter file is missing, unreadable or
      *            empty, so set a value no run writes before the call;
      *    any other code: the posting check refused the run (for
      *            example "00001", posting locked): nothing posted.
       01  INVPOSTG-RUN-STATUS         PIC 9(5).
      *    Not read.
       01  INVPOSTG-RESERVED-15        PIC X(15).
