#!/bin/sh
# Each fuzz target for a bounded time (FUZZ_SECONDS, default 15), two at a
# time; scripts/fuzz.sh --long is the long run.
set -eu
root=$1
exec sh "$root/scripts/fuzz.sh" --time "${FUZZ_SECONDS:-15}"
