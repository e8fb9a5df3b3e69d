#!/bin/sh
# Every test again, in a build with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer (the module, the loading layer, the tools and the tests).
# The build tree is $SANITIZER_BUILD_DIR (default build-asan).
set -eu
root=$(cd "$1" && pwd)
build=${SANITIZER_BUILD_DIR:-$root/build-asan}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    ${LIBX11_SOURCE_DIR:+"-DLIBX11_SOURCE_DIR=$LIBX11_SOURCE_DIR"} >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
# allocator_may_return_null: tests that ask for more memory than there is
# see null, as without the sanitizer.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$build"

# The test programs, leaks included.  The shell tests (tests/scripts) and
# the client tests (tests/clients) run programs that are not built with the
# sanitizers (cmake, dpkg, xterm, xprop, hime, xmessage) with the
# instrumented loading layer preloaded, which the sanitizer's runtime
# refuses: they run in the plain build only.  A test that puts a
# malloc of its own in place of the C library's cannot run beside the
# sanitizer's, which replaces malloc too: such tests run in the plain build
# only.
scripts=$(cd "$root/tests/scripts" && ls ./*.sh | sed 's|^\./||; s|\.sh$||' | paste -sd'|' -)"|clients_.*"
own_malloc=$(cd "$root/tests" && grep -lE '^extern "C" void ?\* ?malloc\(' host/*.cpp standin/*.cpp 2>/dev/null |
             sed 's|.*/||; s|\.cpp$||' | paste -sd'|' -)
[ -z "$own_malloc" ] || echo "sanitizers: not run here (own malloc): $own_malloc"
ctest --output-on-failure -j"$(nproc)" -E "^($scripts${own_malloc:+|$own_malloc})\$"
