#!/usr/bin/env bash
# Long runs of the reader and round-trip harnesses under libFuzzer, side by side, one core each.
# Builds them with clang in build-fuzz, starts each from the kept inputs of the reader, the display
# and the round trip and from pydicom's small files, with the tokens of DICOM files in
# fuzz-inputs/dicom.dict, and runs each for SECONDS_EACH (default 1500). Crashes, leaks, timeouts
# and out-of-memory inputs do not stop a run: they are kept under OUT/<harness>/artifacts, and
# each run's log and final figures in OUT/<harness>/run.log.
#   tests/dicom/io/run-fuzz.sh [OUT]          (OUT defaults to /work/fuzz-runs)
# Minimise a reproducer afterwards with
#   build-fuzz/tests/dicom/io/reader_fuzz -minimize_crash=1 -runs=20000 -exact_artifact_path=min FILE
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-/work/fuzz-runs}
SECONDS_EACH=${SECONDS_EACH:-1500}
BUILD=$ROOT/build-fuzz
PYDICOM_DATA=/usr/lib/python3/dist-packages/pydicom/data

if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ CCACHE_BASEDIR=/work cmake -S "$ROOT" -B "$BUILD" -G Ninja -DSYLMARK_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
CCACHE_BASEDIR=/work cmake --build "$BUILD" -j3 --target reader_fuzz round_trip_fuzz

# Scratch files of the harnesses go to memory when it is there.
if [ -d /dev/shm ]; then export TMPDIR=/dev/shm; fi

prepare() { # harness, kept-input folders...
    local dir=$OUT/$1
    shift
    mkdir -p "$dir/corpus" "$dir/artifacts"
    for src in "$@"; do
        find "$src" -maxdepth 1 -type f ! -name '*.py' -exec cp -n {} "$dir/corpus/" \;
    done
}

READER_INPUTS=$ROOT/tests/dicom/io/fuzz-inputs/reader
DISPLAY_INPUTS=$ROOT/tests/dicom/render/fuzz-inputs/display
ROUND_TRIP_INPUTS=$ROOT/tests/dicom/render/fuzz-inputs/round_trip
prepare reader "$READER_INPUTS" "$ROUND_TRIP_INPUTS" "$DISPLAY_INPUTS"
prepare round_trip "$ROUND_TRIP_INPUTS" "$READER_INPUTS" "$DISPLAY_INPUTS"
# pydicom's small files (character sets, directories, odd syntaxes) as further seeds of both.
if [ -d "$PYDICOM_DATA" ]; then
    find "$PYDICOM_DATA/test_files" "$PYDICOM_DATA/charset_files" -type f \( -name '*.dcm' -o -name 'DICOMDIR*' \) \
        -size -40k | while read -r f; do
        for h in reader round_trip; do cp -n "$f" "$OUT/$h/corpus/pydicom-$(basename "$f")"; done
    done
fi

run() { # harness, binary
    local dir=$OUT/$1
    (cd "$dir" && "$2" corpus -dict="$ROOT/tests/dicom/io/fuzz-inputs/dicom.dict" -fork=1 -jobs=1 -workers=1 \
        -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -max_len=81920 -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
        -max_total_time="$SECONDS_EACH" -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
        >"$dir/run.log" 2>&1)
}

run reader "$BUILD/tests/dicom/io/reader_fuzz" &
run round_trip "$BUILD/tests/dicom/render/round_trip_fuzz" &
wait
for h in reader round_trip; do
    echo "== $h: $(ls "$OUT/$h/corpus" | wc -l) inputs in the corpus, artifacts:"
    ls "$OUT/$h/artifacts"
    grep -E '^#[0-9]+: cov' "$OUT/$h/run.log" | tail -1
done
