#!/usr/bin/env bash
# The service against nginx serving the same page bytes as static files, with one load client
# (wrk) for both, runs interleaved. Prints p50 at concurrency 1 (client and server pinned to one
# CPU), requests/s at concurrency 64, CPU per request, and the ratios.
#
# Usage: scripts/bench/serve_vs_nginx.sh [ROWS] [SECONDS] [ROUNDS]
# ROWS (default 10,000,000) is the size of the generated database, made by bench_import in
# $QUORVEL_BENCH_DIR (default /tmp/quorvel-bench-ROWS) and reused when it is there; SECONDS per
# wrk run (default 10); ROUNDS of the interleaving (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-10000000}
seconds=${2:-10}
rounds=${3:-2}
build="$root/build/lookup_service"
"$root/scripts/bench/setup.sh"
nginx="$root/build/bench-tools/nginx/usr/sbin/nginx"
work=$(mktemp -d /tmp/quorvel-vs-nginx.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export QUORVEL_BENCH_ROWS=$rows
export QUORVEL_BENCH_DIR=${QUORVEL_BENCH_DIR:-/tmp/quorvel-bench-$rows}
db="$QUORVEL_BENCH_DIR/hosts.sqlite"
if [ ! -s "$db" ]; then
    echo "making the $rows-row database with bench_import..." >&2
    QUORVEL_BENCH_DB= "$build/bench_import" >/dev/null
fi
[ -s "$db" ] || { echo "no database at $db" >&2; exit 1; }
big=$(sqlite3 "$db" "SELECT ip FROM address_counts ORDER BY names DESC LIMIT 1")
small=$(sqlite3 "$db" "SELECT ip FROM address_counts WHERE names BETWEEN 3 AND 50 LIMIT 1")
dotted() { echo "$(($1 >> 24 & 255)).$(($1 >> 16 & 255)).$(($1 >> 8 & 255)).$(($1 & 255))"; }
big=$(dotted "$big")
small=$(dotted "$small")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
service_port=$(free_port)
nginx_port=$(free_port)

wait_for() { # pid port
    until (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null; do
        kill -0 "$1" 2>/dev/null || { echo "server $1 did not start" >&2; exit 1; }
        sleep 0.1
    done
}
start_service() {
    taskset -c "$1" "$build/quorvel-service" serve --db "$db" --no-sample \
        --listen "127.0.0.1:$service_port" >"$work/service.log" 2>&1 &
    service_pid=$!
    pids+=("$service_pid")
    wait_for "$service_pid" "$service_port"
}
start_nginx() {
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    default_type "text/html; charset=GBK";
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/pages;
    }
}
CONF
    taskset -c "$1" "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    wait_for "$nginx_pid" "$nginx_port"
}
stop() { kill "$1"; wait "$1" 2>/dev/null || true; }

# The pages as the service serves them, saved for nginx under the same targets.
start_service 0-1
mkdir -p "$work/pages"
for ip in "$big" "$small"; do
    curl -sf "http://127.0.0.1:$service_port/$ip" -o "$work/pages/$ip"
done
stop "$service_pid"
echo "pages: big $big ($(stat -c %s "$work/pages/$big") bytes), small $small ($(stat -c %s "$work/pages/$small") bytes)"

# CPU ticks of a process and its children (nginx's worker) so far.
ticks() {
    local total=0 p
    for p in $(pgrep -g "$(ps -o pgid= "$1" | tr -d ' ')" 2>/dev/null || echo "$1"); do
        [ -r "/proc/$p/stat" ] || continue
        set -- $(cut -d')' -f2 "/proc/$p/stat")
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}
hz=$(getconf CLK_TCK)

# One wrk run: prints "p50_us requests_per_s cpu_us_per_request".
measure() { # pid port target connections cpus
    local pid=$1 port=$2 target=$3 conns=$4 cpus=$5 before after out
    before=$(ticks "$pid")
    out=$(taskset -c "$cpus" wrk -t1 -c"$conns" -d"${seconds}s" --latency \
        "http://127.0.0.1:$port/$target")
    after=$(ticks "$pid")
    python3 - "$out" "$before" "$after" "$hz" <<'PY'
import re, sys
out, before, after, hz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def us(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 1, "ms": 1e3, "s": 1e6}[unit]
p50 = us(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
requests = int(re.search(r"(\d+) requests in", out).group(1))
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
print(f"{p50:.1f} {rps:.0f} {(after - before) / hz * 1e6 / max(requests, 1):.1f}")
PY
}

declare -A results
for round in $(seq "$rounds"); do
    for side in service nginx; do
        for page in big small; do
            target=${!page}
            # Concurrency 1: server and client on CPU 0.
            "start_$side" 0
            pid=$([ $side = service ] && echo "$service_pid" || echo "$nginx_pid")
            port=$([ $side = service ] && echo "$service_port" || echo "$nginx_port")
            read -r p50 _ _ < <(measure "$pid" "$port" "$target" 1 0)
            stop "$pid"
            # Concurrency 64: the server on CPU 0 (nginx's one worker; the service as it runs),
            # the client on CPU 1.
            "start_$side" 0-1
            pid=$([ $side = service ] && echo "$service_pid" || echo "$nginx_pid")
            read -r _ rps cpu < <(measure "$pid" "$port" "$target" 64 1)
            stop "$pid"
            results[$side,$page]+="$p50 $rps $cpu;"
            echo "round $round $side $page: p50 ${p50} us (c1), ${rps} req/s (c64), ${cpu} us CPU/request"
        done
    done
done

python3 - "$(declare -p results)" <<'PY'
import re, sys, statistics
pairs = dict(re.findall(r'\[([^]]+)\]="([^"]*)"', sys.argv[1]))
def med(side, page, i):
    return statistics.median(float(r.split()[i]) for r in pairs[f"{side},{page}"].strip(";").split(";"))
print("\nmedians over the rounds        service     nginx    ratio")
for page in ("big", "small"):
    for i, (name, unit) in enumerate((("p50 c1", "us"), ("req/s c64", ""), ("CPU/request", "us"))):
        s, n = med("service", page, i), med("nginx", page, i)
        print(f"{page:5} {name:12} {unit:3} {s:11.1f} {n:9.1f} {s / n:8.2f}x")
PY
