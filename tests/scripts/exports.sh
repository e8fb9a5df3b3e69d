#!/bin/sh
# The module's dynamic symbol table exports the entry point and the
# convert operations that hosts may look up (all but the two from
# "charSet"), and nothing else.
set -eu
build=$1
module=$build/X11/locale/common/lcbig5hk.so.2
expected="_XlcHkbig5Loader
big5hk_ctstombs
big5hk_ctstoutf8
big5hk_ctstowcs
big5hk_mbstocs
big5hk_mbstocts
big5hk_mbstostr
big5hk_mbstoutf8
big5hk_mbstowcs
big5hk_mbtocs
big5hk_strtombs
big5hk_strtowcs
big5hk_utf8tocts
big5hk_utf8tombs
big5hk_utf8tostr
big5hk_utf8towcs
big5hk_wcstocs
big5hk_wcstocts
big5hk_wcstombs
big5hk_wcstostr
big5hk_wcstoutf8"
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ:"
    printf '%s\n' "$actual" | diff - "$(printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/lcbig5hk-exports.$$"; echo "${TMPDIR:-/tmp}/lcbig5hk-exports.$$")" || true
    rm -f "${TMPDIR:-/tmp}/lcbig5hk-exports.$$"
    exit 1
fi
echo "exports: ok"
