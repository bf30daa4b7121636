#!/usr/bin/env bash
# Sets up a fresh machine, builds, creates the demo database (an embedded
# SQLite file, build/demo.sqlite, made anew each time) and posts its March
# 2024 period, printing the report.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target ledger

rm -f build/demo.sqlite build/demo.sqlite-wal build/demo.sqlite-shm
build/ledger --db build/demo.sqlite demo
echo
build/ledger --db build/demo.sqlite post --company 01 --unit MATRIZ --to 31032024
