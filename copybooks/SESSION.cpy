      * SESSION: the five fields that end the parameter list of every
      * module, in this order, and the field that takes a module's
      * result (0 when none of its ODBC calls failed, otherwise the
      * result of the first failed call).
      * Set the DBMS name to "SQLSERVER" to make every statement use a
      * static cursor. Both handles are opened and closed by the host,
      * the environment with ODBC 2 behaviour.
       01  SL-COMPANY                  PIC X(2).
       01  SL-UNIT                     PIC X(8).
       01  SL-DBMS-NAME                PIC X(15).
       01  SL-ENV-HANDLE               USAGE POINTER.
       01  SL-DBC-HANDLE               USAGE POINTER.
       01  SL-RESULT                   BINARY-SHORT SIGNED.
