#!/bin/sh
# Extracts the four private locale headers of the installed libX11 from the
# Debian source package of exactly that version.
#
#   fetch-libx11-headers.sh OUTDIR [SCRATCHDIR]
#
# The module touches libX11's internal records (XLCd, XlcConv, CodeSet, ...),
# whose layout only those headers give; they differ between versions, so they
# must come from the very version that will load the module.  Only the four
# headers are kept; nothing else of the source package is unpacked.
set -eu

out=${1:?usage: fetch-libx11-headers.sh OUTDIR [SCRATCHDIR]}
scratch=${2:-$out/.libx11-src}
headers="Xlcint.h XlcPublic.h XlcPubI.h XlcGeneric.h"

fail() { echo "fetch-libx11-headers: $*" >&2; exit 1; }

version=$(dpkg-query -W -f='${Version}' libx11-dev 2>/dev/null) ||
    fail "libx11-dev is not installed (apt-get install libx11-dev)"
[ -n "$version" ] || fail "libx11-dev is not installed (apt-get install libx11-dev)"

mkdir -p "$out" "$scratch/lists/partial" "$scratch/archives/partial"

# A deb-src list made from the machine's own deb sources, used only for this
# download: the system's apt configuration is not touched.
list="$scratch/sources.list"
: >"$list"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: take URIs, Suites and Components of each "Types: deb" stanza.
    awk '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
                n = split(uris, u, " "); m = split(suites, s, " ")
                for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                    print "deb-src " u[i] " " s[j] " " comps
            }
            types = uris = suites = comps = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^Types:/      { sub(/^Types:[ \t]*/, "");      types = $0 }
        /^URIs:/       { sub(/^URIs:[ \t]*/, "");       uris = $0 }
        /^Suites:/     { sub(/^Suites:[ \t]*/, "");     suites = $0 }
        /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
        END { flush() }' "$f" >>"$list"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[ \t]*deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?/deb-src /p' "$f" >>"$list"
done
[ -s "$list" ] || fail "no Debian sources found in /etc/apt to fetch libx11 $version from"

apt_opts="-o Dir::Etc::SourceList=$list -o Dir::Etc::SourceParts=/dev/null \
 -o Dir::State::Lists=$scratch/lists -o Dir::Cache::Archives=$scratch/archives \
 -o APT::Get::List-Cleanup=0"

tarball=$(ls "$scratch"/libx11_*.orig.tar.* 2>/dev/null | head -n1 || true)
if [ -z "$tarball" ]; then
    # shellcheck disable=SC2086
    apt-get $apt_opts -qq update >&2 ||
        fail "could not read the source index (network?); or configure with -DLIBX11_SOURCE_DIR=/path/to/libX11"
    # shellcheck disable=SC2086
    (cd "$scratch" && apt-get $apt_opts -qq source --download-only "libx11=$version") >&2 ||
        fail "could not download the source of libx11 $version; or configure with -DLIBX11_SOURCE_DIR=/path/to/libX11"
    tarball=$(ls "$scratch"/libx11_*.orig.tar.* 2>/dev/null | head -n1 || true)
fi
[ -n "$tarball" ] || fail "the source package of libx11 $version has no orig tarball"

members=""
for h in $headers; do
    m=$(tar -tf "$tarball" | grep "/src/xlibi18n/$h\$" | head -n1)
    [ -n "$m" ] || fail "$h is missing from $tarball"
    members="$members $m"
done
# shellcheck disable=SC2086
tar -xf "$tarball" -C "$out" --strip-components=3 $members
echo "$version" >"$out/LIBX11_VERSION"
