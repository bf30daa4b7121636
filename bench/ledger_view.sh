#!/usr/bin/env bash
# What the ledger views cost on a posted benchmark period: builds in Release,
# generates N invoice lines (bench_generate) and posts them (bench_posting)
# once per engine, then runs `balance` and `entries` as a user does, output to
# a file: wall time and peak RSS (median of the runs), and for the listings of
# the whole period the time to their first byte of output.
#
# Usage: bench/ledger_view.sh [N]      (default 89999)
# Environment: BENCH_ENGINES (default "sqlite pg"), BENCH_BUILD_DIR (default
# build-bench), BENCH_WORK_DIR (default /tmp/ledger-bench), BENCH_REPEAT
# (runs per command, default 3), BENCH_ONLY (an extended regular expression:
# only the commands whose label matches it), PG_TEST_PORT (default 54329),
# BENCH_PG_DATABASE (default ledger_view_N). The posted period is kept
# (view-N.sqlite, the PostgreSQL database) for the next run; drop the
# database when done with it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
repeat=${BENCH_REPEAT:-3}
engines=${BENCH_ENGINES:-"sqlite pg"}
n=${1:-89999}
pg_connect="Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;"
pg_database=${BENCH_PG_DATABASE:-ledger_view_$n}

bench_start view

# sql QUERY: one value from the benchmark database of the engine.
sql() {
  if [ "$engine" = sqlite ]; then sqlite3 "$db" "$1"; else psql_admin -At -d "$pg_database" -c "$1"; fi
}

prepare() {
  if [ "$engine" = sqlite ]; then
    db=$work/view-$n.sqlite
    target=(--db "$db")
    [ -f "$db" ] && return
    echo "== generating and posting $n lines into $db"
    rm -f "$db".tmp*
    "$build/bench/bench_generate" --engine sqlite --connect "Driver=SQLite3;Database=$db.tmp;Timeout=10000;" --lines "$n"
    "$build/bench/bench_posting" --engine sqlite --connect "Driver=SQLite3;Database=$db.tmp;Timeout=10000;StepAPI=1;" |
      grep '^RESULT'
    mv "$db.tmp" "$db"
  else
    target=(--connect "${pg_connect}Database=$pg_database;")
    [ "$(psql_admin -At -c "SELECT COUNT(*) FROM pg_database WHERE datname = '$pg_database'")" = 1 ] && return
    echo "== generating and posting $n lines into database $pg_database"
    local tmp=${pg_database}_tmp
    psql_admin -c "DROP DATABASE IF EXISTS $tmp" -c "CREATE DATABASE $tmp"
    "$build/bench/bench_generate" --engine pg --connect "${pg_connect}Database=$tmp;" --lines "$n"
    "$build/bench/bench_posting" --engine pg --connect "${pg_connect}Database=$tmp;Protocol=7.4-1;" |
      grep '^RESULT'
    psql_admin -c "ALTER DATABASE $tmp RENAME TO $pg_database"
  fi
}

# measure LABEL FIRST ARGS...: the median wall time and peak RSS of the
# command; with FIRST=1 also the median time to its first byte of output.
measure() {
  local label=$1 first=$2 times='' sizes='' firsts='' t m start
  shift 2
  [[ -z ${BENCH_ONLY:-} || $label =~ $BENCH_ONLY ]] || return 0
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/ledger" "${target[@]}" "$@" >"$work/view.out" \
      2>"$work/view.err" || { cat "$work/view.err"; exit 1; }
    read -r t m <"$work/time.txt"
    times="$times $t"
    sizes="$sizes $m"
    if [ "$first" = 1 ]; then
      start=$(date +%s.%N)
      { "$build/ledger" "${target[@]}" "$@" 2>/dev/null |
        { head -c 1 >/dev/null; seconds_since "$start" >"$work/first.txt"; }; } || true
      firsts="$firsts $(cat "$work/first.txt")"
    fi
  done
  awk -v engine="$engine" -v label="$label" -v times="$times" -v sizes="$sizes" -v firsts="$firsts" -v lines="$(wc -l <"$work/view.out")" \
    "$awk_median"'BEGIN {
      line = sprintf("%-8s %-36s %7.2f s  %6.1f MB", engine, label, median(times), median(sizes) / 1024)
      if (firsts != "") line = line sprintf("  first byte %.2f s", median(firsts))
      print line sprintf("  (%d lines of output)", lines)
    }' | tee -a "$results"
}

for engine in $engines; do
  prepare
  invoice=$(sql "SELECT NUM_NOTA FROM CTBALCON ORDER BY LANCAMENTO LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM CTBALCON)")
  account=$(sql "SELECT TRIM(CONTA_CONTABIL) FROM CTBALCON WHERE DEB_CRED = 'C' ORDER BY LANCAMENTO LIMIT 1")
  day=$(sql "SELECT SUBSTR(DATA_EMISSAO, 7, 2) || SUBSTR(DATA_EMISSAO, 5, 2) || SUBSTR(DATA_EMISSAO, 1, 4) FROM CTBALCON WHERE NUM_NOTA = '$invoice' LIMIT 1")
  echo "== $engine: $(sql "SELECT COUNT(*) FROM CTBALCON") entries; invoice $invoice, account $account, day $day" |
    tee -a "$results"
  measure "balance (every entry)" 0 balance -c 01 -u MATRIZ
  measure "balance --from/--to (3 days)" 0 balance -c 01 -u MATRIZ --from 10012025 --to 12012025
  measure "entries --invoice" 0 entries -c 01 -u MATRIZ --invoice "$invoice"
  measure "entries --account, one day" 0 entries -c 01 -u MATRIZ --account "$account" --from "$day" --to "$day"
  measure "entries, one day" 0 entries -c 01 -u MATRIZ --from "$day" --to "$day"
  measure "entries (every entry)" 1 entries -c 01 -u MATRIZ
  measure "entries --json (every entry)" 1 --json entries -c 01 -u MATRIZ
  measure "entries --csv (every entry)" 1 --csv entries -c 01 -u MATRIZ
  measure "entries --xlsx (every entry)" 0 entries -c 01 -u MATRIZ --xlsx "$work/view.xlsx"
  measure "account-ledger --account (every entry)" 0 account-ledger -c 01 -u MATRIZ --account "$account"
  measure "account-ledger --account, one day" 0 account-ledger -c 01 -u MATRIZ --account "$account" --from "$day" --to "$day"
  measure "account-ledger (every entry)" 1 account-ledger -c 01 -u MATRIZ
  measure "account-ledger --xlsx (every entry)" 0 account-ledger -c 01 -u MATRIZ --xlsx "$work/view.xlsx"
  measure "account-ledger --all-units --xlsx" 0 account-ledger -c 01 --all-units --xlsx "$work/view.xlsx"
done
echo "== results appended to $results"
