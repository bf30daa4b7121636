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

# A host developer's copy of the examples, built as the README says.
cp -r "$share/examples" "$prefix/my-host"
cd "$prefix/my-host"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -I "$prefix/include" -I odbc-session c-host/c_host.c \
  odbc-session/odbc_session.c -lodbc -ldl -o c_host
bash "$here/kit_example.sh" "$prefix/modules" "$PWD/expected-output.txt" "$PWD/c_host" "$share/schema/tables.sql" \
  "$PWD/sample-period.sql"

if command -v cobc >/dev/null 2>&1; then
  cobc -x -I "$prefix/copybooks" -I "$prefix/include" -I odbc-session cobol-host/cobol_host.cob \
    odbc-session/odbc_session.c -lodbc -o cobol_host
  bash "$here/kit_example.sh" "$prefix/modules" "$PWD/expected-output.txt" "$PWD/cobol_host" \
    "$share/schema/tables.sql" "$PWD/sample-period.sql"
fi
