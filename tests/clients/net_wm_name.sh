#!/bin/sh
# Window titles that the whole desktop reads.  On Xvfb with the openbox
# window manager, programs in zh_HK.BIG5HK under lcbig5hk-run (xterm,
# xmessage, and title_client, which names its windows with libX11's calls
# on command) get _NET_WM_NAME and _NET_WM_ICON_NAME in UTF-8 beside their
# Compound Text titles: wmctrl and xprop in C.UTF-8 read them, while
# WM_NAME stays the module's form.  Title changes are followed; a program's
# own _NET_WM_NAME is left alone; LCBIG5HK_NET_WM_NAME=0 and other locales
# get nothing.
#
# It leaves a picture of xterm's title bar as openbox draws it from
# _NET_WM_NAME in ARTIFACTS/wm-title.png (docs/wm-title.png is one).
#
#   net_wm_name.sh LCBIG5HK_RUN TOOLS_DIR LOADING_LAYER ARTIFACTS
set -u
run=$1 tools=$2 layer=$3 artifacts=$4
. "$(dirname "$0")/common.sh"
need openbox wmctrl xterm xmessage xprop iconv
export LC_ALL=C.UTF-8
start_xvfb
# openbox reads and writes its settings in the XDG directories.
XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data in_background openbox openbox
wait_until 20 sh -c 'wmctrl -m >/dev/null 2>&1' || { echo "FAIL: openbox did not start: $(cat "$tmp/openbox.log")"; exit 1; }

utf8() { printf '%s' "$1" | iconv -f BIG5-HKSCS -t UTF-8; }
# The title that wmctrl lists for window $1 (as wmctrl writes ids: 0x%08x).
wm_title() { wmctrl -l 2>/dev/null | sed -n "s/^$1 \{1,\}-\{0,1\}[0-9]\{1,\} \{1,\}[^ ]\{1,\} //p"; }
wm_title_is() { [ "$(wm_title "$1")" = "$2" ]; }
# expect_wm_title ID WANT WHAT: the window manager lists window ID (once it
# manages it) with the title WANT.
expect_wm_title() {
    wait_until 10 wm_title_is "$1" "$2" || fail "$3: wmctrl lists [$(wm_title "$1")], want [$2]"
}
# expect_prop ID PROPERTY WANT WHAT: xprop prints WANT for it.
expect_prop() {
    got=$(xprop -id "$1" "$2")
    [ "$got" = "$3" ] || fail "$4: xprop printed [$got], want [$3]"
}
window_of_class() { wmctrl -lx 2>/dev/null | awk -v class="$1" '$3 == class { print $1; exit }'; }
window_of_class_exists() { [ -n "$(window_of_class "$1")" ]; }

# Big5 香港, ASCII, HKSCS 哋 and 𧉧 (beyond the BMP: four bytes of UTF-8).
title=$(printf '\255\273\264\344 HK \222\135\207\105')
want=$(utf8 "$title")
# WM_NAME as the module writes it, as xprop prints its bytes.
big5="0x1b, 0x25, 0x2f, 0x32, 0x3f, 0x3f, 0x4b, 0x41, 0x56, 0x2d, 0x42, 0x49, 0x47, 0x35, 0x2d, 0x31"
hkscs="0x1b, 0x25, 0x2f, 0x32, 0x3f, 0x3f, 0x4b, 0x41, 0x56, 0x2d, 0x48, 0x4b, 0x53, 0x43, 0x53, 0x2d, 0x31"
module_form="$big5, 0xad, 0xbb, 0xb4, 0xe4, 0x1b, 0x28, 0x42, 0x20, 0x48, 0x4b, 0x20, $hkscs, 0x92, 0x5d, 0x87, 0x45"
expect_module_title() {  # expect_module_title ID WHAT
    got=$(xprop -id "$1" -f WM_NAME 8x WM_NAME)
    [ "$got" = "WM_NAME(COMPOUND_TEXT) = $module_form" ] || fail "$2: WM_NAME bytes: $got"
    got=$("$run" xprop -id "$1" WM_NAME)
    [ "$got" = "WM_NAME(COMPOUND_TEXT) = \"$title\"" ] || fail "$2: xprop in the locale printed [$got]"
}

# --- programs of others ------------------------------------------------------
in_background xterm "$run" xterm -geometry 48x4 -T "$title" -n "$title"
wait_until 10 window_of_class_exists xterm.XTerm || { echo "FAIL: xterm did not show up: $(cat "$tmp/xterm.log")"; exit 1; }
id=$(window_of_class xterm.XTerm)
expect_wm_title "$id" "$want" "xterm -T"
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME(UTF8_STRING) = \"$want\"" "xterm -T"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME(UTF8_STRING) = \"$want\"" "xterm -n"
expect_module_title "$id" "xterm -T"
# The title bar and the top of the window, from the frame's extents.
if command -v import >/dev/null && command -v xwininfo >/dev/null; then
    set -- $(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')  # left right top bottom
    x=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')
    width=$(xwininfo -id "$id" | sed -n 's/.*Width: *//p')
    mkdir -p "$artifacts"
    [ $# = 4 ] && import -window root -crop "$((width + $1 + $2))x$(($3 + 24))+$((x - $1))+$((y - $3))" \
        "$artifacts/wm-title.png" 2>/dev/null
fi

# Xaw converts the title as the locale's text only when told to.
in_background xmessage "$run" xmessage -xrm '*international: true' -title "$title" "$title"
wait_until 10 window_of_class_exists xmessage.Xmessage || { echo "FAIL: xmessage did not show up: $(cat "$tmp/xmessage.log")"; exit 1; }
id=$(window_of_class xmessage.Xmessage)
expect_wm_title "$id" "$want" "xmessage -title"
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME(UTF8_STRING) = \"$want\"" "xmessage -title"
expect_module_title "$id" "xmessage -title"

# --- title_client: changes, the program's own value, off, other locales ----
# start_client NAME COMMAND...: title_client, run by COMMAND (lcbig5hk-run,
# say), reading its commands from the FIFO $tmp/NAME.in.
start_client() {
    name=$1
    shift
    mkfifo "$tmp/$name.in"
    in_background "$name" "$@" "$tools/title_client" "$tmp/$name.in"
}
done_count_is() { [ "$(grep -c '^done' "$tmp/$1.log")" -ge "$2" ]; }
# send NAME COMMAND...: one command, done (the client has synced) on return.
send() {
    name=$1
    shift
    count=$(($(grep -c '^done' "$tmp/$name.log") + 1))
    timeout 5 sh -c 'printf "%s\n" "$1" >"$2"' - "$*" "$tmp/$name.in" &&
        wait_until 10 done_count_is "$name" "$count" ||
        { echo "FAIL: $name did not do [$*]: $(cat "$tmp/$name.log")"; exit 1; }
}
# new_window NAME: a new window of client NAME; its id (wmctrl's form) in $id.
new_window() {
    send "$1" window
    id=$(printf '0x%08x' "$(sed -n 's/^done window //p' "$tmp/$1.log" | tail -n 1)")
}

title2=$(printf '\244\105\300\163 \210\142')  # Big5 九龍, HKSCS 88 62 (two characters: Ê̄)
want2=$(utf8 "$title2")
start_client changes "$run"
new_window changes
send changes mb "$title"
expect_wm_title "$id" "$want" "XmbSetWMProperties"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME(UTF8_STRING) = \"$want\"" "XmbSetWMProperties, icon name"
expect_module_title "$id" "XmbSetWMProperties"
send changes mb "$title2"
expect_wm_title "$id" "$want2" "XmbSetWMProperties again"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME(UTF8_STRING) = \"$want2\"" "XmbSetWMProperties again, icon name"
send changes store "Plain ASCII"
expect_wm_title "$id" "Plain ASCII" "XStoreName"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME(UTF8_STRING) = \"$want2\"" "XStoreName leaves the icon name"
send changes store "$(printf 'Caf\351')"  # STRING is Latin-1
expect_prop "$id" _NET_WM_NAME '_NET_WM_NAME(UTF8_STRING) = "Café"' "XStoreName, Latin-1"
# Standard Compound Text as other producers write it: JIS X 0208 香港 in GL,
# Latin-1 in GR, a UTF-8 segment (哋).
send changes ct "1B 24 28 42 39 61 39 41 1B 28 42 20 1B 2D 41 E9 20 1B 25 47 E5 93 8B 1B 25 40"
expect_prop "$id" _NET_WM_NAME '_NET_WM_NAME(UTF8_STRING) = "香港 é 哋"' "XSetWMName, standard Compound Text"
# A title of another type is left to the readers: no UTF-8 title of old.
send changes utf8 "UTF-8 title"
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME:  not found." "WM_NAME as UTF8_STRING"
send changes mb "$title"
send changes delete
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME:  not found." "WM_NAME deleted"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME:  not found." "WM_ICON_NAME deleted"

# The program's own _NET_WM_NAME wins, set before or after the title.
new_window changes
send changes own "mine"
send changes mb "$title"
expect_wm_title "$id" "mine" "own _NET_WM_NAME first"
expect_module_title "$id" "own _NET_WM_NAME first"
expect_prop "$id" _NET_WM_ICON_NAME "_NET_WM_ICON_NAME:  not found." "own _NET_WM_NAME first, icon name"
new_window changes
send changes mb "$title"
send changes own "mine too"
send changes mb "$title2"
send changes delete
expect_wm_title "$id" "mine too" "own _NET_WM_NAME after the title"

# Turned off.
start_client off env LCBIG5HK_NET_WM_NAME=0 "$run"
new_window off
send off mb "$title"
expect_module_title "$id" "LCBIG5HK_NET_WM_NAME=0"
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME:  not found." "LCBIG5HK_NET_WM_NAME=0"

# Another locale with the loading layer: libX11 alone writes the title.
start_client utf8 env LD_PRELOAD="$layer" LC_ALL=C.UTF-8
new_window utf8
send utf8 mb "$want"
expect_prop "$id" _NET_WM_NAME "_NET_WM_NAME:  not found." "C.UTF-8"
case $(xprop -id "$id" WM_NAME) in
    "WM_NAME(COMPOUND_TEXT) = "*) ;;
    *) fail "C.UTF-8: no WM_NAME: $(xprop -id "$id" WM_NAME)" ;;
esac

finish net_wm_name
