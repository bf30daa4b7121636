#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the layout a host
# developer relies on, and builds and runs the example hosts from the
# installed kit alone, with the commands of the README.
#   kit_install.sh BUILD_DIR PROJECT_NAME
set -euo pipefail
build=$1 project=$2
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

share=$prefix/share/$project
missing=0
for f in bin/ledger modules/PGMS/INVPOSTG.so modules/PGMS/SQLERRDL.so modules/PGMS/CRI/ACMAPGET.so \
  modules/PGMS/INS/ACMAPINS.so modules/PGMS/DEL/PRODPURG.so include/sales_ledger.h copybooks/SESSION.cpy \
  copybooks/POSTPARM.cpy copybooks/INVPOSTG.cpy "share/$project/schema/tables.sql" \
  "share/$project/examples/c-host/c_host.c" "share/$project/examples/cobol-host/cobol_host.cob"; do
  if [ ! -e "$prefix/$f" ]; then
    echo "not installed: $f"
    missing=1
  fi
done
[ "$missing" -eq 0 ]

ex=$share/examples
mkdir "$prefix/hosts"
cd "$prefix/hosts"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$prefix/include" -I "$ex/odbc-session" \
  "$ex/c-host/c_host.c" "$ex/odbc-session/odbc_session.c" -lodbc -ldl -o c_host
bash "$here/kit_example.sh" "$prefix/modules" "$ex/expected-output.txt" "$PWD/c_host" \
  "$share/schema/tables.sql" "$ex/sample-period.sql"

if command -v cobc >/dev/null 2>&1; then
  cobc -x -I "$prefix/copybooks" -I "$prefix/include" -I "$ex/odbc-session" \
    "$ex/cobol-host/cobol_host.cob" "$ex/odbc-session/odbc_session.c" -lodbc -o cobol_host
  bash "$here/kit_example.sh" "$prefix/modules" "$ex/expected-output.txt" "$PWD/cobol_host" \
    "$share/schema/tables.sql" "$ex/sample-period.sql"
fi
