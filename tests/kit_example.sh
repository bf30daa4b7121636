#!/usr/bin/env bash
# Runs a host program of the kit as the README says, in a temporary directory,
# with its connection in LEDGER_CONNECT: KIT_CONNECT when it is set (an empty
# database of another engine), else a new SQLite file. Checks that it prints
# the expected output, exits 0, writes nothing on stderr (no module reported
# a failed database call) and that no posting left its parameter file.
#   kit_example.sh MODULE_ROOT EXPECTED_OUTPUT PROGRAM ARGUMENT...
set -euo pipefail
root=$1 expected=$2 program=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
LEDGER_CONNECT=${KIT_CONNECT:-"Driver=SQLite3;Database=$work/example.sqlite;"} MODULE_ROOT=$root \
  COB_LIBRARY_PATH=$root/PGMS/INS:$root/PGMS/UPD:$root/PGMS/DEL:$root/PGMS/CRI:$root/PGMS \
  "$program" "$@" >out.txt 2>err.txt || status=$?

failed=0
if [ "$status" -ne 0 ]; then
  echo "$program exited with $status"
  failed=1
fi
if ! diff -u "$expected" out.txt; then
  echo "$program printed other than the expected output (diff above)"
  failed=1
fi
if [ -s err.txt ]; then
  echo "$program wrote on stderr:"
  cat err.txt
  failed=1
fi
if compgen -G "posting-*" >/dev/null; then
  echo "the posting left its parameter file"
  failed=1
fi
exit "$failed"
