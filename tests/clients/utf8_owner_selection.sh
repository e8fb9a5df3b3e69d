#!/bin/sh
# A client of a UTF-8 locale owns PRIMARY with 香港 哋 and hands it out as
# the Compound Text that libX11 writes there (Xutf8TextListToTextProperty):
# in C.UTF-8 that is JIS X 0208 for 香港 and a UTF-8 segment for 哋, in
# zh_HK.UTF-8 big5hkscs-0 extended segments.  A requester in zh_HK.BIG5HK
# reads it with XmbTextPropertyToTextList and must get the Big5-HKSCS bytes.
#
#   utf8_owner_selection.sh LCBIG5HK_RUN TOOLS_DIR UTF8_LOCPATH
set -u
run=$1 tools=$2 utf8_locpath=$3
. "$(dirname "$0")/common.sh"

start_xvfb
utf8_text=$(printf '\351\246\231\346\270\257 \345\223\213')
want="AD BB B4 E4 20 92 5D"
for owner_locale in C.UTF-8 zh_HK.UTF-8; do
    in_background owner env LOCPATH="$utf8_locpath" LC_ALL=$owner_locale "$tools/selection_owner" "$utf8_text"
    owner_pid=$last_pid
    if ! wait_until 10 log_has "$tmp/owner.log" '^owner ready'; then
        fail "the owner in $owner_locale did not start: $(cat "$tmp/owner.log")"
        continue
    fi
    sent=$(sed -n 's/^compound-text: //p' "$tmp/owner.log")
    reply=$("$run" "$tools/selection_requester" COMPOUND_TEXT --text-list)
    got=$(echo "$reply" | sed -n 's/^text-list: //p' | tr '\n' '|' | sed 's/|$//')
    [ "$got" = "$want" ] ||
        fail "Compound Text of an owner in $owner_locale [$sent], read in the locale: got [$got], want [$want]"
    kill "$owner_pid" 2>/dev/null
    wait "$owner_pid" 2>/dev/null
done
finish utf8_owner_selection
