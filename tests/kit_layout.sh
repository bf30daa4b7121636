#!/usr/bin/env bash
# Checks an installed tree (a prefix, or the /usr of installed packages):
# every part in its standard place, nothing at the prefix's root that belongs
# below it, one version wherever it is told, and, given the build directory,
# no installed file that names it.
#   kit_layout.sh ROOT LIBDIR [BUILD_DIR]     (LIBDIR: lib/<multiarch>)
set -euo pipefail
root=$1 lib=$2 build=${3:-}

missing=0
for f in bin/ledger share/man/man1/ledger.1.gz $lib/sales-ledger/modules/PGMS/INVPOSTG.so \
  $lib/sales-ledger/modules/PGMS/SQLERRDL.so $lib/sales-ledger/modules/PGMS/CRI/ACMAPGET.so \
  $lib/sales-ledger/modules/PGMS/INS/ACMAPINS.so $lib/sales-ledger/modules/PGMS/DEL/PRODPURG.so \
  $lib/sales-ledger/modules/lib/libpostinghostrun.so \
  include/sales_ledger.h include/sales_ledger_version.h include/sales_ledger_status.h \
  share/sales-ledger/copybooks/SESSION.cpy share/sales-ledger/copybooks/POSTPARM.cpy \
  share/sales-ledger/copybooks/INVPOSTG.cpy share/sales-ledger/copybooks/VERSION.cpy \
  share/sales-ledger/schema/tables.sql share/sales-ledger/VERSION \
  share/sales-ledger/schema/ledger-role-postgresql.sql share/sales-ledger/schema/ledger-role-mariadb.sql \
  share/sales-ledger/examples/c-host/c_host.c share/sales-ledger/examples/cobol-host/cobol_host.cob \
  share/doc/sales-ledger/README.md share/doc/sales-ledger-dev/host-guide.md \
  $lib/pkgconfig/sales-ledger.pc $lib/pkgconfig/sales-ledger-cobol.pc $lib/cmake/SalesLedger/SalesLedgerConfig.cmake \
  $lib/cmake/SalesLedger/SalesLedgerConfigVersion.cmake; do
  if [ ! -e "$root/$f" ]; then
    echo "not installed: $f"
    missing=1
  fi
done
for d in modules copybooks examples schema; do
  if [ -e "$root/$d" ]; then
    echo "installed at the root of the prefix: $d"
    missing=1
  fi
done
# Only the program is in bin/; no test program or test module is installed.
if [ "$(ls "$root/bin")" != "ledger" ] || [ -n "$(find "$root" -path '*PGMS/TEST*')" ]; then
  echo "installed more than the product: $(ls "$root/bin") $(find "$root" -path '*PGMS/TEST*')"
  missing=1
fi
# The build directory is nowhere: the program finds its modules relative to
# itself, and debug information names sources relative to the build.
if [ -n "$build" ] && grep -rlF "$build" "$root"; then
  echo "installed files name the build directory $build (above)"
  missing=1
fi
[ "$missing" -eq 0 ]

version=$(cat "$root/share/sales-ledger/VERSION")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "VERSION: '$version'"; exit 1; }
header=$(printf '#include "sales_ledger.h"\nSALES_LEDGER_VERSION SALES_LEDGER_VERSION_MAJOR SALES_LEDGER_VERSION_MINOR SALES_LEDGER_VERSION_PATCH\n' |
  cc -E -P -I "$root/include" - | tail -n 1)
program=$(env -u MODULE_ROOT "$root/bin/ledger" --version)
copybook=$(grep -o 'VALUE "[^"]*"' "$root/share/sales-ledger/copybooks/VERSION.cpy" | cut -d'"' -f2)
if [ "$header" != "\"$version\" ${version//./ }" ] || [ "$program" != "ledger $version" ] || [ "$copybook" != "$version" ]; then
  echo "the versions differ: VERSION $version, header $header, program $program, copybook $copybook"
  exit 1
fi
