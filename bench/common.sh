# What the benchmark scripts share, sourced after they set `root`: the build
# in Release, the test servers, the administrative clients and the results
# file named after the script's kind.
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_WORK_DIR (default
# /tmp/ledger-bench), PG_TEST_PORT (default 54329), MARIADB_TEST_PORT
# (default 33306; the MariaDB test server starts when BENCH_ENGINES names
# mariadb).
build=${BENCH_BUILD_DIR:-$root/build-bench}
work=${BENCH_WORK_DIR:-/tmp/ledger-bench}
pg_port=${PG_TEST_PORT:-54329}
mariadb_port=${MARIADB_TEST_PORT:-33306}
# The connection strings of the benchmark databases, without the database.
pg_connect="Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=$pg_port;UID=postgres;PWD=;"
mariadb_connect="Driver=MariaDB Unicode;Server=127.0.0.1;Port=$mariadb_port;UID=root;PWD=;CHARSET=latin1;OPTION=2;"
unset MODULE_JOURNAL LEDGER_CLOCK SQLERRDL_RESULT

# bench_start KIND: builds, starts the cluster and names $results.
bench_start() {
  mkdir -p "$work" "$root/bench/results"
  results=$root/bench/results/$(date +%Y%m%d-%H%M%S)-$1.txt
  echo "== building (Release) in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/cmake.log"
  cmake --build "$build" -j4 >"$work/build.log" || { tail -30 "$work/build.log"; exit 1; }
  bash "$root/scripts/pg-test-cluster.sh" start >/dev/null
  case " ${BENCH_ENGINES:-} " in
  *" mariadb "*) bash "$root/scripts/mariadb-test-cluster.sh" start >/dev/null ;;
  esac
}

psql_admin() { psql -h 127.0.0.1 -p "$pg_port" -U postgres -q -v ON_ERROR_STOP=1 -d postgres "$@"; }
mariadb_admin() { mariadb --no-defaults --protocol=tcp -h 127.0.0.1 -P "$mariadb_port" -u root "$@"; }

# mariadb_copy FROM TO: database TO made a copy of database FROM (MariaDB has
# no template databases): each table created like its original and filled
# from it.
mariadb_copy() {
  local sql="DROP DATABASE IF EXISTS $2; CREATE DATABASE $2;" table
  for table in $(mariadb_admin -N -e "SHOW TABLES FROM $1"); do
    sql="$sql CREATE TABLE $2.$table LIKE $1.$table; INSERT INTO $2.$table SELECT * FROM $1.$table;"
  done
  mariadb_admin -e "$sql ANALYZE TABLE $2.VNDANFCD, $2.VNDANFLN, $2.CTBALCON" >/dev/null
}

# Seconds since a `date +%s.%N` value.
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }

# An awk function for the summaries: the median of a space-separated list.
# shellcheck disable=SC2034
awk_median='
  function median(list,   v, m, i, j, t) {
    m = split(list, v, " ")
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
'
