#!/usr/bin/env bash
# The posting at a distance: runs the floor, the posting run and a whole
# `ledger post` on PostgreSQL through bench_proxy, which counts the round
# trips at the wire and adds a delay to each, and prints seconds, round trips
# per line and the ratio to the floor for every added delay.
#
# Usage: bench/latency.sh [N]          (default N = 5000 selected lines)
# Environment:
#   BENCH_DELAYS        added round-trip delays in ms, default "0 1"
#   BENCH_PG_VARIANTS   psqlODBC settings, default "default 7.4-1" (see run.sh)
#   BENCH_BASELINE      a git revision whose posting run is measured side by
#                       side with this one (built from `git archive` into
#                       $BENCH_WORK_DIR/baseline), e.g. the commit before the
#                       entries were written per invoice; unset: none
#   BENCH_REPEAT        rounds, default 1 (the median seconds are printed)
#   BENCH_PROXY_PORT    first local port for the proxies, default 54401
#   BENCH_BUILD_DIR, BENCH_WORK_DIR, PG_BENCH_CONNECT as in run.sh
# The proxies listen and connect on 127.0.0.1 only. Figures also go to
# bench/results/<date>-latency.txt.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
delays=${BENCH_DELAYS:-"0 1"}
pg_variants=${BENCH_PG_VARIANTS:-"default 7.4-1"}
repeat=${BENCH_REPEAT:-1}
proxy_port=${BENCH_PROXY_PORT:-54401}
n=${1:-5000}

# shellcheck source=common.sh
source "$root/bench/common.sh"
bench_start latency
bin=$build/bench

baseline_bin=""
if [ -n "${BENCH_BASELINE:-}" ]; then
  echo "== building the baseline $BENCH_BASELINE"
  rm -rf "$work/baseline" && mkdir -p "$work/baseline"
  git -C "$root" archive "$BENCH_BASELINE" | tar -x -C "$work/baseline"
  cmake -S "$work/baseline" -B "$work/baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$work/baseline-cmake.log"
  cmake --build "$work/baseline/build" -j4 >"$work/baseline-build.log" || { tail -30 "$work/baseline-build.log"; exit 1; }
  baseline_bin=$work/baseline/build
fi

psql_admin -c "DROP DATABASE IF EXISTS ledger_lat_gen" -c "CREATE DATABASE ledger_lat_gen"
"$bin/bench_generate" --engine pg \
  --connect "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;Database=ledger_lat_gen;" \
  --lines "$n"
# Statistics for the planner, which every copy of the database inherits.
psql -h 127.0.0.1 -p "$pg_port" -U postgres -q -d ledger_lat_gen -c "ANALYZE"

# One proxy per delay, each on its own port, stopped on exit.
proxies=()
stop_proxies() { for pid in "${proxies[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_proxies EXIT
port=$proxy_port
declare -A port_of
for d in $delays; do
  "$bin/bench_proxy" --listen "$port" --upstream "$pg_port" --delay-ms "$d" --count-file "$work/proxy-$d.count" \
    >"$work/proxy-$d.log" 2>&1 &
  proxies+=($!)
  port_of[$d]=$port
  port=$((port + 1))
done
for d in $delays; do
  for _ in $(seq 50); do [ -s "$work/proxy-$d.count" ] && break; sleep 0.1; done
done
trips() { sed -n 's/.*round_trips=\([0-9]*\).*/\1/p' "$work/proxy-$1.count"; }

# measure NAME DELAY VARIANT COMMAND...: one run on a fresh copy of the period
# through the proxy of that delay; the command's {CONNECT} is replaced.
measure() {
  local name=$1 d=$2 variant=$3 before after started seconds connect
  shift 3
  psql_admin -c "DROP DATABASE IF EXISTS ledger_lat_run" -c "CREATE DATABASE ledger_lat_run TEMPLATE ledger_lat_gen"
  connect="Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=${port_of[$d]};UID=postgres;PWD=;Database=ledger_lat_run;"
  [ "$variant" = default ] || connect="${connect}Protocol=$variant;"
  before=$(trips "$d")
  started=$(date +%s.%N)
  "${@//\{CONNECT\}/$connect}" >"$work/$name.out" 2>"$work/$name.err" ||
    { echo "$name failed (delay $d ms, $variant):"; tail -20 "$work/$name.err"; exit 1; }
  seconds=$(seconds_since "$started")
  sleep 0.2 # the proxy writes its count when the connection has closed
  after=$(trips "$d")
  local line="program=$name delay_ms=$d variant=$variant n=$n seconds=$seconds round_trips=$((after - before))"
  echo "$line" | tee -a "$results"
}

for variant in $pg_variants; do
  for d in $delays; do
    for _ in $(seq "$repeat"); do
      measure floor "$d" "$variant" "$bin/bench_floor" --engine pg --connect "{CONNECT}"
      [ -z "$baseline_bin" ] ||
        measure baseline-ledger "$d" "$variant" "$baseline_bin/ledger" --connect "{CONNECT}" -q post -c 01 -u MATRIZ \
          --from 01012025 --to 31012025
      measure posting "$d" "$variant" "$bin/bench_posting" --engine pg --connect "{CONNECT}"
      measure ledger "$d" "$variant" "$build/ledger" --connect "{CONNECT}" -q post -c 01 -u MATRIZ --from 01012025 \
        --to 31012025 --allow-partial
    done
  done
done
psql_admin -c "DROP DATABASE IF EXISTS ledger_lat_run" -c "DROP DATABASE IF EXISTS ledger_lat_gen"

# The median seconds of each program, delay and variant, with round trips per
# line and the ratio to the floor; the baseline's speedup where it ran.
echo
echo "== summary (also in $results.summary)"
awk -v n="$n" "$awk_median"'
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    key = f["variant"] " " f["delay_ms"] " " f["program"]; s[key] = s[key] " " f["seconds"]; rt[key] = f["round_trips"]
    if (!(key in seen)) { seen[key] = 1; order[++count] = key } }
  END {
    for (i = 1; i <= count; ++i) {
      split(order[i], k, " "); floor = k[1] " " k[2] " floor"; base = k[1] " " k[2] " baseline-ledger"
      sec = median(s[order[i]])
      printf "%-7s %2s ms %-16s %8.2f s %8.0f lines/s %7d round trips %6.2f per line | ratio to floor %5.2f", k[1], k[2], k[3], sec, n / sec, rt[order[i]], rt[order[i]] / n, sec / median(s[floor])
      if (k[3] == "ledger" && (base in s)) printf " | %.1fx faster than the baseline", median(s[base]) / sec
      printf "\n"
    }
  }' "$results" | tee "$results.summary"
