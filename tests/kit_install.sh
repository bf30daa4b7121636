#!/usr/bin/env bash
# Installs the build into a temporary prefix whose path has a space, checks
# its layout and versions, runs the installed ledger program, and builds and
# runs the example hosts from the installed kit alone: through pkg-config and
# through find_package(SalesLedger).
#   kit_install.sh SOURCE_DIR BUILD_DIR LIBDIR [BUILD_DIR_TO_FIND]
set -euo pipefail
source=$1 build=$2 lib=$3 find=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/kit prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
bash "$here/kit_layout.sh" "$prefix" "$lib" "$find"

# The installed program takes the modules installed with it.
mkdir "$scratch/run"
(cd "$scratch/run" && env -u MODULE_ROOT "$prefix/bin/ledger" -q demo &&
  env -u MODULE_ROOT "$prefix/bin/ledger" -q post -c 01 -u MATRIZ --to 31032024 --allow-partial)

bash "$here/kit_hosts.sh" "$prefix" "$lib" "$scratch/pc-host"

# find_package, in a CMake build of its own.
cmake -S "$source/tests/kit_consumer" -B "$scratch/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-host" >/dev/null
{ read -r version && read -r modules; } <"$scratch/cmake-host/found.txt"
[ "$version" = "$(cat "$prefix/share/sales-ledger/VERSION")" ]
[ "$(cd "$modules" && pwd -P)" = "$(cd "$prefix/$lib/sales-ledger/modules" && pwd -P)" ]
data=$prefix/share/sales-ledger
hosts=("$scratch/cmake-host/c_host")
[ -x "$scratch/cmake-host/cobol_host" ] && hosts+=("$scratch/cmake-host/cobol_host")
for host in "${hosts[@]}"; do
  bash "$here/kit_example.sh" "$modules" "$data/examples/expected-output.txt" "$host" "$data/schema/tables.sql" \
    "$data/examples/sample-period.sql"
done
