#!/usr/bin/env bash
# What the comparison benchmarks need beyond scripts/setup.sh: wrk as the load client, and nginx
# unpacked from Debian's package into build/bench-tools/ (installing the package would start a
# system nginx on port 80). Prints nothing when all is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tools="$root/build/bench-tools"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in wrk sqlite3 time curl python3 procps; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
    fi
done

if [ ! -x "$tools/nginx/usr/sbin/nginx" ]; then
    mkdir -p "$tools/debs"
    (cd "$tools/debs" && apt-get download -qq nginx 2>/dev/null)
    dpkg-deb -x "$tools"/debs/nginx_*.deb "$tools/nginx"
fi
