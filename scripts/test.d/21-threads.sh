#!/bin/sh
# The thread tests (tests/host/threads_*_test.cpp) in a ThreadSanitizer
# build: many threads converting through libX11 at once, no data race.
# The build tree is $TSAN_BUILD_DIR (default build-tsan).
set -eu
root=$1
build=${TSAN_BUILD_DIR:-$root/build-tsan}
san="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    ${LIBX11_SOURCE_DIR:+"-DLIBX11_SOURCE_DIR=$LIBX11_SOURCE_DIR"} >/dev/null
tests=$(cd "$root/tests/host" && ls threads_*_test.cpp | sed 's/\.cpp$//')
for t in $tests; do cmake --build "$build" -j"$(nproc)" --target "$t" >/dev/null; done
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
cd "$build" && ctest --output-on-failure -R '^threads_'
