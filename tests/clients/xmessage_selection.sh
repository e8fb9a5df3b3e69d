#!/bin/sh
# An Xaw program in zh_HK.BIG5HK owns a selection of Big5-HKSCS text:
# xmessage under lcbig5hk-run shows 香港 哋 (Big5 AD BB B4 E4, HKSCS 92 5D),
# its text is selected by dragging over it, and requesters read PRIMARY:
# one in C.UTF-8 asks for UTF8_STRING, which Xaw makes from the text's
# Compound Text through libX11 in its own locale, so through the module;
# one in the locale reads the COMPOUND_TEXT back with
# XmbTextPropertyToTextList.
#
#   xmessage_selection.sh LCBIG5HK_RUN TOOLS_DIR SOURCE_DIR
set -u
run=$1 tools=$2 source=$3
. "$(dirname "$0")/common.sh"
need xmessage xdotool

# Fonts of the locale's three charsets, so that the text has its width on
# the screen and a drag over it selects it.
sh "$source/tests/fonts/setup-fonts.sh" "$tmp/fonts" 2>"$tmp/fonts.err" ||
    skip "no fonts for the locale: $(cat "$tmp/fonts.err")"
start_xvfb -fp "$tmp/fonts,/usr/share/fonts/X11/misc,built-ins"

big5_text=$(printf '\255\273\264\344 \222\135')
# Xaw takes the text as the locale's multibyte text only when told to; no
# scroll bar, so that the text starts at the left of the window.
in_background xmessage "$run" xmessage -xrm '*international: true' -xrm '*message.scrollVertical: Never' \
    -geometry +0+0 "$big5_text"
xmessage_pid=$last_pid
xdo search --sync --onlyvisible --class Xmessage >/dev/null 2>&1 ||
    { echo "FAIL: xmessage did not show up: $(cat "$tmp/xmessage.log")"; exit 1; }
# Drag from the left edge of the text past its end.  In trials a press
# chained onto the move in one xdotool call selected nothing; a press after
# a short pause always did.
xdo mousemove 8 12
sleep 0.2
xdo mousedown 1
for x in 30 60 90 120 160 200; do
    xdo mousemove $x 12
    sleep 0.05
done
xdo mouseup 1
requester=$tools/selection_requester
wait_until 5 "$requester" TARGETS >/dev/null ||
    { echo "FAIL: nobody owns PRIMARY after the drag over xmessage's text"; cat "$tmp/xmessage.log"; exit 1; }

targets=$(LC_ALL=C.UTF-8 "$requester" TARGETS)
for target in UTF8_STRING COMPOUND_TEXT; do
    case " $(echo "$targets" | sed -n 's/^targets: //p') " in
        *" $target "*) ;;
        *) fail "xmessage does not offer $target: $targets" ;;
    esac
done

got=$(LC_ALL=C.UTF-8 "$requester" UTF8_STRING | sed -n 's/^bytes: //p')
want="E9 A6 99 E6 B8 AF 20 E5 93 8B"
[ "$got" = "$want" ] || fail "UTF8_STRING from xmessage in the locale: got [$got], want [$want] (香港 哋)"

reply=$("$run" "$requester" COMPOUND_TEXT --text-list)
got=$(echo "$reply" | sed -n 's/^text-list: //p' | tr '\n' '|' | sed 's/|$//')
want="AD BB B4 E4 20 92 5D"
[ "$got" = "$want" ] || fail "COMPOUND_TEXT read back in the locale: got [$got], want [$want]; the reply: $reply"

kill -0 "$xmessage_pid" 2>/dev/null || fail "xmessage died: $(cat "$tmp/xmessage.log")"
finish xmessage_selection
