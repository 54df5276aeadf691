#!/usr/bin/env bash
# Set-up, build, start the lookup service (unless one already listens at 127.0.0.1:8470) and
# the program; the service is stopped again when the program exits.
# Builds into build/, as scripts/test.sh does, but only what runs here: the program, its browser
# module and the service; scripts/test.sh builds the tests and benchmarks in the same tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" --target quorvel quorvel_browser quorvel-service

service_pid=$("$root/scripts/start_service.sh" "$root/build/lookup_service/quorvel-service" \
    127.0.0.1:8470)
stop_service() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        while kill -0 "$service_pid" 2>/dev/null; do sleep 0.1; done
    fi
}
trap stop_service EXIT

if [ "$(id -u)" -eq 0 ]; then
    # Chromium refuses its sandbox as root.
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a "$root/build/app/quorvel"
else
    "$root/build/app/quorvel"
fi
