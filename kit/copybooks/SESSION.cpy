      * SESSION: the five fields that end the parameter list of every
      * module, in this order, and the field that takes a module's
      * result (0 when none of its ODBC calls failed, otherwise the
      * result of the first failed call: -1 for a failed statement,
      * 100 for one that found no row under ODBC 3 behaviour).
      * The entries return the result sign-extended to an int, which
      * is what GnuCOBOL's CALL ... RETURNING reads, in every dialect:
      * SL-RESULT reads it signed, and its five digits hold every
      * 16-bit value. RETURNING is in GnuCOBOL's default dialect,
      * cobol2002, cobol2014, ibm and mf (the -strict ones too):
      *     CALL "ACMAPDEL" USING ... RETURNING SL-RESULT
      *     IF SL-RESULT < 0 ...
      * COBOL 85 has no way to read a called program's result, and
      * GnuCOBOL's -std=cobol85 has neither RETURNING nor RETURN-CODE;
      * it takes CALL ... GIVING SL-RESULT instead, which reads the
      * same value. Plain BINARY, so the copybook compiles in every
      * dialect (COBOL 85 has neither BINARY-SHORT nor COMP-5).
      * How to call each module, every result and run status and what
      * the modules need of the connection: host-guide.md, installed
      * under share/doc/sales-ledger-dev.
      * Set the DBMS name to "SQLSERVER" to make every statement use a
      * static cursor. Both handles are opened and closed by the host,
      * the environment with ODBC 2 behaviour.
       01  SL-COMPANY                  PIC X(2).
       01  SL-UNIT                     PIC X(8).
       01  SL-DBMS-NAME                PIC X(15).
       01  SL-ENV-HANDLE               USAGE POINTER.
       01  SL-DBC-HANDLE               USAGE POINTER.
       01  SL-RESULT                   PIC S9(5) BINARY.
