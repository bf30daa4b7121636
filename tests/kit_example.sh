#!/usr/bin/env bash
# Runs a host program of the kit as the README says, on a new SQLite file in
# a temporary directory (PROGRAM example.sqlite ARGUMENT...), and checks that
# it prints the expected output, exits 0, writes nothing on stderr (no module
# reported a failed database call) and that no posting left its parameter
# file.
#   kit_example.sh MODULE_ROOT EXPECTED_OUTPUT PROGRAM ARGUMENT...
set -euo pipefail
root=$1 expected=$2 program=$3
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
MODULE_ROOT=$root COB_LIBRARY_PATH=$root/PGMS/INS:$root/PGMS/UPD:$root/PGMS/DEL:$root/PGMS/CRI:$root/PGMS \
  "$program" example.sqlite "$@" >out.txt 2>err.txt || status=$?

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
if [ -e example.sqlite.par ]; then
  echo "the posting left its parameter file"
  failed=1
fi
exit "$failed"
