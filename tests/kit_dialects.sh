#!/usr/bin/env bash
# Compiles the kit's host files in every dialect a host may use: the C header
# as C99, C11, C++98, C++11 and C++17 with -Wall -Wextra -pedantic and no
# warning allowed, and every copybook under each dialect of GnuCOBOL that the
# copybooks claim (when cobc is installed). Given a module root, it also reads
# a module's result through them, on a new SQLite file: a C host that declares
# the entries both ways (kit_results.c), and kit_dialects.cob built under each
# claimed dialect (cobol85, which has no RETURNING, with CALL ... GIVING) must
# read a failure as -1 and a delete that finds no row as 100.
#   kit_dialects.sh SOURCE_DIR GENERATED_INCLUDE GENERATED_COPYBOOKS [MODULE_ROOT TABLES_SQL]
set -euo pipefail
source=$1 include=$2 copybooks=$3 root=${4:-} tables=${5:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A translation unit that uses every declaration of the header.
cat >"$scratch/host.c" <<'C'
#include "sales_ledger.h"
#include <string.h>
static ACMAPINS_ENTRY *insert = ACMAPINS;
static ACMAPDEL_ENTRY *remove_rows = ACMAPDEL;
static ACMAPGET_ENTRY *lookup = ACMAPGET;
static ACUSECHK_ENTRY *check = ACUSECHK;
static INVPOSTG_ENTRY *post = INVPOSTG;
static SALEPURG_ENTRY *purge_item = SALEPURG;
static TAXCPURG_ENTRY *purge_code = TAXCPURG;
static PRODPURG_ENTRY *purge_product = PRODPURG;
int main(void) {
  SL_POSTING_PARAMETERS p;
  SL_HANDLE env = 0, dbc = 0;
  char mode[1] = {'1'}, account[11], result[5], company[2], unit[8], dbms[15];
  (void)p;
  (void)insert, (void)remove_rows, (void)lookup, (void)post, (void)purge_item, (void)purge_code, (void)purge_product;
  return SALES_LEDGER_VERSION_MAJOR > 0 && sizeof(SL_POSTING_PARAMETERS) == 303 && sizeof SALES_LEDGER_VERSION > 1 &&
                 sizeof SL_INVPOSTG_ROLLED_BACK_TEXT > 1
             ? check(mode, account, result, company, unit, dbms, &env, &dbc) * 0 +
                   memcmp(result, SL_ACUSECHK_FREE, 5) * 0
             : 1;
}
C
cp "$scratch/host.c" "$scratch/host.cpp"
failed=0
compile() {
  if ! "$@" -Wall -Wextra -pedantic -Werror -fsyntax-only -I "$source/kit/include" -I "$include" >"$scratch/out" 2>&1; then
    echo "the header does not compile cleanly: $*"
    cat "$scratch/out"
    failed=1
  fi
}
for std in c99 c11; do compile cc -std=$std "$scratch/host.c"; done
for std in c++98 c++11 c++17; do compile c++ -std=$std "$scratch/host.cpp"; done

# The C host, declaring the entries both ways; it leaves the database with the
# row the COBOL program inserts again.
session=$source/kit/examples/odbc-session
export MODULE_ROOT=$root LEDGER_CONNECT="Driver=SQLite3;Database=$scratch/results.sqlite;"
if [ -n "$root" ]; then
  cc -std=c99 -O2 -Wall -Wextra -pedantic -Werror -I "$source/kit/include" -I "$include" -I "$session" -I "$source/tests" \
    "$source/tests/kit_results.c" "$source/tests/kit_results_session.c" "$session/odbc_session.c" -lodbc -ldl \
    -o "$scratch/kit_results"
  if ! "$scratch/kit_results" "$tables" >"$scratch/out" 2>"$scratch/err"; then
    echo "a C host misread a module's result:"
    cat "$scratch/out" "$scratch/err"
    exit 1
  fi
fi

command -v cobc >/dev/null 2>&1 || exit "$failed"
cat >"$scratch/expected" <<'OUT'
ACMAPINS existing key:     -1
  a failure
ACMAPDEL no row:    100
ACMAPGET no row:      0 status 01027
  ACMAPGET-NO-ROW
OUT
modules=$root/PGMS/INS:$root/PGMS/UPD:$root/PGMS/DEL:$root/PGMS/CRI:$root/PGMS
for std in default cobol2002 cobol2014 ibm-strict mf-strict cobol85; do
  program=$source/tests/kit_dialects.cob
  if [ "$std" = cobol85 ]; then
    sed 's/RETURNING SL-RESULT/GIVING SL-RESULT/' "$program" >"$scratch/kit_dialects_85.cob"
    program=$scratch/kit_dialects_85.cob
  fi
  built=("-fsyntax-only")
  [ -n "$root" ] && built=(-x -o "$scratch/kit_dialects_$std" "$source/tests/kit_results_session.c" -lodbc)
  if ! cobc -std=$std -I "$source/kit/copybooks" -I "$copybooks" -I "$source/tests" -I "$source/kit/include" -I "$include" \
    "$program" "${built[@]}" >"$scratch/out" 2>&1; then
    echo "the copybooks do not compile under -std=$std:"
    cat "$scratch/out"
    failed=1
    continue
  fi
  [ -n "$root" ] || continue
  if ! COB_LIBRARY_PATH=$modules "$scratch/kit_dialects_$std" >"$scratch/out" 2>"$scratch/err" ||
    ! diff -u "$scratch/expected" "$scratch/out"; then
    echo "a COBOL host built with -std=$std misread a module's result (above)"
    cat "$scratch/err"
    failed=1
  fi
done
exit "$failed"
