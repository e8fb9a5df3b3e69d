#!/bin/sh
# A configure that cannot fetch libX11's private headers (no network here)
# stops and says what to do.
set -u
source_dir=$2
if ! unshare -n true 2>/dev/null; then
    echo "configure_offline: cannot make a network namespace here (needs root); not run"
    exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if unshare -n cmake -S "$source_dir" -B "$tmp/build" >"$tmp/log" 2>&1; then
    echo "FAIL: configure succeeded without network and without LIBX11_SOURCE_DIR"
    exit 1
fi
grep -q 'LIBX11_SOURCE_DIR' "$tmp/log" || { echo "FAIL: the error does not say what to do:"; cat "$tmp/log"; exit 1; }
ls "$tmp/build/libx11-private/"Xlc*.h >/dev/null 2>&1 && { echo "FAIL: headers left behind"; exit 1; }
echo "configure_offline: stops with a clear message"
