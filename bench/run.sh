#!/usr/bin/env bash
# The posting benchmark: builds in Release, fills one period of N invoice
# lines on each engine, runs the floor program and the posting run on a fresh
# copy of the same data, and prints lines/s, entries/s, peak RSS, the ratio
# posting/floor and whether both left the same ledger.
#
# Usage: bench/run.sh [N ...]          (default: 89999; e.g. 20000 45000 89999)
# Environment:
#   BENCH_ENGINES       engines to run, default "sqlite pg"
#   BENCH_PG_VARIANTS   psqlODBC settings to run, default "default 7.4-1":
#                       "default" is the driver's own protocol settings (what a
#                       host configures unless told otherwise); "7.4-1" adds
#                       Protocol=7.4-1 (no statement-level rollback)
#   BENCH_SQLITE_VARIANTS  sqliteodbc settings to run, default "wal stepapi":
#                       "wal" is the driver's defaults on a WAL database;
#                       "stepapi" adds StepAPI=1 (rows are stepped from the
#                       database instead of the whole result being held first)
#   BENCH_REPEAT        rounds per pair, default 3: floor and posting run in
#                       turns, and the median time of each is compared (a
#                       single pair is at the mercy of the disk's commit times)
#   BENCH_BUILD_DIR     build directory, default build-bench
#   BENCH_WORK_DIR      where the SQLite files go, default /tmp/ledger-bench
#   PG_BENCH_CONNECT    connection string prefix of the PostgreSQL server,
#                       default the test cluster on 127.0.0.1:$PG_TEST_PORT
#                       (54329 unless set)
#   MARIADB_TEST_PORT   the MariaDB test server's port (engine "mariadb"),
#                       default 33306; each run gets a copy of the generated
#                       database
# Every figure is also appended to bench/results/<date>.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# The administrative clients and the MariaDB copy; this script's own settings
# follow.
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
build=${BENCH_BUILD_DIR:-$root/build-bench}
work=${BENCH_WORK_DIR:-/tmp/ledger-bench}
engines=${BENCH_ENGINES:-"sqlite pg"}
pg_variants=${BENCH_PG_VARIANTS:-"default 7.4-1"}
sqlite_variants=${BENCH_SQLITE_VARIANTS:-"wal stepapi"}
pg_connect=${PG_BENCH_CONNECT:-$pg_connect}
repeat=${BENCH_REPEAT:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(89999)

mkdir -p "$work" "$root/bench/results"
results=$root/bench/results/$(date +%Y%m%d-%H%M%S).txt

# A host run writes no call journal and uses the real clock.
unset MODULE_JOURNAL LEDGER_CLOCK SQLERRDL_RESULT

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/cmake.log"
cmake --build "$build" --target bench_generate bench_floor bench_posting >"$work/build.log" ||
  { tail -30 "$work/build.log"; exit 1; }
bin=$build/bench


# run PROGRAM ENGINE VARIANT N CONNECT: one run, its RESULT line kept in $results.
run() {
  local program=$1 engine=$2 variant=$3 n=$4 connect=$5 line
  line=$("$bin/bench_$program" --engine "$engine" --connect "$connect" 2>"$work/$program.err" | grep '^RESULT') ||
    { echo "bench_$program failed on $engine ($variant, N=$n):"; tail -20 "$work/$program.err"; exit 1; }
  echo "$line variant=$variant n=$n" >>"$results"
  echo "$line variant=$variant n=$n"
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# median PROGRAM ENGINE VARIANT N KEY: the median of KEY over that pair's runs.
median() {
  grep "program=$1 engine=$2 " "$results" | grep "variant=$3 n=$4\$" | tr ' ' '\n' | sed -n "s/^$5=//p" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare ENGINE VARIANT N: the median figures of the floor and posting runs,
# and whether every run left the same ledger.
compare() {
  local floor posting
  floor=$(grep "program=floor engine=$1 " "$results" | grep "variant=$2 n=$3\$" | tail -1)
  posting=$(grep "program=posting engine=$1 " "$results" | grep "variant=$2 n=$3\$" | tail -1)
  local same=same
  for key in entries lines debit_cents credit_cents posted_invoices period digest; do
    [ "$(grep "engine=$1 " "$results" | grep "variant=$2 n=$3\$" | tr ' ' '\n' | sed -n "s/^$key=//p" | sort -u |
      wc -l)" = 1 ] || same="DIFFERENT ($key)"
  done
  awk -v e="$1" -v v="$2" -v n="$3" -v r="$repeat" -v fs="$(median floor "$1" "$2" "$3" seconds)" \
    -v ps="$(median posting "$1" "$2" "$3" seconds)" \
    -v fr="$(median floor "$1" "$2" "$3" peak_rss_kb)" -v pr="$(median posting "$1" "$2" "$3" peak_rss_kb)" \
    -v l="$(field "$posting" lines)" -v en="$(field "$posting" entries)" -v same="$same" \
    -v d="$(field "$posting" debit_cents)" -v c="$(field "$posting" credit_cents)" 'BEGIN {
      printf "%-6s %-8s %6d x%d | floor %8.2f s %7.0f lines/s %8.0f entries/s %6.1f MB | posting %8.2f s %7.0f lines/s %8.0f entries/s %6.1f MB | ratio %.3f | RSS +%.1f MB | ledger %s: %d rows, debit %.2f, credit %.2f\n",
        e, v, n, r, fs, l / fs, en / fs, fr / 1024, ps, l / ps, en / ps, pr / 1024, ps / fs, (pr - fr) / 1024, same, en, d / 100, c / 100
    }' | tee -a "$results.summary"
}

for n in "${sizes[@]}"; do
  for engine in $engines; do
    if [ "$engine" = sqlite ]; then
      gen=$work/gen-$n.sqlite
      rm -f "$gen" "$gen-wal" "$gen-shm"
      echo "== sqlite: generating $n lines"
      "$bin/bench_generate" --engine sqlite --connect "Driver=SQLite3;Database=$gen;Timeout=10000;" --lines "$n"
      for variant in $sqlite_variants; do
        extra=""
        [ "$variant" = stepapi ] && extra="StepAPI=1;"
        for _ in $(seq "$repeat"); do
          for program in floor posting; do
            db=$work/run.sqlite
            rm -f "$db" "$db-wal" "$db-shm"
            cp "$gen" "$db"
            run "$program" sqlite "$variant" "$n" "Driver=SQLite3;Database=$db;Timeout=10000;$extra"
          done
        done
        compare sqlite "$variant" "$n"
      done
    elif [ "$engine" = mariadb ]; then
      bash "$root/scripts/mariadb-test-cluster.sh" start >/dev/null
      echo "== mariadb: generating $n lines"
      mariadb_admin -e "DROP DATABASE IF EXISTS ledger_bench_gen; CREATE DATABASE ledger_bench_gen"
      "$bin/bench_generate" --engine mariadb --connect "${mariadb_connect}Database=ledger_bench_gen;" --lines "$n"
      for _ in $(seq "$repeat"); do
        for program in floor posting; do
          mariadb_copy ledger_bench_gen ledger_bench_run
          run "$program" mariadb default "$n" "${mariadb_connect}Database=ledger_bench_run;"
        done
      done
      compare mariadb default "$n"
      mariadb_admin -e "DROP DATABASE IF EXISTS ledger_bench_run; DROP DATABASE IF EXISTS ledger_bench_gen"
    else
      bash "$root/scripts/pg-test-cluster.sh" start >/dev/null
      echo "== pg: generating $n lines"
      psql_admin -c "DROP DATABASE IF EXISTS ledger_bench_gen" -c "CREATE DATABASE ledger_bench_gen"
      "$bin/bench_generate" --engine pg --connect "${pg_connect}Database=ledger_bench_gen;" --lines "$n"
      for variant in $pg_variants; do
        extra=""
        [ "$variant" = default ] || extra="Protocol=$variant;"
        for _ in $(seq "$repeat"); do
          for program in floor posting; do
            psql_admin -c "DROP DATABASE IF EXISTS ledger_bench_run" \
              -c "CREATE DATABASE ledger_bench_run TEMPLATE ledger_bench_gen"
            run "$program" pg "$variant" "$n" "${pg_connect}Database=ledger_bench_run;$extra"
          done
        done
        compare pg "$variant" "$n"
      done
      psql_admin -c "DROP DATABASE IF EXISTS ledger_bench_run" -c "DROP DATABASE IF EXISTS ledger_bench_gen"
    fi
  done
done

echo
echo "== summary (also in $results.summary)"
cat "$results.summary"
