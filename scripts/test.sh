#!/usr/bin/env bash
# Sets up a machine, starts the PostgreSQL and MariaDB test servers, builds
# everything and runs the tests on every driver.
#   scripts/test.sh             normal build in build/
#   SANITIZE=1 scripts/test.sh  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/pg-test-cluster.sh start
export PG_TEST_CONNECT=${PG_TEST_CONNECT:-"Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=${PG_TEST_PORT:-54329};Database=postgres;UID=postgres;PWD=;"}
bash scripts/mariadb-test-cluster.sh start
export MARIADB_TEST_CONNECT=${MARIADB_TEST_CONNECT:-"Driver=MariaDB Unicode;Server=127.0.0.1;Port=${MARIADB_TEST_PORT:-33306};Database=mysql;UID=root;PWD=;CHARSET=latin1;OPTION=2;"}

if [ "${SANITIZE:-0}" = "1" ]; then
  dir=build-sanitize
  flags=(-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  # intercept_tls_get_addr=0: the leak check at exit otherwise trips over the
  # dynamic TLS blocks that the PostgreSQL client library leaves behind.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
  dir=build
  flags=()
fi

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" "${flags[@]}"
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
