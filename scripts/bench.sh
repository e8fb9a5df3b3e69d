#!/bin/sh
# Runs the benchmark: builds a Release tree, makes the real-text corpus,
# measures every conversion against libX11's own and draws the size sweep.
# Results: $BENCH_DIR/table.md, table.csv, sweep.dat, sweep.png, bench.json.
#   scripts/bench.sh [benchmark flags, e.g. --benchmark_filter=real]
# BENCH_SWEEP=0 leaves out the size sweep (64 B .. 64 MiB).
# BENCH_REPETITIONS (default 3): runs of each benchmark, interleaved with the
# others; the table takes their median.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
out=${BENCH_DIR:-$build/bench-results}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    ${LIBX11_SOURCE_DIR:+"-DLIBX11_SOURCE_DIR=$LIBX11_SOURCE_DIR"} >/dev/null
cmake --build "$build" -j"$(nproc)" --target lcbig5hk-bench
mkdir -p "$out"
corpus=$out/manpages-zh_TW.big5hk
[ -s "$corpus" ] || sh "$root/scripts/bench-corpus.sh" "$corpus"
"$build/bin/lcbig5hk-bench" --corpus="$corpus" --out="$out" --sweep="${BENCH_SWEEP:-1}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-3}" --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_out="$out/bench.json" --benchmark_out_format=json "$@"
if [ "${BENCH_SWEEP:-1}" != 0 ] && command -v gnuplot >/dev/null; then
    gnuplot <<GP
set terminal pngcairo size 900,560 font ",10"
set output "$out/sweep.png"
set title "Throughput against string size (pieces of the real text, one core)"
set logscale x 2
set logscale y 10
set format x "%.0b%B"
set xlabel "bytes per string"
set ylabel "MB/s of multibyte text"
set key left top
set grid
plot "$out/sweep.dat" index 0 using 1:2 with linespoints title "multiByte to charSet, module", \
     "" index 0 using 1:3 with linespoints title "multiByte to charSet, libX11 generic", \
     "" index 1 using 1:2 with linespoints title "multiByte to compoundText, module", \
     "" index 1 using 1:3 with linespoints title "multiByte to compoundText, libX11 generic", \
     "" index 2 using 1:2 with linespoints title "compoundText to multiByte, module", \
     "" index 2 using 1:3 with linespoints title "compoundText to multiByte, libX11 generic", \
     "" index 0 using 1:4 with linespoints dt 2 lc rgb "black" title "memcpy"
GP
    echo "bench: plot in $out/sweep.png"
fi
echo "bench: table in $out/table.md"
