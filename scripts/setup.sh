#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(build-essential cmake pkg-config help2man lintian fakeroot unixodbc unixodbc-dev odbcinst libsqliteodbc odbc-postgresql
  postgresql libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libxlsxwriter-dev libssl-dev sqlite3 clang-format gnucobol3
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

# The drivers register themselves in /etc/odbcinst.ini; make sure both are there.
if ! odbcinst -q -d -n "SQLite3" >/dev/null 2>&1 || ! odbcinst -q -d -n "PostgreSQL ANSI" >/dev/null 2>&1; then
  echo "setup: the SQLite3 or PostgreSQL ANSI ODBC driver is not registered in odbcinst.ini" >&2
  exit 1
fi
