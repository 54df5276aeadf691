#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each for
# the given number of seconds (default 5) on a scratch copy of its seed corpus. A crash, a leak, a
# mismatch (the targets abort on one) or a unit slower than 5 s fails the run; what the fuzzer
# found is kept in <build>/fuzz/artifacts/. A longer run: scripts/fuzz.sh 600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
build=${FUZZ_BUILD_DIR:-"$root/build-fuzz"}

# The CMake preset "fuzz" holds the settings: clang, the fuzzers on, tests and benchmarks off.
(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j"$(nproc)" --target quorvel_fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz/artifacts"
failed=()
while IFS=$'\t' read -r name seeds; do
    mkdir -p "$scratch/$name"
    echo "fuzzing $name for ${seconds} s"
    if ! "$build/fuzz/$name" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz/artifacts/$name-" "$scratch/$name" "$seeds" \
        >"$scratch/$name.log" 2>&1; then
        tail -n 40 "$scratch/$name.log"
        failed+=("$name")
    else
        grep -E "^Done|#[0-9]+.*DONE" "$scratch/$name.log" | tail -n 1 || true
    fi
done <"$build/fuzzers.txt"

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]} (inputs in $build/fuzz/artifacts/)" >&2
    exit 1
fi
