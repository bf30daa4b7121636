/*
 * c_host: a host program in C. It opens an ODBC connection on an empty
 * database (SQLite, PostgreSQL or any other engine the schema knows), creates
 * the tables and a tiny period of invoices, gives item PROD-001 its accounts
 * for fiscal code 6102 (ACMAPINS), reads them back (ACMAPGET), writes a
 * posting parameter file and posts March 2024 (INVPOSTG), then prints the run
 * status, the ledger entries and the invoices.
 *
 *   MODULE_ROOT=<prefix>/lib/sales-ledger/modules c_host TABLES_SQL SAMPLE_SQL [CONNECTION]
 *
 * The connection string is the third argument or, better, since the process
 * list shows arguments to every user, the variable LEDGER_CONNECT; for
 * example "Driver=SQLite3;Database=new.sqlite;".
 *
 * Modules are loaded from MODULE_ROOT by their module path: "PGMS\INS\
 * ACMAPINS.DLL" is $MODULE_ROOT/PGMS/INS/ACMAPINS.so.
 */
#include "odbc_session.h"
#include "sales_ledger.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Fills a fixed-width field: the value left-aligned, then spaces. */
static void text(char *field, size_t width, const char *value) {
  const size_t length = strlen(value) < width ? strlen(value) : width;
  memset(field, ' ', width);
  memcpy(field, value, length);
}
#define TEXT(field, value) text(field, sizeof(field), value)

/* The entry of the module at PATH below the module root, or NULL. */
static void *entry(const char *path, const char *name) {
  const char *root = getenv("MODULE_ROOT");
  char file[4096];
  snprintf(file, sizeof file, "%s/%s", root != NULL ? root : ".", path);
  void *library = dlopen(file, RTLD_NOW);
  void *found = library != NULL ? dlsym(library, name) : NULL;
  if (found == NULL)
    fprintf(stderr, "cannot load %s: %s\n", name, dlerror());
  return found;
}

int main(int argc, char **argv) {
  const char *connect = argc == 4 ? argv[3] : getenv("LEDGER_CONNECT");
  if ((argc != 3 && argc != 4) || connect == NULL || connect[0] == '\0') {
    fprintf(stderr, "usage: MODULE_ROOT=DIR [LEDGER_CONNECT=CONNECTION] %s TABLES_SQL SAMPLE_SQL [CONNECTION]\n",
            argv[0]);
    return 2;
  }
  ACMAPINS_ENTRY *acmapins;
  ACMAPGET_ENTRY *acmapget;
  INVPOSTG_ENTRY *invpostg;
  /* POSIX: dlsym's answer is stored into the function pointer's bytes. */
  *(void **)&acmapins = entry("PGMS/INS/ACMAPINS.so", "ACMAPINS");
  *(void **)&acmapget = entry("PGMS/CRI/ACMAPGET.so", "ACMAPGET");
  *(void **)&invpostg = entry("PGMS/INVPOSTG.so", "INVPOSTG");
  if (acmapins == NULL || acmapget == NULL || invpostg == NULL)
    return 1;

  /* The connection, with ODBC 2 behaviour, and the tables with the period. */
  SL_HANDLE env, dbc;
  if (session_open(connect, &env, &dbc) != 0 || session_run_script(&dbc, argv[1]) != 0 ||
      session_run_script(&dbc, argv[2]) != 0) {
    fprintf(stderr, "cannot set up the database (it must be empty)\n");
    session_close(&env, &dbc);
    return 1;
  }

  /* The session: the five fields that end every parameter list. */
  char company[2], unit[8], dbms[15];
  TEXT(company, "01");
  TEXT(unit, "MATRIZ");
  session_dbms_name(&dbc, dbms);

  /* ACMAPINS: the accounts of PROD-001 for fiscal code 6102, in parameter
   * order: ledger, revenue, returns, then the expense accounts of IPI, ICMS,
   * DIF, ISS, PIS, COFINS and substitution. */
  char item[16], fiscal_code[4], changed_on[8], accounts[10][11];
  const char *values[10] = {"41101001", "31101002", "41201001", "33101001", "33102002",
                            "33103001", "33104001", "33105001", "33106001", "33107001"};
  TEXT(item, "PROD-001");
  TEXT(fiscal_code, "6102");
  memcpy(changed_on, "01032024", 8);
  for (int i = 0; i < 10; ++i)
    TEXT(accounts[i], values[i]);
  int16_t result =
      acmapins(item, fiscal_code, accounts[0], accounts[1], accounts[2], accounts[3], accounts[4], accounts[5],
               accounts[6], accounts[7], accounts[8], accounts[9], changed_on, company, unit, dbms, &env, &dbc);
  printf("ACMAPINS PROD-001 6102: result %d\n", result);
  int failures = result != 0;

  /* ACMAPGET mode "1": the row back, into fields that start as spaces. */
  char mode[1] = {'1'}, updated_on[8], found[10][11], status[5];
  memset(updated_on, ' ', sizeof updated_on);
  memset(found, ' ', sizeof found);
  result = acmapget(mode, item, fiscal_code, updated_on, found[0], found[1], found[2], found[3], found[4], found[5],
                    found[6], found[7], found[8], found[9], status, company, unit, dbms, &env, &dbc);
  printf("ACMAPGET PROD-001 6102: result %d, status %.5s, updated %.8s, revenue [%.11s], ICMS expense [%.11s]\n",
         result, status, updated_on, found[1], found[4]);
  failures += result != 0 || memcmp(status, "00000", 5) != 0;

  /* The posting parameter file: invoices emitted after 29/02/2024 up to
   * 31/03/2024, batch 00001, and the tax payable accounts. */
  SL_POSTING_PARAMETERS p;
  memset(&p, ' ', sizeof p);
  memcpy(p.period_end, "31032024", 8);
  memcpy(p.period_start, "29022024", 8);
  TEXT(p.batch_code, "00001");
  TEXT(p.ipi_payable, "21301001");
  TEXT(p.icms_payable, "21302001");
  TEXT(p.dif_payable, "21303001");
  TEXT(p.iss_payable, "21304001");
  TEXT(p.pis_payable, "21305001");
  TEXT(p.cofins_payable, "21306001");
  TEXT(p.subst_payable, "21307001");
  char parameter_file[256], path[257];
  if (session_parameter_file(parameter_file) != 0) {
    session_close(&env, &dbc);
    return 1;
  }
  memcpy(path, parameter_file, 256);
  path[strcspn(path, " ")] = '\0';
  FILE *file = fopen(path, "wb");
  if (file == NULL || fwrite(&p, sizeof p, 1, file) != 1 || fclose(file) != 0) {
    perror(path);
    session_close(&env, &dbc);
    return 1;
  }

  /* INVPOSTG: the run status comes back in its fourth parameter. */
  char reserved8[8], message_area[256], run_status[5], reserved15[15];
  TEXT(reserved8, "");
  TEXT(message_area, "");
  /* A value no run writes: a parameter file that cannot be read leaves it. */
  TEXT(run_status, "99999");
  TEXT(reserved15, "");
  result = invpostg(reserved8, message_area, parameter_file, run_status, reserved15, company, unit, dbms, &env, &dbc);
  printf("INVPOSTG 01 MATRIZ after 29022024 up to 31032024: result %d, run status %.5s\n", result, run_status);
  failures += result != 0 || memcmp(run_status, "00000", 5) != 0;

  printf("Entries (invoice, line, D/C, account, amount):\n");
  failures += session_print(&dbc, "SELECT NUM_NOTA, LINHA_NOTA, DEB_CRED, CONTA_CONTABIL, VALOR "
                                  "FROM CTBALCON ORDER BY LANCAMENTO") != 0;
  printf("Invoices:\n");
  failures += session_print(&dbc, "SELECT ANFCD_NUM_NOTA, CASE ANFCD_FLAG_CTB WHEN 'S' THEN 'posted' "
                                  "ELSE 'not posted' END FROM VNDANFCD ORDER BY ANFCD_NUM_NOTA") != 0;
  session_close(&env, &dbc);
  return failures == 0 ? 0 : 1;
}
