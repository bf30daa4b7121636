#!/usr/bin/env bash
# How fast the ledger program answers `balance` and `entries` on a posted
# benchmark period: builds in Release, generates N invoice lines on SQLite
# (bench_generate), posts them (bench_posting), then times each command as a
# user runs it, from start to exit, output to a file.
#
# Usage: bench/ledger_view.sh [N]      (default 89999)
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_WORK_DIR (default
# /tmp/ledger-bench), BENCH_REPEAT (runs per command, default 3; the median
# is shown).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
work=${BENCH_WORK_DIR:-/tmp/ledger-bench}
repeat=${BENCH_REPEAT:-3}
n=${1:-89999}
db=$work/view-$n.sqlite

mkdir -p "$work"
unset MODULE_JOURNAL LEDGER_CLOCK SQLERRDL_RESULT

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/cmake.log"
cmake --build "$build" --target bench_generate bench_posting ledger modules >"$work/build.log" ||
  { tail -30 "$work/build.log"; exit 1; }

if [ ! -f "$db" ]; then
  echo "== generating and posting $n lines into $db"
  rm -f "$db".tmp*
  "$build/bench/bench_generate" --engine sqlite --connect "Driver=SQLite3;Database=$db.tmp;Timeout=10000;" --lines "$n"
  "$build/bench/bench_posting" --engine sqlite --connect "Driver=SQLite3;Database=$db.tmp;Timeout=10000;StepAPI=1;" |
    grep '^RESULT'
  mv "$db.tmp" "$db"
fi

invoice=$(sqlite3 "$db" "SELECT NUM_NOTA FROM CTBALCON ORDER BY LANCAMENTO LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM CTBALCON)")
account=$(sqlite3 "$db" "SELECT TRIM(CONTA_CONTABIL) FROM CTBALCON WHERE DEB_CRED = 'C' LIMIT 1")
day=$(sqlite3 "$db" "SELECT SUBSTR(DATA_EMISSAO, 7, 2) || SUBSTR(DATA_EMISSAO, 5, 2) || SUBSTR(DATA_EMISSAO, 1, 4) FROM CTBALCON WHERE NUM_NOTA = '$invoice' LIMIT 1")
echo "== $(sqlite3 "$db" "SELECT COUNT(*) FROM CTBALCON") entries; invoice $invoice, account $account, day $day"

# time_command LABEL ARGS...: the median wall time of the command over the runs.
time_command() {
  local label=$1 times=() rows
  shift
  for _ in $(seq "$repeat"); do
    local start end
    start=$(date +%s.%N)
    "$build/ledger" --db "$db" "$@" >"$work/view.out" 2>"$work/view.err" || { cat "$work/view.err"; exit 1; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  rows=$(wc -l <"$work/view.out")
  printf '%-40s %6.3f s  (%s lines of output)\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" "$rows"
}

time_command "balance (every entry)" balance -c 01 -u MATRIZ
time_command "balance --from/--to (3 days)" balance -c 01 -u MATRIZ --from 10012025 --to 12012025
time_command "entries --invoice" entries -c 01 -u MATRIZ --invoice "$invoice"
time_command "entries --account, one day" entries -c 01 -u MATRIZ --account "$account" --from "$day" --to "$day"
time_command "entries, one day" entries -c 01 -u MATRIZ --from "$day" --to "$day"
time_command "entries --csv, one day" --csv entries -c 01 -u MATRIZ --from "$day" --to "$day"
