#!/usr/bin/env bash
# Runs the libFuzzer targets built in BUILD_DIR (the fuzz preset's build-fuzz
# by default) for SECONDS each, on their seeds and on a working corpus kept in
# BUILD_DIR/corpus/<target>. Prints each target's executions and coverage, and
# fails on any crash, leak, timeout or memory limit, leaving the input in
# BUILD_DIR/artifacts and the whole log in BUILD_DIR/logs.
#
#   tests/fuzz/run_fuzzers.sh SECONDS [BUILD_DIR]
#
# FZ_FUZZ="raster match" runs only the targets named, one after the other, or
# all at once with FZ_FUZZ_PARALLEL=1.
set -euo pipefail

if ! (($# >= 1 && $# <= 2)) || [[ ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(realpath -m "${2:-$here/../../build-fuzz}")
read -r -a targets <<<"${FZ_FUZZ:-raster window match manager engine adjust}"

# fuzz_target NAME: one target's run; its summary on stdout, its log's tail
# on stderr when it failed.
fuzz_target() {
    local name=$1 status=0
    local log=$dir/logs/$name.log corpus=$dir/corpus/$name
    mkdir -p "$dir/logs" "$dir/artifacts" "$corpus"
    # A raster's header can make GDAL ask for tens of gigabytes, which it
    # survives when the allocation fails, as it does outside the fuzzer:
    # failed allocations return null, and single allocations that succeed
    # are not held against the input unless they are really used
    # (-rss_limit_mb watches what is).
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0 \
        "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -malloc_limit_mb=65536 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$name-" \
        "$corpus" "$dir/seed-corpus/$name" >"$log" 2>&1 || status=$?
    # The log holds the inputs' bytes too: read it as binary.
    local runs cov
    runs=$(LC_ALL=C sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -n 1)
    printf '   fuzz_%-8s %s executions, %s, corpus %d inputs\n' "$name" "${runs:-?}" \
        "${cov:-cov: ?}" "$(find "$corpus" -type f | wc -l)"
    if ((status != 0)); then
        tail -n 60 "$log" >&2
        echo "fuzz_$name failed (status $status); log in $log" >&2
    fi
    return "$status"
}

for name in "${targets[@]}"; do
    if [[ ! -x $dir/tests/fuzz/fuzz_$name ]]; then
        echo "no fuzz target at $dir/tests/fuzz/fuzz_$name" >&2
        exit 1
    fi
done
bash "$here/make_corpus.sh" "$dir/seed-corpus"

failed=0 pids=()
for name in "${targets[@]}"; do
    if [[ ${FZ_FUZZ_PARALLEL:-0} == 1 ]]; then
        fuzz_target "$name" &
        pids+=($!)
    else
        fuzz_target "$name" || failed=1
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit "$failed"
