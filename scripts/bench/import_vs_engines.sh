#!/usr/bin/env bash
# The service's import against the raw engines on the same generated rows: the sqlite3 CLI's
# .import of the rows pre-sorted into a WITHOUT ROWID (ip, name) table, and PostgreSQL's COPY
# into a table with the same primary key. Prints rows/s, peak memory and the ratios.
#
# Beside them, the engines loading exactly the rows the service stores (its key of registrable
# domain and name, seen, source, gone; taken from the service's own database) into tables shaped
# like its hosts table: once pre-sorted in one transaction, and as the service must write them,
# in bounded sorted batches of a file in random order (SQLite under the write-ahead log,
# checkpointed between batches). These show what the row and the batches cost the engine
# itself, before any parsing.
#
# Usage: scripts/bench/import_vs_engines.sh [ROWS] [ROUNDS]
# ROWS (default 10,000,000) of bench_import's skewed CSV, made in $QUORVEL_BENCH_DIR (default
# /tmp/quorvel-bench-ROWS) and reused; ROUNDS of the interleaving (default 2). PostgreSQL runs
# in a throwaway cluster under the work folder, durable as the service's own writes are.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-10000000}
rounds=${2:-2}
build="$root/build/lookup_service"
"$root/scripts/bench/setup.sh"
export QUORVEL_BENCH_ROWS=$rows
export QUORVEL_BENCH_DIR=${QUORVEL_BENCH_DIR:-/tmp/quorvel-bench-$rows}
csv="$QUORVEL_BENCH_DIR/skewed-$rows.csv"
if [ ! -s "$csv" ]; then
    echo "making the $rows-row CSV with bench_import..." >&2
    QUORVEL_BENCH_DB= "$build/bench_import" >/dev/null
fi
work=$(mktemp -d /tmp/quorvel-vs-engines.XXXXXX)
pgbin=$(pg_config --bindir 2>/dev/null || true)
[ -x "$pgbin/initdb" ] || pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
cleanup() {
    if [ -f "$work/pg/postmaster.pid" ]; then
        as_pg "$pgbin/pg_ctl" -D "$work/pg" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
    # PostgreSQL refuses to run as root.
    chown -R nobody "$work"
    as_pg() { runuser -u nobody -- "$@"; }
else
    as_pg() { "$@"; }
fi

# ip,name sorted by address then name, each pair once: what the engines load in key order.
sorted="$work/sorted.csv"
awk -F, 'NR > 1 { split($2, o, "."); printf "%.0f,%s\n", ((o[1] * 256 + o[2]) * 256 + o[3]) * 256 + o[4], $1 }' \
    "$csv" | LC_ALL=C sort -u -t, -k1,1n -k2,2 -S 1G >"$sorted"
chmod a+r "$sorted"

# The service's own rows as CSV, its key's 0 byte written as a space (the same length), in key
# order; and the same rows dealt at random into the service's batches, each sorted.
batch_rows=2000000
shape_rows() {
    "$build/quorvel-service" import --db "$work/shape.sqlite" "$csv" >/dev/null
    sqlite3 -csv "$work/shape.sqlite" "SELECT ip, CAST(substr(key, 1, instr(key, x'00') - 1) AS TEXT)
        || ' ' || CAST(substr(key, instr(key, x'00') + 1) AS TEXT), seen, source, gone
        FROM hosts ORDER BY ip, key" >"$work/shape.csv"
    rm -f "$work"/shape.sqlite*
    local parts=$(((rows + batch_rows - 1) / batch_rows))
    awk -v parts="$parts" -v dir="$work" 'BEGIN { srand(7) }
        { print > (dir "/batch-" int(rand() * parts) ".csv") }' "$work/shape.csv"
    batch_imports=()
    batch_copies=()
    for part in "$work"/batch-*.csv; do
        LC_ALL=C sort -t, -k1,1n -k2,2 -S 512M -o "$part" "$part"
        batch_imports+=(".import $part hosts" "PRAGMA wal_checkpoint(TRUNCATE);")
        batch_copies+=(-c "\\copy hosts(ip, key, seen, source, gone) FROM '$part' WITH (FORMAT csv)")
    done
    chmod a+r "$work"/*.csv
}
shape_rows
sqlite_shape="CREATE TABLE hosts(ip INTEGER NOT NULL, key BLOB NOT NULL, seen INTEGER NOT NULL
    DEFAULT 0, source INTEGER, gone INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(ip, key)) WITHOUT ROWID;"
pg_shape="CREATE TABLE hosts(ip bigint NOT NULL, seen bigint NOT NULL DEFAULT 0, source bigint,
    key bytea NOT NULL, gone bigint NOT NULL DEFAULT 0, PRIMARY KEY(ip, key));
    CREATE INDEX hosts_gone ON hosts(gone) WHERE gone > 0;"

as_pg "$pgbin/initdb" -D "$work/pg" -A trust -U postgres >/dev/null
as_pg "$pgbin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -o "-k $work -c listen_addresses='' \
    -c shared_buffers=256MB -c max_wal_size=8GB -c checkpoint_timeout=30min" start >/dev/null
pg_uri="postgresql:///postgres?host=$work&user=postgres"

# Seconds and peak RSS (MB) of a command: "seconds megabytes".
timed() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    awk '{ printf "%s %.0f\n", $1, $2 / 1024 }' "$work/time"
}

declare -A results
record() { # key command...
    local key=$1 s m
    shift
    read -r s m < <(timed "$@")
    results[$key]+="$s $m;"
    echo "round $round $key: $s s, $m MB"
    # Untimed: the server writes out what the run left dirty, so it does not slow the next one.
    psql -q "$pg_uri" -c CHECKPOINT
}
raw_pg="postgresql:///raw?host=$work&user=postgres"
for round in $(seq "$rounds"); do
    rm -f "$work"/*.sqlite*
    record service_sqlite "$build/quorvel-service" import --db "$work/service.sqlite" "$csv"
    record sqlite3_cli sqlite3 "$work/cli.sqlite" \
        "CREATE TABLE hosts(ip INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(ip, name)) WITHOUT ROWID;" \
        ".mode csv" ".import $sorted hosts"
    record sqlite3_shape sqlite3 "$work/shape.sqlite" "$sqlite_shape" ".mode csv" \
        ".import $work/shape.csv hosts"
    # As the service writes: the same log, synchronous level and page cache.
    record sqlite3_batches sqlite3 "$work/batches.sqlite" "PRAGMA journal_mode=WAL;" \
        "PRAGMA synchronous=NORMAL;" "PRAGMA cache_size=-16384;" "$sqlite_shape" ".mode csv" \
        "${batch_imports[@]}"
    psql -q -o /dev/null "$pg_uri" -c "SET client_min_messages = warning" -c "DROP DATABASE IF EXISTS service" -c "DROP DATABASE IF EXISTS raw" \
        -c "DROP DATABASE IF EXISTS shape" -c "CREATE DATABASE service" -c "CREATE DATABASE raw" \
        -c "CREATE DATABASE shape"
    record service_pg "$build/quorvel-service" import \
        --db "postgresql:///service?host=$work&user=postgres" "$csv"
    psql -q "$raw_pg" -c "CREATE TABLE hosts(ip bigint NOT NULL, name text NOT NULL, PRIMARY KEY(ip, name))"
    record pg_copy psql -q "$raw_pg" -c "\\copy hosts FROM '$sorted' WITH (FORMAT csv)"
    shape_pg="postgresql:///shape?host=$work&user=postgres"
    psql -q "$shape_pg" -c "$pg_shape"
    record pg_copy_shape psql -q "$shape_pg" \
        -c "\\copy hosts(ip, key, seen, source, gone) FROM '$work/shape.csv' WITH (FORMAT csv)"
    psql -q "$shape_pg" -c "DROP TABLE hosts" -c "$pg_shape"
    record pg_copy_batches psql -q "$shape_pg" "${batch_copies[@]}"
done

python3 - "$rows" "$(declare -p results)" <<'PY'
import re, sys, statistics
rows = int(sys.argv[1])
pairs = dict(re.findall(r'\[([^]]+)\]="([^"]*)"', sys.argv[2]))
def med(k, i):
    return statistics.median(float(r.split()[i]) for r in pairs[k].strip(";").split(";"))
print(f"\n{rows:,} rows, medians over the rounds     rows/s   peak MB")
for k in ("service_sqlite", "sqlite3_cli", "sqlite3_shape", "sqlite3_batches", "service_pg",
          "pg_copy", "pg_copy_shape", "pg_copy_batches"):
    print(f"{k:16} {rows / med(k, 0):26,.0f} {med(k, 1):9.0f}")
def ratio(label, reference, measured):
    print(f"{label:48} {med(reference, 0) / med(measured, 0):.2f}x")
ratio("service / sqlite3 .import:", "sqlite3_cli", "service_sqlite")
ratio("  its rows, sorted, one transaction / .import:", "sqlite3_cli", "sqlite3_shape")
ratio("  its rows in its batches / .import:", "sqlite3_cli", "sqlite3_batches")
ratio("service / its rows in its batches:", "sqlite3_batches", "service_sqlite")
ratio("service / PostgreSQL COPY:", "pg_copy", "service_pg")
ratio("  its rows, sorted / COPY:", "pg_copy", "pg_copy_shape")
ratio("  its rows in its batches / COPY:", "pg_copy", "pg_copy_batches")
ratio("service / its rows in its batches:", "pg_copy_batches", "service_pg")
PY
