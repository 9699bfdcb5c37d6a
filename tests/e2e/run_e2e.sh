#!/usr/bin/env bash
# End-to-end test of tamsel-demo on a real X server (Xvfb), driven from
# outside through the accessibility bus by dialog_e2e.py.
#
#   run_e2e.sh PATH/TO/tamsel-demo
#
# Runs itself again with --inside on an X server of its own
# (scripts/with-own-xvfb) and a private D-Bus session;
# the inner part starts the demo, runs the client and kills the demo on the
# way out, whatever happened.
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

if [ "${1:-}" = --inside ]; then
    inside "$2"
    exit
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

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
log=$workdir/run.log
export XDG_RUNTIME_DIR=$workdir
# The private session bus must lead to a private accessibility bus.
unset AT_SPI_BUS_ADDRESS

timeout -k 5 "$overall_s" \
    "$own_xvfb" dbus-run-session -- "$here/run_e2e.sh" --inside "$demo" 3>&1 4>&2 >"$log" 2>&1
rc=$?
if [ "$rc" -ne 0 ]; then
    [ "$rc" -eq 124 ] && printf 'FAIL: the run did not finish within %s s\n' "$overall_s"
    printf -- '--- output of tamsel-demo, Xvfb and the buses ---\n'
    cat "$log"
    exit 1
fi
