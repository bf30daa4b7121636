#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config help2man lintian fakeroot unixodbc unixodbc-dev odbcinst libsqliteodbc libsqlite3-dev odbc-postgresql
  postgresql mariadb-server odbc-mariadb libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libxlsxwriter-dev libssl-dev sqlite3 clang-format gnucobol3
  python3-openpyxl time dpkg-dev file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The drivers register themselves in /etc/odbcinst.ini; make sure all are there.
for driver in "SQLite3" "PostgreSQL ANSI" "MariaDB Unicode"; do
  if ! odbcinst -q -d -n "$driver" >/dev/null 2>&1; then
    echo "setup: the $driver ODBC driver is not registered in odbcinst.ini" >&2
    exit 1
  fi
done
