#!/usr/bin/env bash
# Builds and runs FZImageOperatorLib on Debian 12, installing what it needs.
# Each build kind is a preset of CMakePresets.json, in a folder of its own.
#
#   ./run.sh example            build the tool and run its embedded default job: a
#                               sample dataset with a known truth, matched,
#                               co-registered and checked (build/)
#   ./run.sh test               build and run the test suite (build/)
#   ./run.sh sanitize           the test suite under ASan and UBSan (build-sanitize/)
#   ./run.sh tsan               the test suite under ThreadSanitizer (build-tsan/)
#   ./run.sh package            install into build-package/prefix, check the
#                               installed man page, and build a user's program
#                               against it, through the CMake package and
#                               through pkg-config
#   ./run.sh soak [N]           build the soak program (tests/soak, with the
#                               benchmarks) and run N iterations, 100000 by
#                               default (build-bench/)
#   ./run.sh bench [ARGS...]    build and run the benchmark programs, ARGS passed
#                               on to each (build-bench/)
#   ./run.sh accuracy           build the accuracy study and run
#                               studies/accuracy_study.sh (build-bench/)
#   ./run.sh fuzz [SECONDS]     build the libFuzzer targets with clang in
#                               build-fuzz and run each for SECONDS (60), with
#                               tests/fuzz/run_fuzzers.sh
#
# FZ_BENCH="fz_bench_match" (a blank-separated list) runs only the programs
# named; by default all of them run, one after the other.
# FZ_FUZZ="raster match" runs only the fuzz targets named, one after the
# other, or all at once with FZ_FUZZ_PARALLEL=1.
# FZ_WITH_BENCH=1 adds the benchmark library to the install step of every
# command (.ci/run sets it, since it builds the benchmarks too).
set -euo pipefail

read -r -a BENCH <<<"${FZ_BENCH:-fz_bench_reads fz_bench_match fz_bench_engine fz_bench_adjust}"
PACKAGES=(g++ make cmake pkg-config binutils libgdal-dev libopencv-core-dev
          libopencv-imgproc-dev libopencv-calib3d-dev libgtest-dev gdal-bin
          libcli11-dev groff-base libceres-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-gdal
          python3-distributed python3-pandas r-cran-stars r-cran-rgdal)
# r-cran-stars ships the Landsat 7 scene the cross-band tests match band
# against band; r-cran-rgdal the orthophoto (rgdal/pictures/SP27GTIF.TIF)
# whose tiles the adjust check and the real-raster plan tests cut.
# The Python peers of the benchmarks and studies (bench/peers_tie_points.py,
# studies/precision_peers.py) need scikit-image and OpenCV's Python module;
# bench/tool_dataset.sh needs GNU time and bc.
BENCH_PACKAGES=(libbenchmark-dev python3-skimage python3-opencv time bc)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

cd "$(dirname "${BASH_SOURCE[0]}")"

usage() {
    echo "usage: $0 example | test | sanitize | tsan | package | soak [iterations] | bench [benchmark args...] | accuracy | fuzz [seconds]" >&2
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
    [[ ${1:-} == bench || ${1:-} == soak || ${1:-} == accuracy || ${FZ_WITH_BENCH:-0} == 1 ]] &&
        wanted+=("${BENCH_PACKAGES[@]}")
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

# configure_and_build CONFIGURE_PRESET [BUILD_PRESET]: the build preset
# defaults to the configure preset's namesake.
configure_and_build() { cmake --preset "$1" && cmake --build --preset "${2:-$1}"; }

# Installs build-package into build-package/prefix, checks the installed man
# page against the installed tool's --help, then builds and runs the consumer
# program against the installed files only: through the CMake package, and
# through pkg-config the way docs/cpp-api.md tells a user to.
check_package() {
    local dir=build-package prefix=$PWD/build-package/prefix
    rm -rf "$prefix" "$dir/consumer"
    cmake --install "$dir" --prefix "$prefix" >/dev/null || return
    cmake -DPROGRAM="$prefix/bin/fz-tiepoints" -DPAGE="$prefix/share/man/man1/fz-tiepoints.1" \
        -P tools/check_man_page.cmake || return
    cmake -S tests/consumer -B "$dir/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
        cmake --build "$dir/consumer" &&
        "$dir/consumer/consumer" || return
    # The documented command for a private prefix, which must start without
    # LD_LIBRARY_PATH.
    (
        export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
        unset LD_LIBRARY_PATH
        g++ -std=c++17 -Wall -Wextra -Werror tests/consumer/consumer.cpp \
            $(pkg-config --cflags --libs FZImageOperatorLib) \
            -Wl,-rpath,"$prefix/lib" -o "$dir/consumer/consumer-pkg-config" &&
            "$dir/consumer/consumer-pkg-config"
    ) || return
    # The Python package from the same install, imported from another folder
    # with nothing but the site folder on the path.
    local site
    site=$(/usr/bin/python3 -c 'import sys; print(f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/dist-packages")')
    [[ -d $prefix/$site/fzimage ]] || { echo "fzimage was not installed in $prefix/$site" >&2; return 1; }
    (
        cd / && unset LD_LIBRARY_PATH &&
            PYTHONPATH=$prefix/$site /usr/bin/python3 -c '
import numpy, fzimage
pixels = numpy.random.default_rng(1).integers(0, 256, (128, 128), dtype=numpy.uint8)
found = fzimage.match(numpy.ascontiguousarray(pixels[30:94, 40:104]), pixels, method="template")
assert abs(found.x - 72) < 0.01 and abs(found.y - 62) < 0.01, found
print("fzimage imported from", fzimage.__file__)'
    )
}

run_benchmarks() {
    local program
    for program in "${BENCH[@]}"; do
        [[ -x build-bench/bench/$program ]] && continue
        echo "no benchmark program at build-bench/bench/$program" >&2
        return 1
    done
    for program in "${BENCH[@]}"; do
        timed "$program" "build-bench/bench/$program" "$@"
    done
}

main() {
    (($# >= 1)) || usage
    local cmd=$1
    shift
    case $cmd in
        example|test|sanitize|tsan|package|bench|soak|accuracy|fuzz) ;;
        *) usage ;;
    esac
    [[ $cmd == bench ]] || (($# == 0)) ||
        [[ ($cmd == soak || $cmd == fuzz) && $# == 1 && $1 =~ ^[0-9]+$ ]] || usage

    timed install install_deps "$cmd"
    case $cmd in
        example)
            timed configure+build configure_and_build release example
            timed run build/tools/fz-tiepoints ;;
        test|sanitize|tsan)
            # The test presets set the sanitizers' options; reports inside
            # GDAL that are not faults are suppressed, each with its reason,
            # in tests/tsan.supp.
            local preset=$cmd
            [[ $cmd == test ]] && preset=release
            timed configure+build configure_and_build "$preset"
            timed test ctest --preset "$preset" ;;
        package)
            timed configure+build configure_and_build package
            timed consumer check_package ;;
        soak)
            timed configure+build configure_and_build bench soak
            timed fz_soak build-bench/tests/soak/fz_soak ${1:+--iterations "$1"} ;;
        accuracy)
            timed configure+build configure_and_build bench accuracy
            timed accuracy studies/accuracy_study.sh build-bench/studies/fz_accuracy_study ;;
        bench)
            timed configure+build configure_and_build bench
            run_benchmarks "$@" ;;
        fuzz)
            timed configure+build configure_and_build fuzz
            timed fuzz tests/fuzz/run_fuzzers.sh "${1:-60}" build-fuzz ;;
    esac
}

main "$@"
