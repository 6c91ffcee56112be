#!/usr/bin/env bash
# Builds and runs FZImageOperatorLib on Debian 12, installing what it needs.
#
#   ./run.sh example            build and run the example program
#   ./run.sh test               build and run the test suite
#   ./run.sh sanitize           the test suite under ASan and UBSan
#   ./run.sh tsan               the test suite under ThreadSanitizer
#   ./run.sh package            install into build-package/prefix and build a
#                               user's program against it, through the CMake
#                               package and through pkg-config
#   ./run.sh soak [N]           build the soak program (with the benchmarks) and run
#                               N iterations, 100000 by default
#   ./run.sh bench [ARGS...]    build and run the benchmark programs, ARGS passed
#                               on to each
#   ./run.sh fuzz [SECONDS]     build the libFuzzer targets with clang in
#                               build-fuzz and run each for SECONDS (60)
#
# FZ_BENCH="fz_bench_match" (a blank-separated list) runs only the programs
# named; by default all of them run, one after the other.
# FZ_FUZZ="raster match" runs only the fuzz targets named, one after the
# other, or all at once with FZ_FUZZ_PARALLEL=1.
# FZ_WITH_BENCH=1 adds the benchmark library to the install step of every
# command (.ci/run sets it, since it builds the benchmarks too).
set -euo pipefail

EXAMPLE=match_tie_points
read -r -a BENCH <<<"${FZ_BENCH:-fz_bench_reads fz_bench_match fz_bench_engine}"
JOBS=$(nproc)
PACKAGES=(g++ make cmake pkg-config binutils libgdal-dev libopencv-core-dev
          libopencv-imgproc-dev libopencv-calib3d-dev libgtest-dev gdal-bin)
# The engine benchmark's Python peers (bench/peers_tie_points.py) need
# scikit-image and OpenCV's Python module.
BENCH_PACKAGES=(libbenchmark-dev python3-skimage python3-opencv)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
read -r -a FUZZ_TARGETS <<<"${FZ_FUZZ:-raster window match manager engine}"

cd "$(dirname "${BASH_SOURCE[0]}")"

usage() {
    echo "usage: $0 example | test | sanitize | tsan | package | soak [iterations] | bench [benchmark args...] | fuzz [seconds]" >&2
    exit 2
}

now_ms() { echo $(( ${EPOCHREALTIME//[.,]/} / 1000 )); }

# timed LABEL COMMAND...: runs the command and prints how long it took.
timed() {
    local label=$1 start status=0
    shift
    start=$(now_ms)
    "$@" || status=$?
    local ms=$(( $(now_ms) - start ))
    printf '== %-16s %d.%03d s%s\n' "$label" $((ms / 1000)) $((ms % 1000)) \
        "$( ((status == 0)) || echo " (failed, status $status)")"
    return "$status"
}

missing_packages() {
    local pkg
    for pkg in "$@"; do
        [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true) == "install ok installed" ]] \
            || echo "$pkg"
    done
}

apt_install() {
    export DEBIAN_FRONTEND=noninteractive
    # A fresh system has no package lists yet; stale ones show up as a failed install.
    compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || apt-get update
    apt-get install -y --no-install-recommends "$@" \
        || { apt-get update && apt-get install -y --no-install-recommends "$@"; }
}

install_deps() {
    local wanted=("${PACKAGES[@]}") missing
    [[ ${1:-} == bench || ${1:-} == soak || ${FZ_WITH_BENCH:-0} == 1 ]] && wanted+=("${BENCH_PACKAGES[@]}")
    [[ ${1:-} == fuzz ]] && wanted+=("${FUZZ_PACKAGES[@]}")
    mapfile -t missing < <(missing_packages "${wanted[@]}")
    ((${#missing[@]} == 0)) && return 0
    echo "Missing packages: ${missing[*]}"
    if [[ $(id -u) != 0 ]]; then
        echo "Install them first with:" >&2
        echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    apt_install "${missing[@]}"
}

# configure_build DIR [TARGET] -- CMAKE_ARGS...
configure_build() {
    local dir=$1 target=()
    shift
    [[ $1 != -- ]] && { target=(--target "$1"); shift; }
    shift
    cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$JOBS" "${target[@]}"
}

run_tests() { ctest --test-dir "$1" --output-on-failure -j"$JOBS"; }

# Installs a fresh build into DIR/prefix, then builds and runs the consumer
# program against the installed files only.
check_package() {
    local dir=$1 prefix=$PWD/$1/prefix
    rm -rf "$prefix" "$dir/consumer"
    cmake --install "$dir" --prefix "$prefix" >/dev/null || return
    cmake -S tests/consumer -B "$dir/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
        cmake --build "$dir/consumer" -j"$JOBS" &&
        "$dir/consumer/consumer" || return
    local flags
    flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs FZImageOperatorLib) &&
        g++ -std=c++17 -Wall -Wextra -Werror tests/consumer/consumer.cpp $flags \
            -o "$dir/consumer/consumer-pkg-config" &&
        LD_LIBRARY_PATH="$prefix/lib" "$dir/consumer/consumer-pkg-config"
}

# fuzz_target NAME SECONDS: runs one fuzz target on its seeds and working
# corpus under build-fuzz; prints its executions and coverage, and fails on
# any crash, leak, timeout or memory limit, leaving the input in
# build-fuzz/artifacts.
fuzz_target() {
    local name=$1 seconds=$2 dir=build-fuzz status=0
    local log=$dir/logs/$name.log corpus=$dir/corpus/$name
    mkdir -p "$dir/logs" "$dir/artifacts" "$corpus"
    # A raster's header can make GDAL ask for tens of gigabytes, which it
    # survives when the allocation fails, as it does outside the fuzzer:
    # failed allocations return null, and single allocations that succeed
    # are not held against the input unless they are really used
    # (-rss_limit_mb watches what is).
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0 \
        "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -malloc_limit_mb=65536 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
        "$corpus" "$dir/seed-corpus/$name" >"$log" 2>&1 || status=$?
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

run_fuzzers() {
    local seconds=$1 name failed=0 pids=()
    bash tests/fuzz/make_corpus.sh build-fuzz/seed-corpus || return
    for name in "${FUZZ_TARGETS[@]}"; do
        if [[ ! -x build-fuzz/tests/fuzz/fuzz_$name ]]; then
            echo "no fuzz target at build-fuzz/tests/fuzz/fuzz_$name" >&2
            return 1
        fi
    done
    for name in "${FUZZ_TARGETS[@]}"; do
        if [[ ${FZ_FUZZ_PARALLEL:-0} == 1 ]]; then
            fuzz_target "$name" "$seconds" &
            pids+=($!)
        else
            fuzz_target "$name" "$seconds" || failed=1
        fi
    done
    for name in "${pids[@]}"; do
        wait "$name" || failed=1
    done
    return "$failed"
}

main() {
    (($# >= 1)) || usage
    local cmd=$1
    shift
    case $cmd in
        example|test|sanitize|tsan|package|bench|soak|fuzz) ;;
        *) usage ;;
    esac
    [[ $cmd == bench ]] || (($# == 0)) ||
        [[ ($cmd == soak || $cmd == fuzz) && $# == 1 && $1 =~ ^[0-9]+$ ]] || usage

    timed install install_deps "$cmd"
    case $cmd in
        example)
            timed configure+build configure_build build "$EXAMPLE" -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo
            timed run "build/examples/$EXAMPLE" ;;
        test)
            timed configure+build configure_build build -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFZ_BUILD_TESTS=ON
            timed test run_tests build ;;
        sanitize)
            export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
            export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
            timed configure+build configure_build build-sanitize -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFZ_SANITIZE=ON -DFZ_BUILD_TESTS=ON
            timed test run_tests build-sanitize ;;
        tsan)
            # Reports inside GDAL that are not faults are suppressed, each
            # with its reason, in tests/tsan.supp.
            export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
            timed configure+build configure_build build-tsan -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFZ_TSAN=ON -DFZ_BUILD_TESTS=ON
            timed test run_tests build-tsan ;;
        package)
            timed configure+build configure_build build-package -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFZ_BUILD_TESTS=OFF -DFZ_BUILD_EXAMPLES=OFF
            timed consumer check_package build-package ;;
        soak)
            timed configure+build configure_build build-bench fz_soak -- \
                -DCMAKE_BUILD_TYPE=Release -DFZ_BUILD_BENCHMARKS=ON -DFZ_BUILD_TESTS=OFF
            timed fz_soak build-bench/bench/fz_soak ${1:+--iterations "$1"} ;;
        bench)
            timed configure+build configure_build build-bench -- \
                -DCMAKE_BUILD_TYPE=Release -DFZ_BUILD_BENCHMARKS=ON -DFZ_BUILD_TESTS=OFF
            local program
            for program in "${BENCH[@]}"; do
                if [[ ! -x build-bench/bench/$program ]]; then
                    echo "no benchmark program at build-bench/bench/$program" >&2
                    exit 1
                fi
            done
            for program in "${BENCH[@]}"; do
                timed "$program" "build-bench/bench/$program" "$@"
            done ;;
        fuzz)
            timed configure+build configure_build build-fuzz -- \
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
                -DFZ_BUILD_FUZZERS=ON -DFZ_BUILD_TESTS=OFF -DFZ_BUILD_EXAMPLES=OFF
            timed fuzz run_fuzzers "${1:-60}" ;;
    esac
}

main "$@"
