#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the module instrumented too) and runs each one.
#
#   scripts/fuzz.sh                 every target for 15 seconds, two at a time
#   scripts/fuzz.sh --time 60       every target for 60 seconds
#   scripts/fuzz.sh --long          every target for 10 million executions, one per core
#   scripts/fuzz.sh --runs N        every target for N executions
#   scripts/fuzz.sh ... mbstocs     only the named targets
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (targets run at
# once).  The corpus grows in $FUZZ_BUILD_DIR/corpus/<target>, seeded from
# fuzz/corpus/<target>; an input that breaks a property is saved as
# $FUZZ_BUILD_DIR/artifacts/<target>-crash-*, and the script fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
limit="-max_total_time=15"
jobs=${FUZZ_JOBS:-2}
targets=""
one=""
while [ $# -gt 0 ]; do
    case "$1" in
        --one) one=$2; shift ;;      # internal: run one target of a build made before
        --limit) limit=$2; shift ;;  # internal: libFuzzer's limit, as the parent chose it
        --time) limit="-max_total_time=$2"; shift ;;
        --runs) limit="-runs=$2"; shift ;;
        --long) limit="-runs=10000000"; jobs=${FUZZ_JOBS:-$(nproc)} ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) targets="$targets $1" ;;
    esac
    shift
done
[ -n "$targets" ] || targets="mbstocs mbtocs wcstocs cstombs cstowcs mbstocts wcstocts ctstombs ctstowcs ctstoutf8 \
    ctsegments designation from_multibyte from_wide from_utf8 from_latin1"

run_one() {
    t=$1
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
    # The decoders read every producer's Compound Text, the encoders and the
    # lookup only the module's designations.  ctsegments builds its text
    # from the input's bytes itself.
    dict=""
    case "$t" in
        ctsto*) dict="-dict=$root/fuzz/ctext.dict" ;;
        *cts|designation) dict="-dict=$root/fuzz/ct.dict" ;;
    esac
    # shellcheck disable=SC2086
    if "$build/fuzz/${t}_fuzz" "$corpus" $limit $dict -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" >"$build/logs/$t.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
        echo "fuzz $t: ok, $runs executions"
    else
        echo "fuzz $t: FAILED (log $build/logs/$t.log)"
        tail -n 30 "$build/logs/$t.log"
        return 1
    fi
}

# A child run by xargs below: the parent has set up the environment and
# the directories.
if [ -n "$one" ]; then
    run_one "$one"
    exit
fi

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
mkdir -p "$build/artifacts" "$build/logs"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: clang++ not found (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
# The module is a shared object: it leaves the sanitizer runtime's symbols to
# the executable that loads it, hence -z undefs after the module's -z defs.
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLCBIG5HK_FUZZ=ON \
    ${LIBX11_SOURCE_DIR:+"-DLIBX11_SOURCE_DIR=$LIBX11_SOURCE_DIR"} \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_CXX_STANDARD_LIBRARIES="-Wl,-z,undefs" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all >/dev/null

# One line per target as it ends; the targets run $jobs at a time.
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh "$0" --limit "$limit" --one {}
