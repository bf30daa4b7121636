      * SESSION: the five fields that end the parameter list of every
      * module, in this order, and the field that takes a module's
      * result (0 when none of its ODBC calls failed, otherwise the
      * result of the first failed call). The entry returns a signed
      * 16-bit binary; CALL ... RETURNING converts it into SL-RESULT,
      * whose four digits hold every ODBC result. Plain BINARY, so the
      * copybook compiles in every dialect (COBOL 85 has neither
      * BINARY-SHORT nor COMP-5).
      * How to call each module, every result and run status and what
      * the modules need of the connection: host-guide.md, installed
      * under share/doc/sales-ledger.
      * Set the DBMS name to "SQLSERVER" to make every statement use a
      * static cursor. Both handles are opened and closed by the host,
      * the environment with ODBC 2 behaviour.
       01  SL-COMPANY                  PIC X(2).
       01  SL-UNIT                     PIC X(8).
       01  SL-DBMS-NAME                PIC X(15).
       01  SL-ENV-HANDLE               USAGE POINTER.
       01  SL-DBC-HANDLE               USAGE POINTER.
       01  SL-RESULT                   PIC S9(4) BINARY.
