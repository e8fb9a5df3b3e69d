#!/bin/sh
# The loading layer, seen from outside: a program linked to libX11 alone runs
# with and without the layer preloaded.  Other locales behave exactly as
# without it; zh_HK.BIG5HK gets the module's converters; a bad XI18N_OBJS
# entry gives one line on stderr and leaves libX11's own loaders in charge;
# crafted tables (long lines, FIFOs, devices, a built-in loader first) are
# read as libX11 would read them, and never hang it.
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

# Crafted XI18N_OBJS tables, one locale directory each: the table (written
# by xi18n_objs_NAME), whose converters serve the locale, and the one line
# the layer writes on stderr ('-': none).  The probe runs with a time limit,
# as a table that never ends would keep libX11 waiting.
crafted=$tmp/crafted
mkdir "$crafted"
ln -s "$(cd "$build/X11/locale/common" && pwd)" "$crafted/common"
module_entry=$(printf 'XLC\tcommon/lcbig5hk\t_XlcHkbig5Loader')
xs() { head -c "$1" /dev/zero | tr '\0' x; }
# Byte 1,024 of a long comment starts an entry: still the comment.
xi18n_objs_LONGCOMMENT() { { printf '#'; xs 1022; echo "$module_entry"; } >"$1"; }
# The entry after a long comment line.
xi18n_objs_AFTERLONG() { { printf '#'; xs 5000; echo; echo "$module_entry"; } >"$1"; }
# libX11 stops at the first entry that works: a built-in loader's.
xi18n_objs_BUILTIN() { printf 'XLC\tcommon/xlibi18n\t_XlcGenericLoader\n%s\n' "$module_entry" >"$1"; }
# The same across the two tables libX11 reads as one list: the locale
# directory's, then the locale library directory's (XLOCALELIBDIR).
crafted_lib=$tmp/crafted-lib
mkdir -p "$crafted_lib/zh_HK.BUILTINLIB"
ln -s "$crafted/common" "$crafted_lib/common"
printf 'zh_HK.BUILTINLIB/XLC_LOCALE\tzh_HK.BUILTINLIB\n' >"$crafted_lib/locale.dir"
echo "$module_entry" >"$crafted_lib/zh_HK.BUILTINLIB/XI18N_OBJS"
xi18n_objs_BUILTINLIB() { printf 'XLC\tcommon/xlibi18n\t_XlcGenericLoader\n' >"$1"; }
xi18n_objs_FIFO() { mkfifo "$1"; }
xi18n_objs_DEVZERO() { ln -s /dev/zero "$1"; }
xi18n_objs_DIRECTORY() { mkdir "$1"; }
xi18n_objs_HUGE() {
    { i=0; while [ $i -lt 70 ]; do printf '#'; xs 1000; echo; i=$((i + 1)); done; echo "$module_entry"; } >"$1"
}
while read -r name served message; do
    locale=zh_HK.$name
    mkdir "$crafted/$locale"
    cp "$build/X11/locale/zh_HK.BIG5HK/XLC_LOCALE" "$crafted/$locale/"
    printf '%s/XLC_LOCALE\t%s\n%s/XLC_LOCALE:\t%s\n' "$locale" "$locale" "$locale" "$locale" >>"$crafted/locale.dir"
    "xi18n_objs_$name" "$crafted/$locale/XI18N_OBJS"
    XLOCALEDIR=$crafted XLOCALELIBDIR=$crafted_lib LD_PRELOAD=$layer timeout 10 "$probe" zh_HK.BIG5-HKSCS "$locale" \
        >"$tmp/$locale.out" 2>"$tmp/$locale.err" </dev/null
    rc=$?
    [ $rc = 124 ] && fail "$locale: libX11 still waits after 10 s"
    grep -q "^multiByte->charSet from $served" "$tmp/$locale.out" ||
        { fail "$locale: want the converters of $served (exit $rc)"; cat "$tmp/$locale.out"; }
    if [ "$message" = - ]; then
        [ -s "$tmp/$locale.err" ] && { fail "$locale: the layer wrote to stderr"; cat "$tmp/$locale.err"; }
    else
        lines=$(wc -l <"$tmp/$locale.err")
        [ "$lines" -eq 1 ] && grep -q "^lcbig5hk-loader: .*XI18N_OBJS: $message" "$tmp/$locale.err" ||
            { fail "$locale: want one line '$message' on stderr"; cat "$tmp/$locale.err"; }
    fi
done <<EOF
LONGCOMMENT libX11 -
AFTERLONG lcbig5hk.so.2 -
BUILTIN libX11 -
BUILTINLIB libX11 -
FIFO libX11 not a regular file, ignored
DEVZERO libX11 not a regular file, ignored
DIRECTORY libX11 not a regular file, ignored
HUGE libX11 larger than 65536 bytes, ignored
EOF

[ "$failures" -eq 0 ] && echo "loader layer: all cases pass"
exit "$failures"
