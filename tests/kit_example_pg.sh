#!/usr/bin/env bash
# Runs a host program of the kit (kit_example.sh, same arguments) on a new,
# empty database of the PostgreSQL test cluster (PG_TEST_CONNECT), dropped
# afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=${PG_TEST_CONNECT:-"Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=54329;Database=postgres;UID=postgres;PWD=;"}
field() { sed -n "s/.*;$1=\([^;]*\).*/\1/p" <<<";$base"; }
export PGHOST=$(field Server) PGPORT=$(field Port) PGUSER=$(field UID) PGPASSWORD=$(field PWD)
database=kit_example_$$_$RANDOM
psql -q -d postgres -c "CREATE DATABASE $database"
trap 'psql -q -d postgres -c "DROP DATABASE IF EXISTS $database WITH (FORCE)"' EXIT
KIT_CONNECT=$(sed "s/Database=[^;]*/Database=$database/" <<<"$base") bash "$here/kit_example.sh" "$@"
