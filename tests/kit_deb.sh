#!/usr/bin/env bash
# Builds the Debian packages of the build (cpack -G DEB, one per component),
# checks their names, versions and dependencies, installs them all with dpkg
# into a scratch root, runs the ledger program and builds and runs the example
# hosts from there with pkg-config alone, purges them and checks nothing is
# left. For a release build (hardened, its paths mapped away) also lintian on
# every package (no error, no warning) and no installed file naming the build.
#   kit_deb.sh BUILD_DIR LIBDIR [release]
set -euo pipefail
build=$1 lib=$2 release=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
version=$(cat "$build/VERSION")-1

fail() { echo "$*"; exit 1; }
field() { dpkg-deb -f "$scratch/package/$1_${version}_$(dpkg --print-architecture).deb" "$2"; }
for p in sales-ledger-modules sales-ledger-standins sales-ledger-dev sales-ledger; do
  [ "$(field $p Version)" = "$version" ] || fail "$p: version $(field $p Version), not $version"
  [ "$(field $p Source)" = sales-ledger ] || fail "$p: source $(field $p Source)"
done
[ "$(ls "$scratch"/package/*.deb | wc -l)" -eq 4 ] || fail "other packages than the four: $(ls "$scratch/package")"
[[ "$(field sales-ledger-modules Depends)" == *libodbc* ]] || fail "modules: no dependency on the ODBC driver manager"
[[ "$(field sales-ledger-dev Depends)" == *"sales-ledger-modules (= $version)"*unixodbc-dev* ]] ||
  fail "dev depends: $(field sales-ledger-dev Depends)"
[[ "$(field sales-ledger Depends)" == *"sales-ledger-standins (= $version)"* ]] ||
  fail "program depends: $(field sales-ledger Depends)"
# A host application installs the modules without the stand-ins and the program.
if dpkg-deb -c "$scratch/package/sales-ledger-modules_${version}_"*.deb | grep -E 'SQLERRDL|ENTRYINS|bin/ledger'; then
  fail "the modules' package holds the host's modules or the program (above)"
fi

if [ "$release" = release ]; then
  # As the package checks of Debian run it; info and pedantic tags are shown
  # but only errors and warnings fail.
  lintian -I -E --pedantic --fail-on error,warning "$scratch"/package/*.deb 2>/dev/null >"$scratch/lintian" ||
    fail "lintian: $(cat "$scratch/lintian")"
fi

# Installed and purged with dpkg, in a root and a package database of their
# own. The dependencies are those of this machine, outside that root.
root=$scratch/root admin=$scratch/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates"
touch "$admin/status"
dpkg=(dpkg --instdir="$root" --admindir="$admin" --force-not-root --force-depends --log=/dev/null)
"${dpkg[@]}" -i "$scratch"/package/*.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"
usr=$root/usr
built_in=""
[ "$release" = release ] && built_in=$(cd "$build" && pwd -P)
bash "$here/kit_layout.sh" "$usr" "$lib" "$built_in"
mkdir "$scratch/run"
(cd "$scratch/run" && env -u MODULE_ROOT "$usr/bin/ledger" -q demo &&
  env -u MODULE_ROOT "$usr/bin/ledger" -q post -c 01 -u MATRIZ --to 31032024 --allow-partial)
bash "$here/kit_hosts.sh" "$usr" "$lib" "$scratch/host"
"${dpkg[@]}" --purge sales-ledger sales-ledger-dev sales-ledger-standins sales-ledger-modules >"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg --purge: $(cat "$scratch/dpkg.log")"
left=$(find "$root" -mindepth 1)
[ -z "$left" ] || fail "left after the purge: $left"
