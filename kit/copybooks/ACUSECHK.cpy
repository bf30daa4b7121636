      * ACUSECHK: tells whether a ledger account of the session's
      * company is still referenced. Mode "1" runs the checks.
      *     CALL "ACUSECHK" USING ACUSECHK-MODE ACUSECHK-ACCOUNT
      *          ACUSECHK-RESULT SL-COMPANY SL-UNIT SL-DBMS-NAME
      *          SL-ENV-HANDLE SL-DBC-HANDLE RETURNING SL-RESULT
       01  ACUSECHK-MODE               PIC X(1).
       01  ACUSECHK-ACCOUNT            PIC X(11).
      *    Out: "00000" the account is free (or no check ran); else
      *    the code of the first table found referring to it, checked
      *    in this order: "00772" CSTADCIT, "00779" CTBALCON, "00778"
      *    GRLADOCU, "00777" SUPAEMPR (any company), "00774" SUPAOCIT,
      *    "00773" SUPARCCD, "00772" VNDAVITM, "02060" LVFAREIT,
      *    "00775" GRLAPLCO, "00655" GRLAPCTB, "02060" LVFARSIT,
      *    "00772" VNDAITCE.
       01  ACUSECHK-RESULT             PIC 9(5).
