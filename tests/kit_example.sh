#!/usr/bin/env bash
# Runs an example host as its README says, on a new SQLite file in a
# temporary directory, and checks that it prints the expected output, exits
# 0, writes nothing on stderr (no module reported a failed database call) and
# that the posting removed its parameter file.
#   kit_example.sh MODULE_ROOT TABLES_SQL EXAMPLES_DIR PROGRAM
set -euo pipefail
root=$1 tables=$2 examples=$3 program=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

status=0
MODULE_ROOT=$root COB_LIBRARY_PATH=$root/PGMS/INS:$root/PGMS/CRI:$root/PGMS \
  "$program" example.sqlite "$tables" "$examples/sample-period.sql" >out.txt 2>err.txt || status=$?

failed=0
if [ "$status" -ne 0 ]; then
  echo "$program exited with $status"
  failed=1
fi
if ! diff -u "$examples/expected-output.txt" out.txt; then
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
