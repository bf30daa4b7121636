#!/usr/bin/env bash
# Configures the kit-only build (SALES_LEDGER_BUILD_TOOLS=OFF) with GoogleTest,
# nlohmann-json and CLI11 hidden from CMake, as on a machine without them: the
# configure must succeed and its build must hold the modules and the example
# host, and neither the program, the benchmark nor a test.
#   kit_only.sh SOURCE_DIR
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$source" -B "$scratch/build" -DSALES_LEDGER_BUILD_TOOLS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
targets=$(cmake --build "$scratch/build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p; s/^\([A-Za-z0-9_]*\): .*/\1/p')
failed=0
for t in INVPOSTG ACMAPINS SQLERRDL c_host; do
  grep -qx "$t" <<<"$targets" || { echo "the kit-only build lacks $t"; failed=1; }
done
for t in ledger bench_posting frame_test cli_program_test testbed; do
  grep -qx "$t" <<<"$targets" && { echo "the kit-only build has $t"; failed=1; }
done
exit "$failed"
