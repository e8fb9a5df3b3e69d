#!/bin/sh
# Builds the glibc locale zh_HK.BIG5-HKSCS into DIR (for LOCPATH=DIR).
#   build-glibc-locale.sh DIR
set -eu
dir=${1:?usage: build-glibc-locale.sh DIR}
mkdir -p "$dir"
# localedef exits 1 for warnings about the source locale; the locale is
# written all the same, so judge by the file it makes.
localedef --no-archive -i zh_HK -f BIG5-HKSCS "$dir/zh_HK.BIG5-HKSCS" || true
[ -f "$dir/zh_HK.BIG5-HKSCS/LC_CTYPE" ] || {
    echo "build-glibc-locale: localedef could not build zh_HK.BIG5-HKSCS (package locales or libc-bin)" >&2
    exit 1
}
