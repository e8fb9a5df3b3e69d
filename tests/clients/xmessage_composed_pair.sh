#!/bin/sh
# xmessage (Xaw) in zh_HK.BIG5HK draws a line that holds the HKSCS pair
# 88 62 (U+00CA U+0304, two wide characters in the C library) whole: Xaw
# turns the line into wide characters with "multiByte" to "wideChar",
# whose per-character loop in libX11 cut it after xÊ.  The ink on the
# screen reaches across the width that XmbTextEscapement gives for the line.
# The picture of the window is left in the build tree.
#
#   xmessage_composed_pair.sh LCBIG5HK_RUN TOOLS_DIR SOURCE_DIR PICTURE.ppm
set -u
run=$1 tools=$2 source=$3 picture=$4
. "$(dirname "$0")/common.sh"
need xmessage xdotool

sh "$source/tests/fonts/setup-fonts.sh" "$tmp/fonts" 2>"$tmp/fonts.err" ||
    skip "no fonts for the locale: $(cat "$tmp/fonts.err")"
start_xvfb -fp "$tmp/fonts,/usr/share/fonts/X11/misc,built-ins"

fonts="-sony-fixed-medium-r-normal--16-*-*-*-*-*-iso8859-1,-arphic-ar pl mingti2l big5-medium-r-normal--16-*-*-*-*-*-big5-0,-arphic-ar pl uming hk-light-r-normal--16-*-*-*-*-*-big5hkscs-0"
# x Ê̄ y 香港 Hong Kong: the pair comes second, the line goes on well past it.
line_hex="78 88 62 79 AD BB B4 E4 20 48 6F 6E 67 20 4B 6F 6E 67"
line=$(printf '\170\210\142\171\255\273\264\344 Hong Kong')
in_background xmessage "$run" xmessage -xrm '*international: true' -xrm "*fontSet: $fonts" \
    -xrm '*message.scrollVertical: Never' -xrm '*message.borderWidth: 0' -geometry +0+0 "$line"
window=$(xdo search --sync --onlyvisible --class Xmessage | head -1)
[ -n "$window" ] || { echo "FAIL: xmessage did not show up: $(cat "$tmp/xmessage.log")"; exit 1; }
sleep 0.5  # let it draw

# The message is the window's first line, 16-pixel glyphs under Xaw's margins.
measure=$("$run" "$tools/line_ink" "$window" 24 "$fonts" "$line_hex" "$picture") ||
    { echo "FAIL: line_ink: $measure"; exit 1; }
escapement=$(echo "$measure" | sed -n 's/^escapement: //p')
last=$(echo "$measure" | sed -n 's/^last: //p')
ink=$(echo "$measure" | sed -n 's/^ink: //p')
echo "escapement $escapement, last character $last, ink columns $ink (picture: $picture)"
[ "$ink" != none ] || fail "no ink on the line"
if [ "$ink" != none ]; then
    set -- $ink
    width=$(($2 - $1 + 1))
    # The ink of the last character may end short of its advance, never
    # short of the line's other characters.
    [ "$width" -ge $((escapement - last)) ] ||
        fail "the line is cut: ink $width pixels wide, the whole line $escapement"
    [ "$width" -le $((escapement + 4)) ] || fail "ink $width pixels wide, wider than the line ($escapement)"
fi
finish xmessage_composed_pair
