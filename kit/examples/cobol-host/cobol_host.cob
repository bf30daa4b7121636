      * COBOL-HOST: a host program in COBOL. It opens an ODBC connection
      * on an empty database (SQLite, PostgreSQL or any other engine
      * the schema knows), creates the tables and a tiny period of
      * invoices, gives item PROD-001 its accounts for fiscal code 6102
      * (ACMAPINS), reads them back (ACMAPGET), writes a posting
      * parameter file and posts March 2024 (INVPOSTG), then shows the
      * run status, the ledger entries and the invoices.
      *
      *     cobol_host TABLES-SQL SAMPLE-SQL [CONNECTION]
      *
      * The connection string is the third argument or, better, since
      * the process list shows arguments to every user, the variable
      * LEDGER_CONNECT.
      *
      * The modules are found by GnuCOBOL's dynamic CALL through
      * COB_LIBRARY_PATH (the directories of the module root that hold
      * them); the modules find the ones they call through MODULE_ROOT.
      * The connection and the example's own statements go through the
      * few C functions of odbc_session.c.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBOL-HOST.

       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT PARAMETER-FILE ASSIGN TO WS-PARAMETER-PATH
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS WS-FILE-STATUS.

       DATA DIVISION.
       FILE SECTION.
       FD  PARAMETER-FILE.
       01  PARAMETER-RECORD            PIC X(303).

       WORKING-STORAGE SECTION.
       COPY SESSION.
       COPY ACMAPINS.
       COPY ACMAPGET.
       COPY INVPOSTG.
       COPY POSTPARM.

       01  WS-CONNECT                  PIC X(1000) VALUE SPACES.
       01  WS-TABLES-SQL               PIC X(200).
       01  WS-SAMPLE-SQL               PIC X(200).
       01  WS-SCRIPT                   PIC X(200).
       01  WS-ARGUMENTS                BINARY-LONG.
       01  WS-TEXT-Z                   PIC X(1001).
       01  WS-PARAMETER-PATH           PIC X(256).
       01  WS-FILE-STATUS              PIC X(2).
       01  WS-RC                       BINARY-LONG.
       01  WS-FAILURES                 BINARY-LONG VALUE 0.
       01  WS-SHOWN                    PIC -(5)9.

       PROCEDURE DIVISION.
           ACCEPT WS-ARGUMENTS FROM ARGUMENT-NUMBER
           ACCEPT WS-TABLES-SQL FROM ARGUMENT-VALUE
           ACCEPT WS-SAMPLE-SQL FROM ARGUMENT-VALUE
           IF WS-ARGUMENTS = 3
               ACCEPT WS-CONNECT FROM ARGUMENT-VALUE
           ELSE
               ACCEPT WS-CONNECT FROM ENVIRONMENT "LEDGER_CONNECT"
           END-IF
           IF (WS-ARGUMENTS NOT = 2 AND WS-ARGUMENTS NOT = 3)
                   OR WS-CONNECT = SPACES
               DISPLAY "usage: [LEDGER_CONNECT=CONNECTION] cobol_host "
                       "TABLES-SQL SAMPLE-SQL [CONNECTION]" UPON SYSERR
               MOVE 2 TO RETURN-CODE
               STOP RUN
           END-IF

      *    The connection, with ODBC 2 behaviour, and the tables with
      *    the period.
           STRING FUNCTION TRIM(WS-CONNECT TRAILING)
                  X"00" DELIMITED BY SIZE INTO WS-TEXT-Z
           CALL "session_open" USING WS-TEXT-Z SL-ENV-HANDLE
               SL-DBC-HANDLE RETURNING WS-RC
           IF WS-RC = 0
               MOVE WS-TABLES-SQL TO WS-SCRIPT
               PERFORM RUN-SCRIPT
           END-IF
           IF WS-RC = 0
               MOVE WS-SAMPLE-SQL TO WS-SCRIPT
               PERFORM RUN-SCRIPT
           END-IF
           IF WS-RC NOT = 0
               DISPLAY "cannot set up the database (it must be empty)"
                       UPON SYSERR
               CALL "session_close" USING SL-ENV-HANDLE SL-DBC-HANDLE
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF

      *    The session: the five fields that end every parameter list.
           MOVE "01" TO SL-COMPANY
           MOVE "MATRIZ" TO SL-UNIT
           CALL "session_dbms_name" USING SL-DBC-HANDLE SL-DBMS-NAME

      *    ACMAPINS: the accounts of PROD-001 for fiscal code 6102.
           MOVE "PROD-001" TO ACMAPINS-ITEM
           MOVE "6102" TO ACMAPINS-FISCAL-CODE
           MOVE "41101001" TO ACMAPINS-LEDGER
           MOVE "31101002" TO ACMAPINS-REVENUE
           MOVE "41201001" TO ACMAPINS-SALES-RETURNS
           MOVE "33101001" TO ACMAPINS-IPI-EXPENSE
           MOVE "33102002" TO ACMAPINS-ICMS-EXPENSE
           MOVE "33103001" TO ACMAPINS-DIF-EXPENSE
           MOVE "33104001" TO ACMAPINS-ISS-EXPENSE
           MOVE "33105001" TO ACMAPINS-PIS-EXPENSE
           MOVE "33106001" TO ACMAPINS-COFINS-EXPENSE
           MOVE "33107001" TO ACMAPINS-SUBST-EXPENSE
           MOVE 01032024 TO ACMAPINS-CHANGED-ON
           CALL "ACMAPINS" USING ACMAPINS-ITEM ACMAPINS-FISCAL-CODE
               ACMAPINS-LEDGER ACMAPINS-REVENUE ACMAPINS-SALES-RETURNS
               ACMAPINS-IPI-EXPENSE ACMAPINS-ICMS-EXPENSE
               ACMAPINS-DIF-EXPENSE ACMAPINS-ISS-EXPENSE
               ACMAPINS-PIS-EXPENSE ACMAPINS-COFINS-EXPENSE
               ACMAPINS-SUBST-EXPENSE ACMAPINS-CHANGED-ON
               SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
               SL-DBC-HANDLE RETURNING SL-RESULT
           MOVE SL-RESULT TO WS-SHOWN
           DISPLAY "ACMAPINS PROD-001 6102: result "
                   FUNCTION TRIM(WS-SHOWN)
           IF SL-RESULT NOT = 0
               ADD 1 TO WS-FAILURES
           END-IF

      *    ACMAPGET mode "1": the row back.
           MOVE "1" TO ACMAPGET-MODE
           MOVE "PROD-001" TO ACMAPGET-ITEM
           MOVE "6102" TO ACMAPGET-FISCAL-CODE
           CALL "ACMAPGET" USING ACMAPGET-MODE ACMAPGET-ITEM
               ACMAPGET-FISCAL-CODE ACMAPGET-UPDATED-ON
               ACMAPGET-LEDGER ACMAPGET-REVENUE ACMAPGET-SALES-RETURNS
               ACMAPGET-IPI-EXPENSE ACMAPGET-ICMS-EXPENSE
               ACMAPGET-DIF-EXPENSE ACMAPGET-ISS-EXPENSE
               ACMAPGET-PIS-EXPENSE ACMAPGET-COFINS-EXPENSE
               ACMAPGET-SUBST-EXPENSE ACMAPGET-STATUS
               SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
               SL-DBC-HANDLE RETURNING SL-RESULT
           MOVE SL-RESULT TO WS-SHOWN
           DISPLAY "ACMAPGET PROD-001 6102: result "
                   FUNCTION TRIM(WS-SHOWN)
                   ", status " ACMAPGET-STATUS
                   ", updated " ACMAPGET-UPDATED-ON
                   ", revenue [" ACMAPGET-REVENUE
                   "], ICMS expense [" ACMAPGET-ICMS-EXPENSE "]"
           IF SL-RESULT NOT = 0 OR ACMAPGET-STATUS NOT = 0
               ADD 1 TO WS-FAILURES
           END-IF

      *    The posting parameter file: invoices emitted after
      *    29/02/2024 up to 31/03/2024, batch 00001, and the tax
      *    payable accounts.
           MOVE 31032024 TO PP-PERIOD-END
           MOVE 29022024 TO PP-PERIOD-START
           MOVE "00001" TO PP-BATCH-CODE
           MOVE "21301001" TO PP-IPI-PAYABLE
           MOVE "21302001" TO PP-ICMS-PAYABLE
           MOVE "21303001" TO PP-DIF-PAYABLE
           MOVE "21304001" TO PP-ISS-PAYABLE
           MOVE "21305001" TO PP-PIS-PAYABLE
           MOVE "21306001" TO PP-COFINS-PAYABLE
           MOVE "21307001" TO PP-SUBST-PAYABLE
           CALL "session_parameter_file" USING WS-PARAMETER-PATH
               RETURNING WS-RC
           IF WS-RC NOT = 0
               CALL "session_close" USING SL-ENV-HANDLE SL-DBC-HANDLE
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           OPEN OUTPUT PARAMETER-FILE
           IF WS-FILE-STATUS = "00"
               WRITE PARAMETER-RECORD FROM POSTING-PARAMETERS
               CLOSE PARAMETER-FILE
           END-IF
           IF WS-FILE-STATUS NOT = "00"
               DISPLAY "cannot write " FUNCTION TRIM(WS-PARAMETER-PATH)
                       ": file status " WS-FILE-STATUS UPON SYSERR
               CALL "session_close" USING SL-ENV-HANDLE SL-DBC-HANDLE
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF

      *    INVPOSTG: the run status comes back in its fourth parameter.
      *    It starts as a value no run writes, since a parameter file
      *    that cannot be read leaves it as it was.
           MOVE SPACES TO INVPOSTG-RESERVED-8 INVPOSTG-MESSAGE-AREA
                          INVPOSTG-RESERVED-15
           MOVE WS-PARAMETER-PATH TO INVPOSTG-PARAMETER-FILE
           MOVE 99999 TO INVPOSTG-RUN-STATUS
           CALL "INVPOSTG" USING INVPOSTG-RESERVED-8
               INVPOSTG-MESSAGE-AREA INVPOSTG-PARAMETER-FILE
               INVPOSTG-RUN-STATUS INVPOSTG-RESERVED-15
               SL-COMPANY SL-UNIT SL-DBMS-NAME SL-ENV-HANDLE
               SL-DBC-HANDLE RETURNING SL-RESULT
           MOVE SL-RESULT TO WS-SHOWN
           DISPLAY "INVPOSTG 01 MATRIZ after 29022024 up to 31032024: "
                   "result " FUNCTION TRIM(WS-SHOWN)
                   ", run status " INVPOSTG-RUN-STATUS
           IF SL-RESULT NOT = 0 OR INVPOSTG-RUN-STATUS NOT = 0
               ADD 1 TO WS-FAILURES
           END-IF

           DISPLAY "Entries (invoice, line, D/C, account, amount):"
           CALL "session_print" USING SL-DBC-HANDLE
               "SELECT NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, "
             & "VALOR FROM CTBALCON "
             & "ORDER BY LANCAMENTO" & X"00"
               RETURNING WS-RC
           IF WS-RC NOT = 0
               ADD 1 TO WS-FAILURES
           END-IF
           DISPLAY "Invoices:"
           CALL "session_print" USING SL-DBC-HANDLE
               "SELECT ANFCD_NUM_NOTA, CASE ANFCD_FLAG_CTB "
             & "WHEN 'S' THEN 'posted' ELSE 'not posted' END "
             & "FROM VNDANFCD ORDER BY ANFCD_NUM_NOTA" & X"00"
               RETURNING WS-RC
           IF WS-RC NOT = 0
               ADD 1 TO WS-FAILURES
           END-IF

           CALL "session_close" USING SL-ENV-HANDLE SL-DBC-HANDLE
           IF WS-FAILURES = 0
               MOVE 0 TO RETURN-CODE
           ELSE
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

      * Runs the SQL file named in WS-SCRIPT.
       RUN-SCRIPT.
           STRING FUNCTION TRIM(WS-SCRIPT TRAILING)
                  X"00" DELIMITED BY SIZE INTO WS-TEXT-Z
           CALL "session_run_script" USING SL-DBC-HANDLE WS-TEXT-Z
               RETURNING WS-RC.
