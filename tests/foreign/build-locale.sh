#!/bin/sh
# Builds one glibc locale for the producers of foreign Compound Text.
#   build-locale.sh DIR SOURCE CHARMAP   (makes DIR/SOURCE.CHARMAP)
# glibc takes a locale only when the codeset in its name is its charmap's.
set -eu
dir=$1 source=$2 charmap=$3
mkdir -p "$dir"
# localedef exits 1 for warnings about characters the charmap lacks; the
# locale is written all the same, so judge by the file it makes.
localedef --no-archive -i "$source" -f "$charmap" "$dir/$source.$charmap" >/dev/null 2>&1 || true
[ -f "$dir/$source.$charmap/LC_CTYPE" ] || {
    echo "build-locale: localedef could not build $source.$charmap (package locales)" >&2
    exit 1
}
