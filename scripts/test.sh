#!/bin/sh
# Runs every test: builds, runs the test suite through the real libX11, then
# each further stage of scripts/test.d (in name order).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)")
for stage in "$root"/scripts/test.d/*.sh; do
    [ -f "$stage" ] || continue
    echo "== $(basename "$stage")"
    sh "$stage" "$root"
done
echo "all tests passed"
