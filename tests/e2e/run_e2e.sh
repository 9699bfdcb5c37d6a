#!/usr/bin/env bash
# End-to-end test of tamsel-demo on a real X server (Xvfb), driven from
# outside through the accessibility bus by dialog_e2e.py; with --wayland,
# on Weston by wayland_e2e.py, its screenshots saved in SHOTS.
#
#   run_e2e.sh PATH/TO/tamsel-demo
#   run_e2e.sh --wayland PATH/TO/tamsel-demo SHOTS
#
# Runs itself again with --inside on an X server of its own
# (scripts/with-own-xvfb) and a private D-Bus session;
# the inner part starts the demo, runs the client and kills the demo on the
# way out, whatever happened. On Wayland, Weston runs twice: on its X11
# back end inside that X server, which gives it a seat (a pointer and a
# keyboard that xdotool drives), and on its headless back end, which has
# none.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
own_xvfb=$here/../../scripts/with-own-xvfb
# Below ctest's TIMEOUT, so that our own message says what hung.
overall_s=120
client_s=90

fail() {
    printf 'FAIL: %s\n' "$*"
    exit 1
}

# Inside, fds 3 and 4 are the test's stdout and stderr; stdout and stderr
# go to the log, and with them the chatter of Xvfb, the buses and the demo.
inside() {
    local demo=$1 rc status
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$demo" 3>&- 4>&- &
    demo_pid=$!
    trap 'kill -KILL "$demo_pid" 2>/dev/null' EXIT
    timeout -k 2 "$client_s" /usr/bin/python3 "$here/dialog_e2e.py" --pid "$demo_pid" >&3 2>&4
    rc=$?
    [ "$rc" -eq 124 ] && printf 'FAIL: the client did not finish within %s s\n' "$client_s" >&3
    [ "$rc" -ne 0 ] && return "$rc"
    # The client saw the process end; only its parent can read the status.
    wait "$demo_pid"
    status=$?
    trap - EXIT
    [ "$status" -eq 0 ] || fail "tamsel-demo exited with status $status, expected 0" >&3
    printf 'ok: tamsel-demo exited with status 0\n' >&3
}

# Starts Weston with the back end named, on a socket of its own; fails with
# its log when the socket does not come.
start_weston() {
    local backend=$1 socket=$2
    weston --backend="$backend" --use-pixman --debug --width=1280 --height=1000 \
        --socket="$socket" --idle-time=0 --no-config >"$XDG_RUNTIME_DIR/$socket.log" 2>&1 3>&- 4>&- &
    weston_pid=$!
    for _ in $(seq 50); do
        [ -S "$XDG_RUNTIME_DIR/$socket" ] && return 0
        sleep 0.1
    done
    printf 'FAIL: weston (%s) did not open its socket within 5 s; its log:\n' "$backend" >&3
    cat "$XDG_RUNTIME_DIR/$socket.log" >&3
    return 1
}

# One run of the demo on Weston: the back end, then the client's options.
wayland_run() {
    local demo=$1 backend=$2 socket=$3 shots=$4 rc status
    shift 4
    start_weston "$backend" "$socket" || return 1
    WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "$demo" 3>&- 4>&- &
    demo_pid=$!
    trap 'kill -KILL "$demo_pid" "$weston_pid" 2>/dev/null' EXIT
    WAYLAND_DISPLAY=$socket timeout -k 2 "$client_s" /usr/bin/python3 "$here/wayland_e2e.py" \
        --pid "$demo_pid" --shots "$shots" "$@" >&3 2>&4
    rc=$?
    [ "$rc" -eq 124 ] && printf 'FAIL: the client did not finish within %s s\n' "$client_s" >&3
    if [ "$rc" -ne 0 ]; then
        return "$rc"
    fi
    wait "$demo_pid"
    status=$?
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
    trap - EXIT
    [ "$status" -eq 0 ] || fail "tamsel-demo exited with status $status, expected 0" >&3
    printf 'ok: tamsel-demo exited with status 0\n' >&3
}

if [ "${1:-}" = --inside ]; then
    inside "$2"
    exit
fi
if [ "${1:-}" = --inside-wayland ]; then
    wayland_run "$2" x11-backend.so ondaro-e2e "$3" || exit
    printf -- '--- without a seat ---\n' >&3
    wayland_run "$2" headless-backend.so ondaro-e2e-seatless "$3" --seatless
    exit
fi

wayland=0
if [ "${1:-}" = --wayland ]; then
    wayland=1
    shift
    overall_s=300
    client_s=160
fi
demo=${1:-}
[ -n "$demo" ] && [ -x "$demo" ] || fail "usage: $0 PATH/TO/tamsel-demo (got '${demo}', not an executable)"

# Each tool with the Debian package that brings it (scripts/lib.sh installs them).
command -v Xvfb >/dev/null || fail "Xvfb is missing: install the Debian package xvfb"
command -v xauth >/dev/null || fail "xauth (needed for Xvfb's cookie) is missing: install the Debian package xauth"
command -v dbus-run-session >/dev/null ||
    fail "dbus-run-session is missing: install the Debian package dbus"
[ -x /usr/libexec/at-spi-bus-launcher ] ||
    fail "the accessibility bus (at-spi-bus-launcher) is missing: install the Debian package at-spi2-core"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    fail "/usr/bin/python3 cannot import pyatspi: install the Debian package python3-pyatspi"
command -v xdotool >/dev/null || fail "xdotool is missing: install the Debian package xdotool"
if [ "$wayland" = 1 ]; then
    shots=${2:-}
    [ -n "$shots" ] || fail "usage: $0 --wayland PATH/TO/tamsel-demo SHOTS (no folder for the screenshots given)"
    mkdir -p "$shots" || fail "cannot make the folder $shots for the screenshots"
    command -v weston >/dev/null || fail "weston (the Wayland compositor) is missing: install the Debian package weston"
    command -v weston-screenshooter >/dev/null ||
        fail "weston-screenshooter is missing: install the Debian package weston"
    for backend in x11-backend.so headless-backend.so; do
        ls /usr/lib/*/libweston-*/"$backend" >/dev/null 2>&1 ||
            fail "weston's $backend is missing: install the Debian package weston"
    done
    ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
        fail "Qt's Wayland platform plugin is missing: install the Debian package qt6-wayland"
    printf 'compositor: %s\n' "$(weston --version 2>&1)"
fi

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
log=$workdir/run.log
export XDG_RUNTIME_DIR=$workdir
# The private session bus must lead to a private accessibility bus.
unset AT_SPI_BUS_ADDRESS

if [ "$wayland" = 1 ]; then
    inner=(--inside-wayland "$demo" "$(cd "$shots" && pwd)")
else
    inner=(--inside "$demo")
fi
timeout -k 5 "$overall_s" \
    "$own_xvfb" dbus-run-session -- "$here/run_e2e.sh" "${inner[@]}" 3>&1 4>&2 >"$log" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then
    [ "$rc" -eq 124 ] && printf 'FAIL: the run did not finish within %s s\n' "$overall_s"
    printf -- '--- output of tamsel-demo, Xvfb and the buses ---\n'
    cat "$log"
    for weston_log in "$workdir"/ondaro-e2e*.log; do
        [ -e "$weston_log" ] && printf -- '--- %s ---\n' "${weston_log##*/}" && cat "$weston_log"
    done
    exit 1
fi
