# Shared by the client tests (sourced): a scratch directory, background
# programs that are all stopped at exit, waits with a limit, failures that
# are counted and skips that say why.
#
# Every program is started under `timeout`, so that none outlives a test
# even when the test itself is killed before its trap runs.

tmp=$(mktemp -d)
started=""

stop_all() {
    for pid in $started; do kill "$pid" 2>/dev/null; done
    for pid in $started; do wait "$pid" 2>/dev/null; done
    started=""
}
# A test that leaves things outside $tmp redefines this to take them away.
after_stop() { :; }
trap 'stop_all; after_stop; rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT HUP

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; exit 77; }

# in_background NAME COMMAND...: output to $tmp/NAME.log, pid in $last_pid.
# The newest goes first in the list, so that clients stop before their server.
in_background() {
    name=$1
    shift
    timeout 80 "$@" >"$tmp/$name.log" 2>&1 &
    last_pid=$!
    started="$last_pid $started"
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, checked every 0.1 s.
wait_until() {
    limit=$(($1 * 10))
    shift
    i=0
    until "$@"; do
        i=$((i + 1))
        [ $i -ge $limit ] && return 1
        sleep 0.1
    done
}

# start_xvfb [XVFB ARGUMENTS...]: a private server on a free display; sets DISPLAY.
start_xvfb() {
    command -v Xvfb >/dev/null || skip "no Xvfb (package xvfb)"
    timeout 80 Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 "$@" 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    started="$! $started"
    wait_until 20 test -s "$tmp/display" || { echo "FAIL: Xvfb did not start: $(cat "$tmp/xvfb.log")"; exit 1; }
    DISPLAY=":$(cat "$tmp/display")"
    export DISPLAY
}

need() {
    for program in "$@"; do
        command -v "$program" >/dev/null || skip "$program is not installed (scripts/packages.d/clients.txt)"
    done
}

# xdotool with a limit: its --sync waits have none of their own.
xdo() { timeout 10 xdotool "$@"; }

# log_has FILE PATTERN: grep -q that a missing file does not upset.
log_has() { grep -q "$2" "$1" 2>/dev/null; }

finish() {
    [ $failures = 0 ] || { echo "$failures failures"; exit 1; }
    echo "$1: all passed"
}
