#!/bin/sh
# The loading layer, seen from outside: a program linked to libX11 alone runs
# with and without the layer preloaded.  Other locales behave exactly as
# without it; zh_HK.BIG5HK gets the module's converters; a bad XI18N_OBJS
# entry gives one line on stderr and leaves libX11's own loaders in charge.
set -u
build=$1
probe=$build/tests/xlc_probe
[ -x "$probe" ] || probe=$build/bin/xlc_probe
layer=$build/lib/liblcbig5hk-loader.so
export XLOCALEDIR="$build/X11/locale:$build/tests/X11/locale:/usr/share/X11/locale"
export LOCPATH="$build/glibc-locale"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() {  # run NAME C_LOCALE [X_LOCALE]: plain and preloaded
    name=$1; shift
    "$probe" "$@" >"$tmp/$name.plain" 2>"$tmp/$name.plain.err"
    LD_PRELOAD=$layer "$probe" "$@" >"$tmp/$name.layer" 2>"$tmp/$name.layer.err"
}

# Locales the module has nothing to do with.
for case in "c C" "utf8 C.UTF-8" "stock zh_HK.BIG5-HKSCS zh_HK.big5hkscs"; do
    set -- $case
    run "$@"
    cmp -s "$tmp/$1.plain" "$tmp/$1.layer" || { fail "$1: libX11 behaves differently with the layer"; diff "$tmp/$1.plain" "$tmp/$1.layer"; }
    [ -s "$tmp/$1.layer.err" ] && { fail "$1: the layer wrote to stderr"; cat "$tmp/$1.layer.err"; }
    grep -q 'lcbig5hk' "$tmp/$1.layer" && fail "$1: the module serves a locale not its own"
done
grep -q '^database' "$tmp/stock.plain" || fail "stock: libX11 has no zh_HK.big5hkscs database"

# The module's own locale: libX11's generic converters without the layer,
# the module's with it.
run own zh_HK.BIG5-HKSCS
grep -q '^multiByte->charSet from lcbig5hk.so.2' "$tmp/own.layer" || { fail "own: the module does not serve zh_HK.BIG5HK"; cat "$tmp/own.layer"; }
grep -q '^multiByte->charSet from libX11' "$tmp/own.plain" || fail "own: without the layer libX11 should serve it"
grep -q '3 code sets: ISO8859-1:GL BIG5-0:GLGR BIG5HKSCS-0:GLGR' "$tmp/own.layer" || fail "own: code sets"
[ -s "$tmp/own.layer.err" ] && { fail "own: the layer wrote to stderr"; cat "$tmp/own.layer.err"; }

# Broken XI18N_OBJS entries.
for case in "BADPATH contains ../" "NOFILE cannot load" "NOSYM has no entry point"; do
    set -- $case
    locale=zh_HK.$1; shift
    run "$locale" zh_HK.BIG5-HKSCS "$locale"
    cmp -s "$tmp/$locale.plain" "$tmp/$locale.layer" || { fail "$locale: libX11's loaders are not in charge"; diff "$tmp/$locale.plain" "$tmp/$locale.layer"; }
    lines=$(wc -l <"$tmp/$locale.layer.err")
    [ "$lines" -eq 1 ] || fail "$locale: $lines lines on stderr, expected 1"
    grep -q "^lcbig5hk-loader: .*$*" "$tmp/$locale.layer.err" || { fail "$locale: unclear message"; cat "$tmp/$locale.layer.err"; }
done

[ "$failures" -eq 0 ] && echo "loader layer: all cases pass"
exit "$failures"
