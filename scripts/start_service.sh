#!/usr/bin/env bash
# Starts the lookup service in the background unless something already listens at the address,
# and waits until it answers. Prints the process id it started, or nothing when the address was
# already served. Usage: start_service.sh SERVICE_BINARY [ADDRESS:PORT] [service options...]
# The service's output goes to $QUORVEL_SERVICE_LOG (default: service.log beside the binary).
set -euo pipefail
binary=$1
listen=${2:-127.0.0.1:8470}
shift $(( $# >= 2 ? 2 : 1 ))
host=${listen%:*}
port=${listen##*:}
log=${QUORVEL_SERVICE_LOG:-"$(dirname "$binary")/service.log"}

listening() {
    (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null
}

# The index page answers once the database is open and the sample, if needed, loaded.
answers() {
    local status
    exec 3<>"/dev/tcp/$host/$port" || return 1
    printf 'GET / HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$listen" >&3
    IFS= read -r -t 5 status <&3 || status=""
    exec 3<&-
    [[ $status == "HTTP/1.1 200"* ]]
}

if listening; then
    echo "start_service: something already listens at $listen; using it" >&2
    exit 0
fi

setsid "$binary" serve --listen "$listen" "$@" >"$log" 2>&1 </dev/null &
pid=$!
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "start_service: the lookup service ended at start:" >&2
        tail -n 5 "$log" >&2
        exit 1
    fi
    if answers 2>/dev/null; then
        echo "$pid"
        exit 0
    fi
    sleep 0.1
done
echo "start_service: the lookup service did not answer within 60 s (log: $log)" >&2
kill "$pid" 2>/dev/null || true
exit 1
