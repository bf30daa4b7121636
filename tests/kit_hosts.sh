#!/usr/bin/env bash
# Builds the example hosts from an installed tree with nothing but the flags
# of pkg-config --cflags --libs, as a host developer does, and runs each.
#   kit_hosts.sh ROOT LIBDIR WORK_DIR     (ROOT: the prefix, or the usr/ of installed packages)
set -euo pipefail
root=$1 lib=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

export PKG_CONFIG_PATH="$root/$lib/pkgconfig"
[ "$(pkg-config --modversion sales-ledger)" = "$(cat "$root/share/sales-ledger/VERSION")" ]
# pkg-config escapes a space in a path with a backslash.
variable() { local v; v=$(pkg-config --variable="$1" sales-ledger); echo "${v//\\ / }"; }
modules=$(variable moduleroot) data=$(variable datadir)
cp -r "$data/examples" "$work"
cd "$work"
# The flags go through the shell, which takes the escaped space.
eval "cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I odbc-session c-host/c_host.c odbc-session/odbc_session.c \
  $(pkg-config --cflags --libs sales-ledger) -o c_host"
hosts=("$PWD/c_host")
if command -v cobc >/dev/null 2>&1; then
  eval "cobc -x -I odbc-session cobol-host/cobol_host.cob odbc-session/odbc_session.c \
    $(pkg-config --cflags --libs sales-ledger-cobol) -o cobol_host"
  hosts+=("$PWD/cobol_host")
fi
for host in "${hosts[@]}"; do
  bash "$here/kit_example.sh" "$modules" "$data/examples/expected-output.txt" "$host" "$data/schema/tables.sql" \
    "$data/examples/sample-period.sql"
done
