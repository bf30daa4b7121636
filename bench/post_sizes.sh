#!/usr/bin/env bash
# A whole `ledger post` against the floor at several period sizes: builds in
# Release, generates each period once per engine, then on fresh copies of it
# runs the floor (bench_floor), the `ledger post` of the period, and the same
# command with the unit locked (the posting's check refuses it at once, so its
# time is that of the program's own checks before the runs: the plan and the
# account pre-check). It prints seconds, lines/s, peak RSS, the ratio to the
# floor and the share of the checks.
#
# Usage: bench/post_sizes.sh [N ...]   (default: 1000 10000 89999 400000)
# Environment: BENCH_ENGINES (default "sqlite pg"), BENCH_BUILD_DIR (default
# build-bench), BENCH_WORK_DIR (default /tmp/ledger-bench), PG_TEST_PORT
# (default 54329).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
engines=${BENCH_ENGINES:-"sqlite pg"}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 89999 400000)
pg_connect="Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;"
post=(post -c 01 -u MATRIZ --from 01012025 --to 31012025 --allow-partial)

bench_start post

# fresh NAME: a copy of the generated period; sets connect and target.
fresh() {
  if [ "$engine" = sqlite ]; then
    cp "$work/post-$n.sqlite" "$work/$1.sqlite"
    rm -f "$work/$1.sqlite-wal" "$work/$1.sqlite-shm"
    connect="Driver=SQLite3;Database=$work/$1.sqlite;Timeout=10000;StepAPI=1;"
    target=(--db "$work/$1.sqlite")
  else
    psql_admin -c "DROP DATABASE IF EXISTS post_$1" -c "CREATE DATABASE post_$1 TEMPLATE post_$n"
    connect="${pg_connect}Database=post_$1;"
    target=(--connect "$connect")
  fi
}

generate() {
  if [ "$engine" = sqlite ]; then
    rm -f "$work/post-$n.sqlite"*
    "$build/bench/bench_generate" --engine sqlite --connect "Driver=SQLite3;Database=$work/post-$n.sqlite;" --lines "$n"
    sqlite3 "$work/post-$n.sqlite" "PRAGMA journal_mode = WAL" >/dev/null
  else
    psql_admin -c "DROP DATABASE IF EXISTS post_$n" -c "CREATE DATABASE post_$n"
    "$build/bench/bench_generate" --engine pg --connect "${pg_connect}Database=post_$n;" --lines "$n"
    psql_admin -d "post_$n" -c "ANALYZE"
  fi
}

# timed FILE COMMAND...: runs it; FILE gets "seconds peak-KB".
timed() {
  local file=$1
  shift
  /usr/bin/time -f "%e %M" -o "$file" "$@" >"$work/post.out" 2>"$work/post.err" || true
}

for n in "${sizes[@]}"; do
  for engine in $engines; do
    echo "== $engine, $n lines: generating"
    generate >/dev/null
    fresh floor
    floor=$("$build/bench/bench_floor" --engine "$engine" --connect "$connect" 2>"$work/floor.err" | grep '^RESULT') ||
      { tail -20 "$work/floor.err"; exit 1; }
    floor_s=$(tr ' ' '\n' <<<"$floor" | sed -n 's/^seconds=//p')
    [ "$engine" = pg ] && psql_admin -c "DROP DATABASE post_floor"

    fresh ledger
    timed "$work/post.time" "$build/ledger" "${target[@]}" --json "${post[@]}"
    read -r post_s post_kb <"$work/post.time"
    posted=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("linesPosted", -1))' "$work/post.out")
    runs=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("ranges", [])))' "$work/post.out")
    [ "$engine" = pg ] && psql_admin -c "DROP DATABASE post_ledger"

    fresh locked
    if [ "$engine" = sqlite ]; then
      sqlite3 "$work/locked.sqlite" "INSERT INTO CTBABLOQ VALUES ('01', 'MATRIZ  ', 'bench')"
    else
      psql_admin -d post_locked -c "INSERT INTO CTBABLOQ VALUES ('01', 'MATRIZ  ', 'bench')"
    fi
    timed "$work/locked.time" "$build/ledger" "${target[@]}" --json "${post[@]}"
    read -r checks_s _ <"$work/locked.time"
    [ "$engine" = pg ] && psql_admin -c "DROP DATABASE post_locked"
    [ "$engine" = pg ] && psql_admin -c "DROP DATABASE post_$n"

    awk -v e="$engine" -v n="$n" -v p="$posted" -v r="$runs" -v f="$floor_s" -v s="$post_s" -v kb="$post_kb" \
      -v c="$checks_s" 'BEGIN {
        printf "%-7s N=%-7d posted=%-7d runs=%d  floor %8.2f s  post %8.2f s  %7.0f lines/s  peak %6.1f MB  ratio %.2f  checks %.2f s (%.1f %%)\n",
          e, n, p, r, f, s, p / s, kb / 1024, s / f, c, 100 * c / s
      }' | tee -a "$results"
  done
done
echo "== results appended to $results"
