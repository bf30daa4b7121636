/*
 * sales_ledger.h: the entries of the sales ledger modules, for host programs
 * written in C (C99 or later) or C++ (C++98 or later). The host guide
 * (host-guide.md, installed under share/doc/sales-ledger-dev) tells how to
 * call each module, every result and run status, and what the modules need
 * of the connection. The statuses the modules write have names in
 * sales_ledger_status.h, included here.
 *
 * ABI. A host relies on: one exported entry per module library, named like
 * the module; each entry's parameter list, in order, with the width of every
 * field; Handle fields pointer-wide; the signed result; the 303-byte
 * posting parameter record. Any change to these changes the major version
 * (SALES_LEDGER_VERSION_MAJOR, below); the modules' version is the file
 * share/sales-ledger/VERSION installed with them.
 *
 * Every module is a shared library exporting one entry named like the module.
 * Its module path "PGMS\INS\ACMAPINS.DLL" is the file
 * $MODULE_ROOT/PGMS/INS/ACMAPINS.so. A host either loads the library by that
 * path and looks the entry up (dlopen/dlsym; each entry has a function type
 * below, ACMAPINS_ENTRY for ACMAPINS), or links the libraries directly.
 *
 * Parameters. Every parameter is a pointer to a field the caller owns, of
 * exactly the width given, and every entry takes its full list. Fields are
 * bytes, never NUL-terminated:
 *   Text(n)    n characters, left-aligned, filled with spaces; empty is n spaces.
 *   Digits(n)  n ASCII digits, right-aligned with leading zeros; no sign or
 *              point (amounts and dates are digits: a date is DDMMYYYY).
 *   Handle     a pointer-wide field holding an ODBC handle: pass the address
 *              of the caller's SQLHENV or SQLHDBC.
 * Text is one byte per character (Windows-1252).
 *
 * Every list ends with the five fields of the session, in this order:
 *   company   Text(2)    company code
 *   unit      Text(8)    unit code
 *   dbms      Text(15)   DBMS name; "SQLSERVER" followed by six spaces makes
 *                        every statement use a static cursor
 *   env       Handle     the caller's ODBC environment
 *   dbc       Handle     the caller's open ODBC connection; every statement
 *                        runs on it
 * The caller opens and closes both handles; a module never does. Open the
 * environment with ODBC 2 behaviour (SQL_OV_ODBC2), as the host application
 * does: an UPDATE or DELETE that touches no row is then not a failure.
 *
 * Result. Every entry returns a signed 16-bit status: 0 only when none of
 * its own ODBC calls failed during the call (and when it had nothing to do);
 * after a failed ODBC call, the ODBC result of the first one that failed
 * (never 0; an ACMAPINS whose key exists already returns -1, SQL_ERROR; a
 * DELETE that finds no row under ODBC 3 behaviour, 100, SQL_NO_DATA). A
 * failed call is also reported at once through the diagnostics module
 * PGMS/SQLERRDL.so, and the module goes on with its next step. What a module
 * has to tell it writes into the caller's fields (the "out" parameters
 * below).
 *
 * The entries return the status sign-extended to an int. The types below
 * declare it int16_t, which reads the same value; a host that declares an
 * entry as returning int (as COBOL's CALL ... RETURNING reads it) gets the
 * same signed value too, -1 as -1.
 *
 * Mode. A first parameter "mode" (Text(1)) selects the work; any other value
 * runs nothing.
 *
 * A module keeps its working data from call to call and is not guarded: do
 * not enter one module from two threads at once, and let nothing else use the
 * connection while INVPOSTG runs.
 */
#ifndef SALES_LEDGER_H
#define SALES_LEDGER_H

#include "sales_ledger_status.h"
#include "sales_ledger_version.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A Handle field: pointer-wide, holding an ODBC handle (SQLHENV, SQLHDBC). */
typedef void *SL_HANDLE;

/*
 * ACMAPINS (PGMS/INS/ACMAPINS.so): inserts one item-account row (VNDAITCE)
 * of the session's company and unit. All parameters are read. A key that
 * already exists is refused by the table and reported through SQLERRDL.
 * ACMAPUPD (PGMS/UPD/ACMAPUPD.so): the same list; replaces the date and the
 * ten accounts of the existing row of that key.
 */
typedef int16_t ACMAPINS_ENTRY(char *item,           /* in  Text(16)  item code */
                               char *fiscal_code,    /* in  Text(4)   fiscal code */
                               char *ledger,         /* in  Text(11)  ledger account of the item */
                               char *revenue,        /* in  Text(11)  revenue account */
                               char *sales_returns,  /* in  Text(11)  sales-returns account */
                               char *ipi_expense,    /* in  Text(11)  IPI expense account */
                               char *icms_expense,   /* in  Text(11)  ICMS expense account */
                               char *dif_expense,    /* in  Text(11)  ICMS rate-difference expense account */
                               char *iss_expense,    /* in  Text(11)  ISS expense account */
                               char *pis_expense,    /* in  Text(11)  PIS expense account */
                               char *cofins_expense, /* in  Text(11)  COFINS expense account */
                               char *subst_expense,  /* in  Text(11)  tax-substitution expense account */
                               char *changed_on,     /* in  Digits(8) date of the change, DDMMYYYY */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
typedef ACMAPINS_ENTRY ACMAPUPD_ENTRY;
ACMAPINS_ENTRY ACMAPINS;
ACMAPUPD_ENTRY ACMAPUPD;

/*
 * ACMAPDEL (PGMS/DEL/ACMAPDEL.so): deletes item-account rows. All parameters
 * are read.
 *   mode "1": the row of item and fiscal code in the session's company and unit
 *   mode "2": every row of the fiscal code in the session's company and unit
 *   mode "3": every row of the item, in every company and unit
 */
typedef int16_t ACMAPDEL_ENTRY(char *mode,        /* in  Text(1)   "1", "2" or "3" */
                               char *item,        /* in  Text(16)  item code (modes "1", "3") */
                               char *fiscal_code, /* in  Text(4)   fiscal code (modes "1", "2") */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
ACMAPDEL_ENTRY ACMAPDEL;

/*
 * ACMAPGET (PGMS/CRI/ACMAPGET.so): reads the item-account row of the
 * session's company and unit, item and fiscal code. The out fields are
 * written only when the row exists; otherwise they keep what the caller put
 * in them (defaults).
 *   mode "1": the last-update date and the ten accounts
 *   mode "2": the revenue account only
 */
typedef int16_t ACMAPGET_ENTRY(char *mode,           /* in  Text(1)   "1" or "2" */
                               char *item,           /* in  Text(16)  item code */
                               char *fiscal_code,    /* in  Text(4)   fiscal code */
                               char *updated_on,     /* out Digits(8) last update, DDMMYYYY (mode "1") */
                               char *ledger,         /* out Text(11)  ledger account of the item (mode "1") */
                               char *revenue,        /* out Text(11)  revenue account (modes "1", "2") */
                               char *sales_returns,  /* out Text(11)  sales-returns account (mode "1") */
                               char *ipi_expense,    /* out Text(11)  IPI expense account (mode "1") */
                               char *icms_expense,   /* out Text(11)  ICMS expense account (mode "1") */
                               char *dif_expense,    /* out Text(11)  ICMS rate-difference expense (mode "1") */
                               char *iss_expense,    /* out Text(11)  ISS expense account (mode "1") */
                               char *pis_expense,    /* out Text(11)  PIS expense account (mode "1") */
                               char *cofins_expense, /* out Text(11)  COFINS expense account (mode "1") */
                               char *subst_expense,  /* out Text(11)  tax-substitution expense (mode "1") */
                               char *status,         /* out Digits(5) SL_ACMAPGET_DONE or SL_ACMAPGET_NO_ROW */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
ACMAPGET_ENTRY ACMAPGET;

/*
 * ACUSECHK (PGMS/CRI/ACUSECHK.so): tells whether a ledger account of the
 * session's company is still referenced, and by which family of tables. The
 * result is SL_ACUSECHK_FREE or the code of the first table found referring
 * to it (SL_ACUSECHK_*), checked in this order: CSTADCIT, CTBALCON,
 * GRLADOCU, SUPAEMPR (any company), SUPAOCIT, SUPARCCD, VNDAVITM, LVFAREIT,
 * GRLAPLCO, GRLAPCTB, LVFARSIT, VNDAITCE.
 */
typedef int16_t ACUSECHK_ENTRY(char *mode,    /* in  Text(1)   "1": run the checks */
                               char *account, /* in  Text(11)  the ledger account */
                               char *result,  /* out Digits(5) SL_ACUSECHK_FREE, or a code above */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
ACUSECHK_ENTRY ACUSECHK;

/*
 * INVPOSTG (PGMS/INVPOSTG.so): posts the issued, not yet posted sales
 * invoices of the session's company and unit whose emission date falls in
 * the period of the parameter file (a SL_POSTING_PARAMETERS record, below).
 * Each invoice is posted whole in its own transaction, or not at all. At the
 * end the posted period is recorded and the parameter file is removed.
 * Run status after the call: one of SL_INVPOSTG_* (sales_ledger_status.h);
 * unchanged when the parameter file is missing, unreadable or empty (it is
 * kept: set a value no run writes, such as "99999", before the call); any
 * other code is a refusal of the host's posting check: nothing posted.
 * SL_INVPOSTG_NO_PERIOD is checked before anything else: the posting check
 * is not called, the recorded period stays as it was, the file is removed.
 */
typedef int16_t INVPOSTG_ENTRY(char *reserved8,      /* in  Text(8)   not read */
                               char *message_area,   /* out Text(256) set to spaces when the parameter
                                                                      file cannot be read */
                               char *parameter_file, /* in  Text(256) path of the parameter file, filled with spaces */
                               char *run_status,     /* in/out Digits(5) the run status (above) */
                               char *reserved15,     /* in  Text(15)  not read */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
INVPOSTG_ENTRY INVPOSTG;

/*
 * SALEPURG (PGMS/DEL/SALEPURG.so): removes a sales item: its sales
 * parameters (VNDAVITM) and item accounts (VNDAITCE) in every company and
 * unit. TAXCPURG (PGMS/DEL/TAXCPURG.so): the same list with a fiscal code in
 * place of the item code; removes the fiscal code of the session's company
 * and unit (GRLACOFI) with what depends on it and its item accounts. All
 * parameters are read.
 */
typedef int16_t SALEPURG_ENTRY(char *mode, /* in  Text(1)   "1": remove */
                               char *item, /* in  Text(16)  item code */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
typedef int16_t TAXCPURG_ENTRY(char *mode,        /* in  Text(1)   "1": remove */
                               char *fiscal_code, /* in  Text(4)   fiscal code */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
SALEPURG_ENTRY SALEPURG;
TAXCPURG_ENTRY TAXCPURG;

/*
 * PRODPURG (PGMS/DEL/PRODPURG.so): removes an engineering item (ENGAITCD)
 * from the whole system with everything that depends on it, the sales item
 * included. The mode field is written: it serves as the mode of the
 * dependent deletes and holds "2" after a run that did its work.
 */
typedef int16_t PRODPURG_ENTRY(char *mode,      /* in/out Text(1) "1": remove */
                               char *item,      /* in  Text(16)  item code */
                               char *pass_text, /* in  Text(15)  passed to the audit record */
                               char *pass_code, /* in  Text(1)   passed to the audit record */
                               char *company, char *unit, char *dbms, SL_HANDLE *env, SL_HANDLE *dbc);
PRODPURG_ENTRY PRODPURG;

/*
 * The posting parameter record: the host writes these 303 bytes, and nothing
 * else, into the file whose path it passes to INVPOSTG. The carried bytes are
 * not read by the posting (fill them with spaces).
 */
#pragma pack(push, 1)
typedef struct SL_POSTING_PARAMETERS {
  char carried0[80];
  char period_end[8]; /* offset  80 Digits(8) DDMMYYYY: invoices emitted on or before it are posted */
  char carried88[16];
  char period_start[8]; /* offset 104 Digits(8) DDMMYYYY: only invoices emitted after it are posted */
  char batch_code[5];   /* offset 112 Text(5)   written unchanged with every entry */
  char carried117[11];
  char dif_payable[11]; /* offset 128 Text(11)  ICMS rate-difference payable account */
  char carried139[77];
  char ipi_payable[11];    /* offset 216 Text(11) IPI payable account */
  char icms_payable[11];   /* offset 227 Text(11) ICMS payable account */
  char iss_payable[11];    /* offset 238 Text(11) ISS payable account */
  char pis_payable[11];    /* offset 249 Text(11) PIS payable account */
  char cofins_payable[11]; /* offset 260 Text(11) COFINS payable account */
  char subst_payable[11];  /* offset 271 Text(11) tax-substitution payable account */
  char carried282[21];
} SL_POSTING_PARAMETERS;
#pragma pack(pop)

#define SL_POSTING_PARAMETERS_SIZE 303

#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(SL_POSTING_PARAMETERS) == SL_POSTING_PARAMETERS_SIZE, "posting parameter record is 303 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(SL_POSTING_PARAMETERS) == SL_POSTING_PARAMETERS_SIZE, "posting parameter record is 303 bytes");
#else
/* C99, C++98: an array of negative size when the record is not 303 bytes. */
typedef char SL_POSTING_PARAMETERS_IS_303_BYTES[sizeof(SL_POSTING_PARAMETERS) == SL_POSTING_PARAMETERS_SIZE ? 1 : -1];
#endif

#ifdef __cplusplus
}
#endif

#endif /* SALES_LEDGER_H */
