#!/usr/bin/env bash
# Set-up, build and run every test headless; then the lookup service built alone, without the
# desktop program, in build-service/; then each fuzzer for a few seconds, in a clang build of its
# own (build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
"$root/scripts/check_service_only.sh"
"$root/scripts/fuzz.sh" 5
