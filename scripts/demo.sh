#!/usr/bin/env bash
# Sets up a fresh machine, builds, creates the demo database (an embedded
# SQLite file, build/demo.sqlite, made anew each time), posts its March 2024
# period and prints the report and the trial balance. One invoice of March
# sells an item without sales parameters: the post names its line and posts
# the rest of the period (--allow-partial).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target ledger

rm -f build/demo.sqlite build/demo.sqlite-wal build/demo.sqlite-shm build/demo.sqlite.lock
build/ledger --db build/demo.sqlite demo
echo
build/ledger --db build/demo.sqlite post --company 01 --unit MATRIZ --to 31032024 --allow-partial
echo
build/ledger --db build/demo.sqlite balance --company 01 --unit MATRIZ
