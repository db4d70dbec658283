#!/usr/bin/env bash
# Long runs of the DICOM harnesses under libFuzzer, a few side by side, one core each.
# Builds them with clang in build-fuzz, starts each from its kept inputs (and those of its
# neighbours), from pydicom's small files and, for the display, from small corpus images given the
# palette, rescale and window elements; each runs with the tokens of its inputs' format (DICOM
# files, lossless JPEG streams, RLE frames) for SECONDS_EACH seconds (default 1500).
#
# Undefined behaviour stops a run like a memory error does, so that every finding leaves its input.
# Crashes, leaks, timeouts and out-of-memory inputs do not end the session: each fuzzer keeps going
# in fork mode and keeps them under OUT/<harness>/artifacts, with its log and final figures in
# OUT/<harness>/run.log. The script ends with each fuzzer's last figures and, for every artifact,
# what stops its replay (the sanitizer's report) and the first frame of ours on its stack.
#   tests/dicom/io/run-fuzz.sh [OUT] [HARNESS...]     (OUT defaults to /work/fuzz-runs)
# HARNESS is any of: display reader round_trip rewrite edit dicomdir rle_decode jpeg_decode
# jpeg_roundtrip (default: all).
# PARALLEL (default 3) fuzzers run at once; the others wait for a free core.
# Replay or minimise a reproducer afterwards with the same options, for example
#   export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=abort_on_error=1
#   build-fuzz/tests/dicom/render/display_fuzz FILE
#   build-fuzz/tests/dicom/render/display_fuzz -minimize_crash=1 -runs=20000 -exact_artifact_path=min FILE
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-/work/fuzz-runs}
shift || true
SECONDS_EACH=${SECONDS_EACH:-1500}
PARALLEL=${PARALLEL:-3}
BUILD=$ROOT/build-fuzz
PYDICOM_DATA=/usr/lib/python3/dist-packages/pydicom/data
ALL="display reader round_trip rewrite edit dicomdir rle_decode jpeg_decode jpeg_roundtrip"
HARNESSES=${*:-$ALL}

# Every sanitizer report ends the input's run and keeps the input.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:print_stacktrace=1

DICOM_INPUTS=$ROOT/tests/dicom
CODEC_INPUTS=$DICOM_INPUTS/io/codecs/fuzz-inputs
READER_INPUTS=$DICOM_INPUTS/io/fuzz-inputs/reader
REWRITE_INPUTS=$DICOM_INPUTS/io/fuzz-inputs/rewrite
EDIT_INPUTS=$DICOM_INPUTS/io/fuzz-inputs/edit
DICOMDIR_INPUTS=$DICOM_INPUTS/io/fuzz-inputs/dicomdir
DISPLAY_INPUTS=$DICOM_INPUTS/render/fuzz-inputs/display
ROUND_TRIP_INPUTS=$DICOM_INPUTS/render/fuzz-inputs/round_trip

binary() {
    case $1 in
    display | round_trip) echo "$BUILD/tests/dicom/render/${1}_fuzz" ;;
    reader | rewrite | edit | dicomdir) echo "$BUILD/tests/dicom/io/${1}_fuzz" ;;
    *) echo "$BUILD/tests/dicom/io/codecs/${1}_fuzz" ;;
    esac
}

targets=()
for h in $HARNESSES; do
    case " $ALL " in *" $h "*) ;; *) echo "unknown harness $h (one of: $ALL)" >&2 && exit 2 ;; esac
    targets+=("${h}_fuzz")
done

if [ ! -f "$BUILD/build.ninja" ]; then
    # ccache, where the machine has it, shares objects between checkouts; it is not required.
    launcher=()
    if command -v ccache > /dev/null; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    CC=clang CXX=clang++ CCACHE_BASEDIR="$ROOT" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DSYLMARK_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
fi
CCACHE_BASEDIR="$ROOT" cmake --build "$BUILD" -j3 --target "${targets[@]}"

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

pydicom_seeds() { # harness
    [ -d "$PYDICOM_DATA" ] || return 0
    find "$PYDICOM_DATA/test_files" "$PYDICOM_DATA/charset_files" -type f \( -name '*.dcm' -o -name 'DICOMDIR*' \) \
        -size -40k | while read -r f; do cp -n "$f" "$OUT/$1/corpus/pydicom-$(basename "$f")"; done
}

# The tokens a harness's input is made of: libFuzzer takes one dictionary, so the display's joins
# the DICOM file tokens and its own.
dictionary() { # harness
    local dict=$OUT/$1/tokens.dict
    case $1 in
    display) cat "$DICOM_INPUTS/io/fuzz-inputs/dicom.dict" "$DISPLAY_INPUTS/../display.dict" >"$dict" ;;
    reader | round_trip | rewrite | edit | dicomdir) cp "$DICOM_INPUTS/io/fuzz-inputs/dicom.dict" "$dict" ;;
    jpeg_decode | jpeg_roundtrip) cp "$CODEC_INPUTS/jpeg.dict" "$dict" ;;
    rle_decode) cp "$CODEC_INPUTS/rle.dict" "$dict" ;;
    esac
    echo "$dict"
}

for h in $HARNESSES; do
    case $h in
    display)
        prepare display "$DISPLAY_INPUTS" "$ROUND_TRIP_INPUTS"
        pydicom_seeds display
        # Small corpus images carrying palettes on colour images, empty and zero rescales and
        # windows and signed samples.
        if [ -d "$PYDICOM_DATA" ]; then
            /usr/bin/python3 "$DISPLAY_INPUTS/../make_display_corpus_seeds.py" "$PYDICOM_DATA/test_files" \
                "$OUT/display/corpus"
        fi
        ;;
    reader)
        prepare reader "$READER_INPUTS" "$ROUND_TRIP_INPUTS" "$DISPLAY_INPUTS"
        pydicom_seeds reader
        ;;
    rewrite)
        # Its own seeds hold elements under VRs that contradict the dictionary and numbers of no
        # whole count.
        prepare rewrite "$REWRITE_INPUTS" "$READER_INPUTS" "$ROUND_TRIP_INPUTS"
        pydicom_seeds rewrite
        ;;
    edit)
        # Its own seeds end in edits of every binary VR, items removed and meta elements put
        # into the data set; the rewrite seeds and pydicom's files end in whatever their last
        # bytes say.
        prepare edit "$EDIT_INPUTS" "$REWRITE_INPUTS"
        pydicom_seeds edit
        ;;
    dicomdir)
        prepare dicomdir "$DICOMDIR_INPUTS"
        pydicom_seeds dicomdir
        ;;
    round_trip)
        prepare round_trip "$ROUND_TRIP_INPUTS" "$READER_INPUTS" "$DISPLAY_INPUTS"
        pydicom_seeds round_trip
        ;;
    *) prepare "$h" "$CODEC_INPUTS/$h" ;;
    esac
done

run() { # harness
    local dir=$OUT/$1 dict
    dict=$(dictionary "$1")
    (cd "$dir" && "$(binary "$1")" corpus -dict="$dict" -fork=1 \
        -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -max_len=81920 -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
        -max_total_time="$SECONDS_EACH" -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
        >"$dir/run.log" 2>&1) || echo "$1 ended with status $?" >&2
}

for h in $HARNESSES; do
    while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || true; done
    run "$h" &
done
wait
# Each artifact replayed once: what stopped it and the first frame of ours on its stack.
for h in $HARNESSES; do
    echo "== $h: $(ls "$OUT/$h/corpus" | wc -l) inputs in the corpus, artifacts:"
    for f in "$OUT/$h/artifacts"/*; do
        [ -f "$f" ] || continue
        log=$(timeout 120 "$(binary "$h")" "$f" 2>&1 || true)
        what=$(grep -m1 -oE 'runtime error: .*|AddressSanitizer: [a-z-]+|LeakSanitizer: .*|libFuzzer: [a-z-]+' <<<"$log" || true)
        frame=$(grep -E '^ +#[0-9]+ ' <<<"$log" | sed "s|$BUILD/\.\./|$ROOT/|" | grep -m1 -oE " $ROOT/[^ ]+:[0-9]+" || true)
        echo "  $(basename "$f"): ${what:-no report on replay} ${frame# "$ROOT"/}"
    done
    grep -E '^#[0-9]+: cov' "$OUT/$h/run.log" | tail -1 || true
done
