#!/usr/bin/env bash
# What the books' checks cost on a generated period: builds in Release,
# generates N invoice lines once per engine and posts them with `ledger post`
# (whose trail records carry the digest of every invoice posted), then times
# those digests alone (bench_digests: the reads and hashing the post does
# while its run posts)
# and `ledger verify` of the company: median wall time and peak RSS of the
# runs. Each figure is printed with the machine's load average.
#
# Usage: bench/books.sh [N]      (default 89999)
# Environment: BENCH_ENGINES (default "sqlite pg"; "mariadb" as well),
# BENCH_BUILD_DIR (default build-bench), BENCH_WORK_DIR (default
# /tmp/ledger-bench), BENCH_REPEAT (runs of each timing, default 3),
# PG_TEST_PORT (default 54329), MARIADB_TEST_PORT (default 33306).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
repeat=${BENCH_REPEAT:-3}
engines=${BENCH_ENGINES:-"sqlite pg"}
n=${1:-89999}
maria_port=${MARIADB_TEST_PORT:-33306}
post=(post -c 01 -u MATRIZ --from 01012025 --to 31012025 --allow-partial)

bench_start books
case " $engines " in *" mariadb "*) bash "$root/scripts/mariadb-test-cluster.sh" start >/dev/null ;; esac
maria_admin() { mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$maria_port" -u root "$@"; }

# prepare: a freshly generated period of the engine; sets connect and target.
prepare() {
  case $engine in
  sqlite)
    local db=$work/books-$n.sqlite
    rm -f "$db"*
    "$build/bench/bench_generate" --engine sqlite --connect "Driver=SQLite3;Database=$db;" --lines "$n" >/dev/null
    connect="Driver=SQLite3;Database=$db;Timeout=10000;StepAPI=1;"
    target=(--db "$db")
    ;;
  pg)
    psql_admin -c "DROP DATABASE IF EXISTS books_$n" -c "CREATE DATABASE books_$n"
    connect="Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;Database=books_$n;"
    "$build/bench/bench_generate" --engine pg --connect "$connect" --lines "$n" >/dev/null
    psql_admin -d "books_$n" -c "ANALYZE"
    target=(--connect "$connect")
    ;;
  mariadb)
    maria_admin -e "DROP DATABASE IF EXISTS books_$n; CREATE DATABASE books_$n"
    connect="Driver=MariaDB Unicode;Server=127.0.0.1;Port=$maria_port;Database=books_$n;UID=root;PWD=;CHARSET=latin1;OPTION=2;"
    "$build/bench/bench_generate" --engine mariadb --connect "$connect" --lines "$n" >/dev/null
    target=(--connect "$connect")
    ;;
  esac
}

load() { awk '{ print $1 }' /proc/loadavg; }

# timed COMMAND...: runs it, output to $work/books.out; prints "seconds peak-KB".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/books.time" "$@" >"$work/books.out" 2>"$work/books.err" ||
    { tail -5 "$work/books.err" >&2; return 1; }
  cat "$work/books.time"
}

for engine in $engines; do
  echo "== $engine, $n lines: generating and posting"
  prepare
  read -r post_s post_kb < <(timed "$build/ledger" "${target[@]}" --json "${post[@]}")
  post_load=$(load)
  entries=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["entriesWritten"])' "$work/books.out")
  digest_times='' verify_times='' verify_sizes='' loads=''
  for _ in $(seq 1 "$repeat"); do
    digest_times+=" $("$build/bench/bench_digests" --engine "$engine" --connect "$connect" |
      sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')"
    # verify exits 1: the generator's invoices of the previous period are
    # posted without a trail record, and nothing else may be found.
    /usr/bin/time -f "%e %M" -o "$work/books.time" "$build/ledger" "${target[@]}" --json verify -c 01 \
      >"$work/books.out" 2>"$work/books.err" || true
    read -r s kb < <(tail -1 "$work/books.time") # after "Command exited with non-zero status 1"
    python3 -c 'import json,sys; a=json.load(open(sys.argv[1]))
sys.exit(0 if all(f["finding"] == "posted invoice that no trail record covers" for f in a["findings"]) else 1)' \
      "$work/books.out" || { echo "verify found more than the generated previous period" >&2; exit 1; }
    verify_times+=" $s" verify_sizes+=" $kb" loads+=" $(load)"
  done
  awk -v engine="$engine" -v n="$n" -v entries="$entries" -v post="$post_s" -v postkb="$post_kb" \
    -v postload="$post_load" -v d="$digest_times" -v v="$verify_times" -v m="$verify_sizes" -v l="$loads" \
    "$awk_median"'
    BEGIN {
      dm = median(d); vm = median(v)
      printf "%s lines=%d entries=%d post_s=%.2f post_mb=%.1f post_load=%s digests_s=%.2f digests_share=%.1f%% verify_s=%.2f verify_mb=%.1f loads=%s\n",
        engine, n, entries, post, postkb / 1024, postload, dm, 100 * dm / post, vm, median(m) / 1024, l
    }' | tee -a "$results"
  if [ "$engine" = pg ]; then psql_admin -c "DROP DATABASE books_$n"; fi
  if [ "$engine" = mariadb ]; then maria_admin -e "DROP DATABASE books_$n"; fi
done
echo "results: $results"
