#!/usr/bin/env bash
# Times fz-tiepoints over a dataset it writes itself: RASTERS rasters of SIZE
# pixels a side (64 of 4000 by default), matched on 1, 2, 4 and 8 threads
# with at most MAX_OPEN images open (16), REPEATS times each: the median wall
# time, the scaling against one thread and the largest peak resident memory
# (/usr/bin/time -v).
# Then 8 threads on a quarter, a half and all of the rasters, to show that
# the peak memory follows --max-open, not the dataset's size.
#
#   [REPEATS=3] [ARGS='--read files'] bench/tool_dataset.sh [TOOL] [SIZE] [RASTERS] [MAX_OPEN]
#
# ARGS are further options of every timed run.
# TOOL defaults to build/tools/fz-tiepoints. The dataset is written into a
# temporary folder, removed at the end.
set -euo pipefail

tool=${1:-build/tools/fz-tiepoints}
size=${2:-4000}
rasters=${3:-64}
max_open=${4:-16}
repeats=${REPEATS:-3}
read -r -a extra <<<"${ARGS:-}"
[[ -x $tool ]] || { echo "no tool at $tool (build it first)" >&2; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/fz_tool_bench.XXXXXX")
trap 'rm -rf "$folder"' EXIT

start=$EPOCHREALTIME
"$tool" --write-sample "$folder" --sample-size "$size" --sample-rasters "$rasters" >/dev/null
printf 'wrote %d rasters of %d x %d in %.1f s; %d cores\n' "$rasters" "$size" "$size" \
    "$(echo "$EPOCHREALTIME - $start" | bc)" "$(nproc)"

# run THREADS FILES...: prints "seconds peak_kib" of one run.
run() {
    local threads=$1 log=$folder/time.log
    shift
    if ! /usr/bin/time -v "$tool" "$@" "${extra[@]}" --threads "$threads" --max-open "$max_open" --quiet \
        --csv "$folder/points.csv" 2>"$log" >/dev/null; then
        echo "the run on $threads threads failed:" >&2
        grep -v '^[[:space:]]' "$log" >&2
        return 1
    fi
    local wall peak
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$log")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    # m:ss.ss or h:mm:ss to seconds.
    echo "$(echo "$wall" | awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}') $peak"
}

mapfile -t files < <(ls "$folder"/sample_*.tif)
pairs=$("$tool" "${files[@]}" --threads 1 --max-open "$max_open" --grid 1x1 2>&1 >/dev/null |
        sed -n 's/^dataset: [0-9]* rasters, \([0-9]*\) pairs.*/\1/p')
echo "pairs: $pairs; --max-open $max_open"
# Rounds of 1, 2, 4 and 8 threads in turn, so that the machine's drift
# spreads over every thread count; each count's median time and largest
# peak are reported.
declare -A times peaks
for ((round = 1; round <= repeats; ++round)); do
    for threads in 1 2 4 8; do
        figures=$(run "$threads" "${files[@]}")
        read -r seconds peak <<<"$figures"
        times[$threads]+="$seconds "
        peaks[$threads]=$(( ${peaks[$threads]:-0} > peak ? ${peaks[$threads]:-0} : peak ))
    done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf '%-8s %10s %10s %12s   (median of %d runs)\n' threads seconds speed-up 'peak MiB' "$repeats"
base=
for threads in 1 2 4 8; do
    seconds=$(median "${times[$threads]}")
    base=${base:-$seconds}
    printf '%-8d %10.2f %9.2fx %12.0f\n' "$threads" "$seconds" \
        "$(echo "$base / $seconds" | bc -l)" "$(echo "${peaks[$threads]} / 1024" | bc -l)"
done
# Peak memory against the dataset's size at fixed --max-open: the first
# quarter, half and all of the rasters on 8 threads.
printf '%-8s %10s %12s\n' rasters seconds 'peak MiB'
for part in 4 2 1; do
    some=("${files[@]:0:$((rasters / part))}")
    figures=$(run 8 "${some[@]}")
    read -r seconds peak <<<"$figures"
    printf '%-8d %10.2f %12.0f\n' "${#some[@]}" "$seconds" "$(echo "$peak / 1024" | bc -l)"
done
