      * POSTPARM: the posting parameter record, 303 bytes. Write it, and
      * nothing else, into the file whose path INVPOSTG is given. The
      * FILLER bytes are not read by the posting.
       01  POSTING-PARAMETERS.
           05  FILLER                  PIC X(80)  VALUE SPACES.
      *        Invoices emitted on or before this date are posted.
      *        Both dates are real dates written DDMMYYYY, the start
      *        not after the end; any other period ends the run with
      *        run status "00595" and nothing posted.
           05  PP-PERIOD-END           PIC 9(8).
           05  FILLER                  PIC X(16)  VALUE SPACES.
      *        Only invoices emitted after this date (DDMMYYYY) are
      *        posted.
           05  PP-PERIOD-START         PIC 9(8).
      *        Written unchanged with every entry.
           05  PP-BATCH-CODE           PIC X(5).
           05  FILLER                  PIC X(11)  VALUE SPACES.
      *        Payable accounts of the taxes; DIF is the ICMS rate
      *        difference, SUBST the tax substitution.
           05  PP-DIF-PAYABLE          PIC X(11).
           05  FILLER                  PIC X(77)  VALUE SPACES.
           05  PP-IPI-PAYABLE          PIC X(11).
           05  PP-ICMS-PAYABLE         PIC X(11).
           05  PP-ISS-PAYABLE          PIC X(11).
           05  PP-PIS-PAYABLE          PIC X(11).
           05  PP-COFINS-PAYABLE       PIC X(11).
           05  PP-SUBST-PAYABLE        PIC X(11).
           05  FILLER                  PIC X(21)  VALUE SPACES.
