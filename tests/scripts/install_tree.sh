#!/bin/sh
# cmake --install into a temporary root, then the installed tool and wrapper
# run from there: they find the installed data and module, not the build
# tree's, also through a symlink and with the prefix chosen at install time.
#   install_tree.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
clean_env() { env -u XLOCALEDIR -u LOCPATH -u LD_PRELOAD -u LC_ALL "$@"; }

DESTDIR="$tmp/root" cmake --install "$build" --prefix /opt/lcbig5hk >"$tmp/install.log" 2>&1 ||
    { echo "FAIL: install: $(cat "$tmp/install.log")"; exit 1; }
prefix=$(readlink -f "$tmp/root/opt/lcbig5hk")
private=$(cd "$prefix" && find . -name liblcbig5hk-loader.so | sed 's|^\./||; s|/liblcbig5hk-loader.so$||')
[ -n "$private" ] || { echo "FAIL: no loading layer installed"; exit 1; }
for f in bin/lcbig5hk-conv bin/lcbig5hk-run "$private/build-glibc-locale.sh" \
         "$private/X11/locale/common/lcbig5hk.so.2" "$private/X11/locale/locale.alias" \
         "$private/X11/locale/locale.dir" "$private/X11/locale/zh_HK.BIG5HK/XLC_LOCALE" \
         "$private/X11/locale/zh_HK.BIG5HK/XI18N_OBJS" "$private/locale/zh_HK.BIG5-HKSCS/LC_CTYPE"; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
# Everything under the prefix: nothing of the system's is written.
outside=$(cd "$tmp/root" && find . -type f ! -path './opt/lcbig5hk/*')
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

# The installed tool uses the installed data and module.
where=$(clean_env "$prefix/bin/lcbig5hk-conv" --where)
echo "$where" | grep -q "^module: $prefix/$private/X11/locale/common/lcbig5hk.so.2$" || fail "tool's module: $where"
echo "$where" | grep -q "^X locale directories: $prefix/$private/X11/locale:/usr/share/X11/locale$" || fail "tool's data: $where"
clean_env "$prefix/bin/lcbig5hk-conv" --runs "$src/samples/hongkong.big5hk" >"$tmp/runs.installed"
"$build/bin/lcbig5hk-conv" --runs "$src/samples/hongkong.big5hk" >"$tmp/runs.build"
cmp -s "$tmp/runs.installed" "$tmp/runs.build" || fail "installed tool's runs differ from the build tree's"
clean_env "$prefix/bin/lcbig5hk-conv" --round-trip "$src/samples/hongkong.big5hk" >/dev/null || fail "installed round trip"

# The installed wrapper, called by path and through a symlink elsewhere.
ln -s "$prefix/bin/lcbig5hk-run" "$tmp/lcbig5hk-run"
for run in "$prefix/bin/lcbig5hk-run" "$tmp/lcbig5hk-run"; do
    got=$(clean_env "$run" sh -c 'printf "%s|%s|%s|%s" "$XLOCALEDIR" "$LOCPATH" "$LD_PRELOAD" "$LC_ALL"')
    want="$prefix/$private/X11/locale:/usr/share/X11/locale|$prefix/$private/locale|$prefix/$private/liblcbig5hk-loader.so|zh_HK.BIG5-HKSCS"
    [ "$got" = "$want" ] || fail "$run environment: [$got], want [$want]"
    [ "$(clean_env "$run" locale charmap)" = BIG5-HKSCS ] || fail "$run: locale charmap"
done
# The tool under the wrapper keeps the wrapper's paths.
clean_env "$prefix/bin/lcbig5hk-run" "$prefix/bin/lcbig5hk-conv" --where | grep -q "^module: $prefix/$private/" ||
    fail "tool under the installed wrapper"
# Without its glibc locale the wrapper says how to build it.
rm -rf "$prefix/$private/locale"
clean_env "$prefix/bin/lcbig5hk-run" true 2>"$tmp/err"
[ $? != 0 ] && grep -q "build-glibc-locale.sh" "$tmp/err" || fail "missing glibc locale: $(cat "$tmp/err")"

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "install_tree: all passed"
