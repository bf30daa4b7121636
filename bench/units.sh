#!/usr/bin/env bash
# Several units of a company posted at once on PostgreSQL: the same period of
# N lines in each of 8 units (MATRIZ and copies UNIT02 .. UNIT08), posted by
# one `ledger post` with 1, 2, 4 and 8 units (-u repeated, --jobs = units),
# each on a fresh copy; prints lines/s and the speedup over one unit.
#
# Usage: bench/units.sh [N]            (default N = 5000 lines per unit)
# Environment:
#   BENCH_UNIT_COUNTS   default "1 2 4 8"
#   BENCH_REPEAT        rounds, default 1 (the median seconds are printed)
#   BENCH_BUILD_DIR, PG_BENCH_CONNECT as in run.sh
# Figures also go to bench/results/<date>-units.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
counts=${BENCH_UNIT_COUNTS:-"1 2 4 8"}
repeat=${BENCH_REPEAT:-1}
n=${1:-5000}

# shellcheck source=common.sh
source "$root/bench/common.sh"
bench_start units
pg_connect=${PG_BENCH_CONNECT:-"Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;"}

psql_admin -c "DROP DATABASE IF EXISTS ledger_units_gen" -c "CREATE DATABASE ledger_units_gen"
"$build/bench/bench_generate" --engine pg --connect "${pg_connect}Database=ledger_units_gen;" --lines "$n"

# The unit's rows copied to UNIT02 .. UNIT08: invoices, lines, item defaults
# and item accounts.
units=(MATRIZ)
copy_sql=""
for i in 2 3 4 5 6 7 8; do
  u=$(printf 'UNIT%02d' "$i")
  units+=("$u")
  for pair in VNDANFCD:ANFCD_UNIDADE VNDANFLN:ANFLN_UNIDADE VNDAVITM:AVITM_UNIDADE VNDAITCE:AITCE_UNIDADE; do
    table=${pair%%:*} column=${pair#*:}
    copy_sql+="CREATE TEMP TABLE c AS SELECT * FROM $table WHERE $column = 'MATRIZ  ';
UPDATE c SET $column = '$u';
INSERT INTO $table SELECT * FROM c;
DROP TABLE c;
"
  done
done
# Statistics for the planner, which every copy of the database inherits.
psql -h 127.0.0.1 -p "$pg_port" -U postgres -q -v ON_ERROR_STOP=1 -d ledger_units_gen -c "$copy_sql" -c "ANALYZE"

for k in $counts; do
  args=()
  for u in "${units[@]:0:$k}"; do args+=(-u "$u"); done
  for _ in $(seq "$repeat"); do
    psql_admin -c "DROP DATABASE IF EXISTS ledger_units_run" \
      -c "CREATE DATABASE ledger_units_run TEMPLATE ledger_units_gen"
    started=$(date +%s.%N)
    "$build/ledger" --connect "${pg_connect}Database=ledger_units_run;" -q post -c 01 "${args[@]}" --from 01012025 \
      --to 31012025 --allow-partial --jobs "$k" 2>"$work/units.err" ||
      { echo "posting $k units failed:"; tail -20 "$work/units.err"; exit 1; }
    seconds=$(seconds_since "$started")
    entries=$(psql -h 127.0.0.1 -p "$pg_port" -U postgres -qtA -d ledger_units_run -c "SELECT COUNT(*) FROM CTBALCON")
    echo "units=$k n=$n seconds=$seconds lines=$((k * n)) entries=$entries" | tee -a "$results"
  done
done
psql_admin -c "DROP DATABASE IF EXISTS ledger_units_run" -c "DROP DATABASE IF EXISTS ledger_units_gen"

echo
echo "== summary (also in $results.summary)"
awk "$awk_median"'
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    k = f["units"]; s[k] = s[k] " " f["seconds"]; lines[k] = f["lines"]; entries[k] = f["entries"]
    if (!(k in seen)) { seen[k] = 1; order[++count] = k } }
  END {
    one = lines[order[1]] / median(s[order[1]])
    for (i = 1; i <= count; ++i) {
      k = order[i]; sec = median(s[k]); rate = lines[k] / sec
      printf "%d units: %8.2f s %8d lines %8d entries %8.0f lines/s  speedup %.2fx\n", k, sec, lines[k], entries[k], rate, rate / one
    }
  }' "$results" | tee "$results.summary"
