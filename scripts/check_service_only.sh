#!/usr/bin/env bash
# Configures and builds the lookup service alone (the CMake preset "service":
# -DQUORVEL_BUILD_DESKTOP=OFF, tests and benchmarks off) into build-service/, with Qt and Google
# Benchmark hidden from CMake so that the configure step fails if anything still asks for them,
# and checks with ldd that the program links no Qt library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset service --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build --preset service -j"$(nproc)" >/dev/null
program=build-service/lookup_service/quorvel-service
libraries=$(ldd "$program")
if grep -i 'libQt' <<<"$libraries"; then
    echo "check_service_only: $program links Qt" >&2
    exit 1
fi
"$program" --help >/dev/null
echo "check_service_only: $program built without the desktop program and links no Qt"
