#!/usr/bin/env bash
# Configures and builds into build/ (or $1). Further arguments go to CMake's configure step, up to
# "--target": the targets after it are built instead of everything.
#   scripts/build.sh build -DQUORVEL_BUILD_BENCHMARKS=OFF
#   scripts/build.sh build --target quorvel quorvel-service
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true
configure=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then
        shift
        targets=("$@")
        break
    fi
    configure+=("$1")
    shift
done
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${configure[@]}"
if [ ${#targets[@]} -eq 0 ]; then
    cmake --build "$build_dir" -j"$(nproc)"
else
    cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
fi
