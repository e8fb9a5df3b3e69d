#!/bin/sh
# lcbig5hk-run with programs the project did not write: xterm sets a
# Big5-HKSCS title in the locale (the module encodes it as Compound Text),
# xprop reads it back; and programs without X run unchanged.
#   wrapper_x11.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
run=$build/bin/lcbig5hk-run
tmp=$(mktemp -d)
xvfb_pid= xterm_pid=
cleanup() {
    [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wait_for_file() { i=0; while [ ! -s "$1" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done; [ -s "$1" ]; }

# --- programs without X: arguments, output and exit status as they are -----
got=$("$run" printf '[%s]' 'a b' '$HOME' "it's" '' '*' '--help')
[ "$got" = "[a b][\$HOME][it's][][*][--help]" ] || fail "arguments changed on the way: $got"
"$run" sh -c 'exit 3'; [ $? = 3 ] || fail "exit status not passed through"
[ "$("$run" locale charmap)" = BIG5-HKSCS ] || fail "locale charmap under the wrapper"
[ "$("$run" sh -c 'echo ok')" = ok ] || fail "sh -c 'echo ok'"
env="$("$run" sh -c 'printf "%s\n" "$LC_ALL" "$XLOCALEDIR" "$LD_PRELOAD"')"
[ "$(echo "$env" | sed -n 1p)" = zh_HK.BIG5-HKSCS ] || fail "LC_ALL: $env"
[ "$(echo "$env" | sed -n 2p)" = "$build/X11/locale:/usr/share/X11/locale" ] || fail "XLOCALEDIR: $env"
[ "$(echo "$env" | sed -n 3p)" = "$build/lib/liblcbig5hk-loader.so" ] || fail "LD_PRELOAD: $env"
# A preload of the caller's stays, ahead of the loading layer.
got=$(LD_PRELOAD=libm.so.6 "$run" sh -c 'echo "$LD_PRELOAD"')
[ "$got" = "libm.so.6:$build/lib/liblcbig5hk-loader.so" ] || fail "LD_PRELOAD appended: $got"
"$run" >/dev/null 2>&1; [ $? = 2 ] || fail "no program: want exit 2"

# --- xterm -T with a Big5-HKSCS title, read back with xprop -----------------
# Big5 "香港", " HK ", HKSCS 92 5D.
title=$(printf '\255\273\264\344 HK \222\135')
Xvfb -displayfd 3 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for_file "$tmp/display" || { echo "FAIL: Xvfb did not start: $(cat "$tmp/xvfb.log")"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"
"$run" xterm -T "$title" -e sh -c 'echo "$WINDOWID" >"$0"; sleep 60' "$tmp/window" 2>"$tmp/xterm.log" &
xterm_pid=$!
wait_for_file "$tmp/window" || { echo "FAIL: xterm did not start: $(cat "$tmp/xterm.log")"; exit 1; }
window=$(cat "$tmp/window")

# The property as the module wrote it: Compound Text with its designations.
raw=$(xprop -id "$window" -f WM_NAME 8x WM_NAME | sed 's/.*= //; s/0x//g; s/,//g')
big5="1b 25 2f 32 3f 3f 4b 41 56 2d 42 49 47 35 2d 31"
hkscs="1b 25 2f 32 3f 3f 4b 41 56 2d 48 4b 53 43 53 2d 31"
want="$big5 ad bb b4 e4 1b 28 42 20 48 4b 20 $hkscs 92 5d"
[ "$raw" = "$want" ] || fail "WM_NAME bytes: [$raw], want [$want]"
xprop -id "$window" WM_NAME | grep -q '^WM_NAME(COMPOUND_TEXT)' || fail "WM_NAME is not COMPOUND_TEXT"
# xprop in the locale decodes it to the title's Big5-HKSCS bytes.
got=$("$run" xprop -id "$window" WM_NAME)
[ "$got" = "WM_NAME(COMPOUND_TEXT) = \"$title\"" ] || fail "xprop in the locale printed: $got"
got=$("$run" xprop -id "$window" WM_ICON_NAME)
[ "$got" = "WM_ICON_NAME(COMPOUND_TEXT) = \"$title\"" ] || fail "icon name: $got"

[ $failures = 0 ] || { echo "$failures failures"; cat "$tmp/xterm.log"; exit 1; }
echo "wrapper_x11: all passed"
