/*
 * A module's result as a C host reads it, with the entry declared as the
 * header declares it (int16_t) and as returning a native int: a failed
 * statement (ACMAPINS of a key that exists, -1) and a delete that finds no
 * row (ACMAPDEL under ODBC 3 behaviour, 100) read the same signed value
 * either way. Creates the tables (argv[1]) on LEDGER_CONNECT, an empty
 * database, and leaves it with the row of PROD-001 and fiscal code 6102.
 *   MODULE_ROOT=... LEDGER_CONNECT=... kit_results TABLES_SQL
 */
#include "kit_results_session.h"
#include "odbc_session.h"
#include "sales_ledger.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The entries as a host that declares them returning int. */
typedef int ACMAPINS_INT(char *, char *, char *, char *, char *, char *, char *, char *, char *, char *, char *, char *,
                         char *, char *, char *, char *, SL_HANDLE *, SL_HANDLE *);
typedef int ACMAPDEL_INT(char *, char *, char *, char *, char *, char *, SL_HANDLE *, SL_HANDLE *);

static void *entry(const char *path, const char *name) {
  char file[4096];
  snprintf(file, sizeof file, "%s/%s", getenv("MODULE_ROOT"), path);
  void *library = dlopen(file, RTLD_NOW);
  void *found = library != NULL ? dlsym(library, name) : NULL;
  if (found == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", name, dlerror());
    exit(2);
  }
  return found;
}

static int failures = 0;

static void expect(const char *what, long result, long expected) {
  printf("%s: %ld\n", what, result);
  if (result != expected) {
    printf("  expected %ld\n", expected);
    ++failures;
  }
}

int main(int argc, char **argv) {
  if (argc != 2 || getenv("MODULE_ROOT") == NULL) {
    fprintf(stderr, "usage: MODULE_ROOT=DIR LEDGER_CONNECT=CONNECTION kit_results TABLES_SQL\n");
    return 2;
  }
  ACMAPINS_ENTRY *insert16;
  ACMAPDEL_ENTRY *delete16;
  ACMAPINS_INT *insert;
  ACMAPDEL_INT *delete;
  *(void **)&insert16 = *(void **)&insert = entry("PGMS/INS/ACMAPINS.so", "ACMAPINS");
  *(void **)&delete16 = *(void **)&delete = entry("PGMS/DEL/ACMAPDEL.so", "ACMAPDEL");

  SL_HANDLE env, dbc;
  results_session_open(&env, &dbc);
  if (session_run_script(&dbc, argv[1]) != 0)
    return 2;

  char company[2] = {'0', '1'}, unit[8] = "MATRIZ  ", dbms[15] = "SQLITE         ";
  char item[16] = "PROD-001        ", fiscal_code[4] = {'6', '1', '0', '2'}, other_code[4] = {'5', '1', '0', '2'};
  char changed_on[8] = {'0', '1', '0', '3', '2', '0', '2', '4'}, accounts[10][11], mode[1] = {'1'};
  memset(accounts, ' ', sizeof accounts);
  memcpy(accounts[1], "31101002", 8);
  expect("ACMAPINS new key",
         insert16(item, fiscal_code, accounts[0], accounts[1], accounts[2], accounts[3], accounts[4], accounts[5],
                  accounts[6], accounts[7], accounts[8], accounts[9], changed_on, company, unit, dbms, &env, &dbc),
         0);

  expect("int16_t ACMAPINS existing key",
         insert16(item, fiscal_code, accounts[0], accounts[1], accounts[2], accounts[3], accounts[4], accounts[5],
                  accounts[6], accounts[7], accounts[8], accounts[9], changed_on, company, unit, dbms, &env, &dbc),
         -1);
  expect("int ACMAPINS existing key",
         insert(item, fiscal_code, accounts[0], accounts[1], accounts[2], accounts[3], accounts[4], accounts[5],
                accounts[6], accounts[7], accounts[8], accounts[9], changed_on, company, unit, dbms, &env, &dbc),
         -1);
  expect("int16_t ACMAPDEL no row", delete16(mode, item, other_code, company, unit, dbms, &env, &dbc), 100);
  expect("int ACMAPDEL no row", delete (mode, item, other_code, company, unit, dbms, &env, &dbc), 100);
  results_session_close(&env, &dbc);
  return failures == 0 ? 0 : 1;
}
