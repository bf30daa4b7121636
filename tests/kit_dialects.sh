#!/usr/bin/env bash
# Compiles the kit's host files in every dialect a host may use: the C header
# as C99, C11, C++11 and C++17 with -Wall -Wextra -pedantic and no warning
# allowed, and every copybook under GnuCOBOL's default, -std=cobol85 and
# -std=ibm-strict (when cobc is installed).
#   kit_dialects.sh SOURCE_DIR GENERATED_INCLUDE GENERATED_COPYBOOKS
set -euo pipefail
source=$1 include=$2 copybooks=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A translation unit that uses every declaration of the header.
cat >"$scratch/host.c" <<'C'
#include "sales_ledger.h"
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
  return SALES_LEDGER_VERSION_MAJOR > 0 && sizeof(SL_POSTING_PARAMETERS) == 303 && sizeof SALES_LEDGER_VERSION > 1
             ? check(mode, account, result, company, unit, dbms, &env, &dbc) * 0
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
for std in c++11 c++17; do compile c++ -std=$std "$scratch/host.cpp"; done

if command -v cobc >/dev/null 2>&1; then
  for std in default cobol85 ibm-strict; do
    if ! cobc -fsyntax-only -std=$std -I "$source/kit/copybooks" -I "$copybooks" "$source/tests/kit_dialects.cob" \
      >"$scratch/out" 2>&1; then
      echo "the copybooks do not compile under -std=$std:"
      cat "$scratch/out"
      failed=1
    fi
  done
fi
exit "$failed"
