#!/bin/sh
# Typing through hime, a real XIM input method, into a client that runs in
# zh_HK.BIG5HK: Cangjie "rgpd" + space commits 哋 (HKSCS 92 5D, U+54CB).
# hime sends the commit as Compound Text written by libX11 in its own
# locale, and the client's libX11 decodes it with the module for
# XmbLookupString and XwcLookupString, and for Xutf8LookupString.
# hime's Cangjie table (cj.gtab) has 哋 alone under rgpd, so space commits
# it without a choice of candidates.
#
#   hime_xim.sh utf8|big5hk LCBIG5HK_RUN TOOLS_DIR UTF8_LOCPATH
#
# utf8:   hime in zh_HK.UTF-8 (its Compound Text has big5hkscs-0 extended
#         segments);
# big5hk: hime itself under lcbig5hk-run, in zh_HK.BIG5HK.
#
# A commit goes to the first lookup call that asks for it, so the client
# has three windows, one input context and one lookup call each, and the
# same keys are typed into each in turn.
set -u
mode=$1 run=$2 tools=$3 utf8_locpath=$4
. "$(dirname "$0")/common.sh"
need hime xdotool xprop

home=$tmp/home
# hime copies its user files into ~/.config/hime only when that exists
# (its setup script cannot make it: it needs bash's pushd under /bin/sh).
mkdir -p "$home/.config/hime/config"
# hime also runs "mkdir -p ~/.config/hime/config" for the home of its
# passwd entry, whatever HOME says.  That home is not ours to leave things
# in: take the directories away again when they are empty and were made or
# changed during the test (another test's hime may run at the same time),
# and ~/.config when it was not there before.
real_home=$(getent passwd "$(id -u)" | cut -d: -f6)
touch "$tmp/start"
[ -e "$real_home/.config" ] && had_config=yes || had_config=no
after_stop() {
    [ -n "$real_home" ] || return 0
    for dir in "$real_home/.config/hime/config" "$real_home/.config/hime"; do
        [ -n "$(find "$dir" -maxdepth 0 -empty -newer "$tmp/start" 2>/dev/null)" ] && rmdir "$dir"
    done
    [ $had_config = no ] && rmdir "$real_home/.config" 2>/dev/null
}

[ "$(LOCPATH=$utf8_locpath LC_ALL=zh_HK.UTF-8 locale charmap 2>/dev/null)" = UTF-8 ] ||
    { echo "FAIL: no glibc locale zh_HK.UTF-8 in $utf8_locpath"; exit 1; }

start_xvfb

hime_is_serving() { xprop -root XIM_SERVERS 2>/dev/null | grep -q '@server=hime'; }
hime_settled() { hime_is_serving || ! kill -0 "$hime_pid" 2>/dev/null; }

# start_hime utf8|big5hk: hime on the display, true once it serves XIM.
# Nothing of the desktop's: its own home, temporary directory (its socket)
# and no input method of its own to connect to.  No window manager: focus
# is set by xdotool, and hime's windows need none.
start_hime() {
    locale_of_hime=$1
    set -- env -u XMODIFIERS -u GTK_IM_MODULE -u DBUS_SESSION_BUS_ADDRESS HOME="$home" TMPDIR="$tmp" NO_AT_BRIDGE=1
    if [ "$locale_of_hime" = utf8 ]; then
        set -- "$@" LOCPATH="$utf8_locpath" LC_ALL=zh_HK.UTF-8 hime
    else
        set -- "$@" "$run" hime
    fi
    (cd "$home" && exec timeout 80 "$@") >"$tmp/hime.log" 2>&1 &
    hime_pid=$!
    started="$hime_pid $started"
    wait_until 20 hime_settled
    hime_is_serving
}

why_not() {
    if kill -0 "$hime_pid" 2>/dev/null; then
        echo "hime did not start its XIM server within 20 s: $(tail -n 20 "$tmp/hime.log")"
    else
        echo "hime exited at start: $(tail -n 20 "$tmp/hime.log")"
    fi
}

if ! start_hime "$mode"; then
    reason=$(why_not)
    [ "$mode" = utf8 ] && skip "$reason"
    # hime that serves in zh_HK.UTF-8 but not in the locale is a fault of ours.
    kill "$hime_pid" 2>/dev/null
    wait "$hime_pid" 2>/dev/null
    start_hime utf8 && { echo "FAIL: hime starts in zh_HK.UTF-8 but not under lcbig5hk-run: $reason"; exit 1; }
    skip "$reason (and in zh_HK.UTF-8 too)"
fi

in_background client env XMODIFIERS=@im=hime "$run" "$tools/xim_client" --wait 5 mb wc utf8
wait_until 10 log_has "$tmp/client.log" '^window utf8 ' || {
    echo "FAIL: xim_client did not open its windows:"
    cat "$tmp/client.log"
    exit 1
}

for case in "mb XmbLookupString 92 5D" "wc XwcLookupString U+54CB" "utf8 Xutf8LookupString E5 93 8B"; do
    set -- $case
    api=$1 call=$2
    shift 2
    want=$*
    window=$(sed -n "s/^window $api //p" "$tmp/client.log")
    xdo windowfocus --sync "$window"
    # Keys that come before hime has answered a switch go past it: wait.
    sleep 0.5
    xdo key ctrl+space
    sleep 0.5
    xdo key ctrl+alt+1
    sleep 0.5
    xdo key r g p d space
    wait_until 5 log_has "$tmp/client.log" "^$api: "
    got=$(sed -n "s/^$api: //p" "$tmp/client.log" | tr '\n' '|' | sed 's/|$//')
    [ "$got" = "$want" ] || fail "$call of hime's commit (hime in $mode): got [$got], want [$want]"
done

kill -0 "$hime_pid" 2>/dev/null || fail "hime died during the test: $(tail -n 20 "$tmp/hime.log")"
[ $failures = 0 ] || { echo "client:"; cat "$tmp/client.log"; }
finish "hime_xim $mode"
