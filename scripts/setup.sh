#!/bin/sh
# Sets everything up on a fresh Debian machine and shows the module at work:
# installs the packages, builds the module, its locale data and tools, and
# prints the charset runs of the shipped sample text through the real libX11.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
echo "== charset runs of samples/hongkong.big5hk (Big5-HKSCS), through libX11 and lcbig5hk"
"${BUILD_DIR:-$root/build}/bin/lcbig5hk-conv" --runs "$root/samples/hongkong.big5hk"
