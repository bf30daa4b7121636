#!/usr/bin/env bash
# A private MariaDB server for the tests: its own data directory, port and
# socket, listening on loopback only, run as the unprivileged user mysql when
# started by root. No system service is involved.
# Usage: mariadb-test-cluster.sh start|stop
# MARIADB_TEST_PORT (default 33306) and MARIADB_TEST_DIR (default
# /tmp/ledger-mariadb) choose where it lives.
set -euo pipefail
port=${MARIADB_TEST_PORT:-33306}
dir=${MARIADB_TEST_DIR:-/tmp/ledger-mariadb}
server=$(command -v mariadbd || ls /usr/sbin/mariadbd 2>/dev/null || true)
[ -n "$server" ] || { echo "mariadb-test-cluster: no MariaDB server installed" >&2; exit 1; }

user=()
[ "$(id -u)" -ne 0 ] || user=(--user=mysql)

running() {
  [ -f "$dir/server.pid" ] && kill -0 "$(cat "$dir/server.pid")" 2>/dev/null
}

case "${1:-start}" in
start)
  running && exit 0
  mkdir -p "$dir/tmp"
  [ "$(id -u)" -ne 0 ] || chown mysql "$dir" "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    # The test user root connects over TCP without a password, from loopback
    # only; the server accepts nothing else.
    mariadb-install-db --no-defaults "${user[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" --auth-root-authentication-method=normal \
      --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  fi
  # --no-defaults: nothing of the system's configuration applies.
  "$server" --no-defaults "${user[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" --port="$port" --socket="$dir/server.sock" \
    --bind-address=127.0.0.1 --pid-file="$dir/server.pid" --log-error="$dir/server.log" \
    --max-connections=300 --innodb-flush-log-at-trx-commit=0 --innodb-flush-method=nosync --innodb-doublewrite=0 --sync-binlog=0 \
    --innodb-buffer-pool-size=256M --max-recursive-iterations=10000000 --skip-name-resolve >/dev/null 2>&1 &
  for _ in $(seq 1 120); do
    if mariadb-admin --no-defaults --protocol=tcp -h 127.0.0.1 -P "$port" -u root ping >/dev/null 2>&1; then
      echo "MariaDB test server on 127.0.0.1:$port"
      exit 0
    fi
    sleep 0.5
  done
  echo "mariadb-test-cluster: the server did not start; see $dir/server.log" >&2
  tail -n 20 "$dir/server.log" >&2 || true
  exit 1
  ;;
stop)
  if running; then
    pid=$(cat "$dir/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 120); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.5
    done
  fi
  ;;
esac
