#!/bin/sh
# The Debian package: its files, dependencies and maintainer scripts, then
# its contents unpacked into a temporary root and run from there as postinst
# would leave them.
#   install_deb.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
    { echo "FAIL: cpack: $(cat "$tmp/cpack.log")"; exit 1; }
deb=$(ls "$tmp"/pkg/*.deb)
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
private=$(echo "$files" | sed -n 's|/liblcbig5hk-loader.so$||p')
[ -n "$private" ] || fail "no loading layer in the package"
for f in /usr/bin/lcbig5hk-conv /usr/bin/lcbig5hk-run "$private/build-glibc-locale.sh" \
         "$private/X11/locale/common/lcbig5hk.so.2" "$private/X11/locale/locale.alias" \
         "$private/X11/locale/locale.dir" "$private/X11/locale/zh_HK.BIG5HK/XLC_LOCALE" \
         "$private/X11/locale/zh_HK.BIG5HK/XI18N_OBJS"; do
    echo "$files" | grep -qx -- "$f" || fail "not in the package: $f"
done
# Only the package's own directories; the glibc locale is built in postinst.
stray=$(echo "$files" | grep -v -e '/$' -e '^/usr/bin/lcbig5hk-' -e "^$private/")
[ -z "$stray" ] || fail "files outside the package's directories: $stray"
echo "$files" | grep -q 'zh_HK.BIG5-HKSCS' && fail "the package carries a prebuilt glibc locale"

depends=$(dpkg-deb -f "$deb" Depends)
for d in 'libx11-6 (>= ' 'locales' 'libc-bin' 'libc6'; do
    case $depends in *"$d"*) ;; *) fail "Depends lacks $d: $depends" ;; esac
done
case $depends in *libx11-private*) fail "Depends names libx11-private, which nothing provides" ;; esac

dpkg-deb -e "$deb" "$tmp/control"
grep -q "$private/build-glibc-locale.sh $private/locale" "$tmp/control/postinst" || fail "postinst does not build the glibc locale"
grep -q "rm -rf $private/locale/zh_HK.BIG5-HKSCS" "$tmp/control/prerm" || fail "prerm does not remove the glibc locale"

# Unpacked elsewhere and set up as postinst does, the package works.
dpkg-deb -x "$deb" "$tmp/root"
root=$(readlink -f "$tmp/root")
sh "$root$private/build-glibc-locale.sh" "$root$private/locale" >/dev/null 2>&1 || fail "build-glibc-locale.sh"
clean_env() { env -u XLOCALEDIR -u LOCPATH -u LD_PRELOAD -u LC_ALL "$@"; }
clean_env "$root/usr/bin/lcbig5hk-conv" --round-trip "$src/samples/hongkong.big5hk" >"$tmp/rt" || fail "round trip: $(cat "$tmp/rt")"
clean_env "$root/usr/bin/lcbig5hk-conv" --where | grep -q "^module: $root$private/X11/locale/common/lcbig5hk.so.2" ||
    fail "unpacked tool does not use its own module"
[ "$(clean_env "$root/usr/bin/lcbig5hk-run" locale charmap)" = BIG5-HKSCS ] || fail "unpacked wrapper"

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "install_deb: all passed"
