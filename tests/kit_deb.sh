#!/usr/bin/env bash
# Builds the Debian package of the build (cpack -G DEB), checks its
# dependencies and file list, unpacks it into a scratch root and runs the
# ledger program and the example hosts from there.
#   kit_deb.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/sales-ledger_*.deb)

fail() { echo "$*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = sales-ledger ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$(cat "$build/VERSION")" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends) recommends=$(dpkg-deb -f "$deb" Recommends)
[[ "$depends" == *libodbc* ]] || fail "no dependency on the ODBC driver manager: $depends"
[[ "$recommends" == *libsqliteodbc* && "$recommends" == *odbc-postgresql* ]] || fail "recommends: $recommends"
# Every file under /usr, nothing of the build machine.
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/\|^\./$'; then
  fail "files outside /usr (above)"
fi

dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
bash "$here/kit_layout.sh" "$usr"
mkdir "$scratch/run"
(cd "$scratch/run" && env -u MODULE_ROOT "$usr/bin/ledger" -q demo &&
  env -u MODULE_ROOT "$usr/bin/ledger" -q post -c 01 -u MATRIZ --to 31032024 --allow-partial)
bash "$here/kit_hosts.sh" "$usr" "$scratch/host"
