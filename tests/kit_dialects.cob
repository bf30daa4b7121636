      * Every copybook of the kit in one program, and a call through
      * them, for the dialect compiles of kit_dialects.sh.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. KITDIALECTS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY SESSION.
       COPY VERSION.
       COPY POSTPARM.
       COPY ACMAPINS.
       COPY ACMAPUPD.
       COPY ACMAPDEL.
       COPY ACMAPGET.
       COPY ACUSECHK.
       COPY INVPOSTG.
       COPY SALEPURG.
       COPY TAXCPURG.
       COPY PRODPURG.
       PROCEDURE DIVISION.
           MOVE "1" TO ACUSECHK-MODE
           CALL "ACUSECHK" USING ACUSECHK-MODE ACUSECHK-ACCOUNT
               ACUSECHK-RESULT SL-COMPANY SL-UNIT SL-DBMS-NAME
               SL-ENV-HANDLE SL-DBC-HANDLE
           STOP RUN.
