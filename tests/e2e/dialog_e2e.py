#!/usr/bin/python3
"""End-to-end run of tamsel-demo, driven from outside through the
accessibility bus: connect, read and change the first device's settings,
unplug, the All Bridges window, About box, Esc and Close.

Started by run_e2e.sh inside Xvfb and a private D-Bus session, with the
demo's process id. Prints one line per step and exits non-zero on the first
failure.
"""

import argparse
import ctypes
import re
import subprocess
import sys
import time

import pyatspi

# The whole run; every wait below ends by then at the latest.
OVERALL_S = 75
_deadline = time.monotonic() + OVERALL_S


def set_deadline(seconds):
    """Gives the run that imports these steps a deadline of its own."""
    global _deadline
    _deadline = time.monotonic() + seconds

# What sim/Bench.cpp gives the first device, as the dialog shows it: the
# address fields as the device sends them, the MAC upper-cased, DHCP "0".
FIRST_DEVICE = {
    "IP-Adr.:": "192,168,0,10",
    "MAC Adr.:": "00:1A:2B:3C:4D:5E",
    "Subnet Mask:": "255,255,255,0",
    "Gateway Adr.:": "192,168,0,1",
    "DHCP:": "Disabled",
}
# In the subnet of the demo device's mask and gateway: an address outside it
# would be asked about before it is sent.
NEW_IP_TYPED = "192.168.0.42"
NEW_IP_SHOWN = "192,168,0,42"


class Failure(Exception):
    pass


def ok(text):
    print(f"ok: {text}", flush=True)


def wait_for(what, probe, timeout_s=10.0):
    """Polls probe() -> (done, seen) until done; fails with the last seen."""
    end = min(time.monotonic() + timeout_s, _deadline)
    seen = None
    while True:
        pyatspi.clearCache()
        try:
            done, seen = probe()
        except Exception as error:  # objects come and go while the UI changes
            done, seen = False, f"error: {error}"
        if done:
            return seen
        if time.monotonic() >= end:
            raise Failure(f"expected {what} within {timeout_s:g} s; last seen {seen!r}")
        time.sleep(0.2)


def descendants(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        yield node
        try:
            stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        except Exception:
            pass


def find(root, role=None, name=None, description=None):
    for node in descendants(root):
        try:
            if ((role is None or node.getRole() == role)
                    and (name is None or node.name == name)
                    and (description is None or node.description == description)):
                return node
        except Exception:
            continue
    return None


def must_find(root, what, **criteria):
    node = find(root, **criteria)
    if node is None:
        raise Failure(f"{what}: not on the accessibility bus (looked for {criteria})")
    return node


def act(node, what, *names):
    """Runs the first of the named actions the object offers."""
    action = node.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for i, offered_name in enumerate(offered):
        if offered_name.lower() in names:
            action.doAction(i)
            return
    raise Failure(f"{what}: expected one of the actions {names}, it offers {offered}")


def press(node, what):
    act(node, what, "press", "click", "toggle")


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def top_level(app, name):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == name:
            return child
    return None


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, timeout=10,
                          capture_output=True, text=True).stdout


def visible_windows(pid):
    # xdotool answers 1 when it finds none.
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                            timeout=10, capture_output=True, text=True)
    return result.stdout.split()


def status_text(dialog):
    bar = must_find(dialog, "status bar", role=pyatspi.ROLE_STATUS_BAR)
    return " | ".join(bar.getChildAtIndex(i).name for i in range(bar.childCount))


def process_state(pid):
    """'gone', 'Z' (exited, not yet reaped) or the state letter."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


ALL_BRIDGES = "All Bridges"


def plugged_serials(bench):
    """The serial numbers whose "Plug NNNN" toggle on the bench is checked."""
    return sorted(node.name[len("Plug "):] for node in descendants(bench)
                  if node.getRole() == pyatspi.ROLE_CHECK_BOX and node.name.startswith("Plug ")
                  and checked(node))


def bridge_rows(window):
    """The All Bridges table as {serial: (IP address, state)}, its columns
    found by their headers."""
    table = must_find(window, "the bridge table", role=pyatspi.ROLE_TABLE, name="Bridges")
    cells = table.queryTable()
    headers = [cells.getColumnDescription(c) for c in range(cells.nColumns)]
    wanted = ("Serial", "IP Address", "State")
    if not all(h in headers for h in wanted):
        raise Failure(f"the bridge table: expected the columns {wanted}, its headers are {headers}")
    serial, ip, state = (headers.index(h) for h in wanted)
    return {cells.getAccessibleAt(r, serial).name:
            (cells.getAccessibleAt(r, ip).name, cells.getAccessibleAt(r, state).name)
            for r in range(cells.nRows)}


def check_all_bridges(app, bench, in_use=None):
    """Waits for the All Bridges window to list one row per plugged bridge,
    each read (its IP address shown, "ready"), the dialog's own bridge
    `in_use` shown as "in use" and not read. Returns the window."""
    window = wait_for(f'window "{ALL_BRIDGES}"',
                      lambda: ((w := top_level(app, ALL_BRIDGES)) is not None and showing(w), w))
    expected = plugged_serials(bench)

    def every_row_read():
        rows = bridge_rows(window)
        done = sorted(rows) == expected and all(
            (state == "in use" and not ip) if serial == in_use else (bool(ip) and state == "ready")
            for serial, (ip, state) in rows.items())
        return done, rows

    rows = wait_for(f"a row for each of the bridges {expected}, each read"
                    + (f" but {in_use}, in use" if in_use else ""), every_row_read)
    ok(f"All Bridges lists {len(rows)} bridges, read: {rows}")
    return window


def close_x11_window(window_id):
    """Asks the X window to close as a window manager does: WM_DELETE_WINDOW."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise Failure("closing a window: cannot open the X display named by $DISPLAY")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        if not xlib.XSendEvent(display, window_id, False, 0, ctypes.byref(event)):
            raise Failure(f"closing the X window {window_id}: XSendEvent refused the message")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def all_bridges_closed(app):
    return lambda: ((w := top_level(app, ALL_BRIDGES)) is None or not showing(w), "showing")


def app_with_windows(pid):
    """Probe: the demo's application with its dialog and its bench."""
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    for app in apps:
        if app is not None and app.name == "tamsel-demo" and app.get_process_id() == pid:
            found = (top_level(app, "XKV - Ondaro"), top_level(app, "Ondaro bench"))
            return all(found), (app, *found)
    return False, [a.name for a in apps if a is not None]


def displays_are(dialog, expected):
    def probe():
        seen = {label: must_find(dialog, f'display "{label}"', role=pyatspi.ROLE_LABEL,
                                 description=label).name for label in expected}
        return seen == expected, seen
    return probe


def connect_and_check(dialog):
    """Connects to the first bridge and waits for its five settings."""
    status = status_text(dialog)
    if status != "Not Connected":
        raise Failure(f'status bar at start: expected "Not Connected", seen {status!r}')
    connect = must_find(dialog, "Connect toggle", role=pyatspi.ROLE_CHECK_BOX, name="Connect")
    # As a screen reader would: through the toggle's own action.
    act(connect, "Connect toggle", "toggle", "press", "click")
    wait_for('status "Connected to 1001"',
             lambda: ((s := status_text(dialog)) == "Connected to 1001", s))
    wait_for(f"displays showing the first device's settings {FIRST_DEVICE}",
             displays_are(dialog, FIRST_DEVICE))
    toggle = must_find(dialog, "Disconnect toggle", role=pyatspi.ROLE_CHECK_BOX,
                       name="Disconnect")
    if not checked(toggle):
        raise Failure("connected, yet the Disconnect toggle is not checked")
    ok(f"connected to 1001; displays show {FIRST_DEVICE}")


def set_ip_and_check(dialog, bench, by_position=True):
    """A new IP address, set to the device and read back. On Wayland a
    window knows no place on the screen: by_position=False looks for the
    label alone, not for it in the row of 1001."""
    ip_edit = must_find(dialog, "IP edit", role=pyatspi.ROLE_TEXT, name="IP-Adr.:")
    ip_edit.queryEditableText().setTextContents(NEW_IP_TYPED)
    wait_for(f'IP edit holding "{NEW_IP_TYPED}"',
             lambda: ((t := ip_edit.queryText().getText(0, -1)) == NEW_IP_TYPED, t))
    press(must_find(dialog, "Set to Device", role=pyatspi.ROLE_PUSH_BUTTON, name="Set to Device"),
          "Set to Device")
    press(must_find(dialog, "Refresh", role=pyatspi.ROLE_PUSH_BUTTON, name="Refresh"), "Refresh")
    wait_for(f'IP display "{NEW_IP_SHOWN}"',
             lambda: displays_are(dialog, {"IP-Adr.:": NEW_IP_SHOWN})())

    def bench_row_holds_new_ip():
        serial = must_find(bench, 'bench label "1001"', role=pyatspi.ROLE_LABEL, name="1001")
        ip = find(bench, role=pyatspi.ROLE_LABEL, name=NEW_IP_SHOWN)
        if ip is None:
            return False, "no such label on the bench"
        if not by_position:
            return True, "shown"
        serial_box = serial.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        ip_box = ip.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        same_row = abs((serial_box.y + serial_box.height / 2) - (ip_box.y + ip_box.height / 2)) < 4
        return same_row, f"label at y={ip_box.y}, row of 1001 at y={serial_box.y}"

    wait_for(f'bench row of 1001 showing "{NEW_IP_SHOWN}"', bench_row_holds_new_ip)
    ok(f'entered {NEW_IP_TYPED}, Set to Device, Refresh: the dialog and the bench show {NEW_IP_SHOWN}')


def run(pid):
    # 1. The application and its two windows.
    app, dialog, bench = wait_for(
        'application "tamsel-demo" with windows "XKV - Ondaro" and "Ondaro bench"',
        lambda: app_with_windows(pid), timeout_s=30)
    ok('tamsel-demo is on the bus with "XKV - Ondaro" and "Ondaro bench"')

    # 2. Connect to the first bridge; 3. a new IP address.
    connect_and_check(dialog)
    set_ip_and_check(dialog, bench)

    # 4. Unplug the open bridge.
    plug = must_find(bench, '"Plug 1001"', role=pyatspi.ROLE_CHECK_BOX, name="Plug 1001")
    act(plug, '"Plug 1001"', "toggle", "press", "click")

    def disconnected():
        toggle = find(dialog, role=pyatspi.ROLE_CHECK_BOX, name="Connect")
        seen = (status_text(dialog), "Connect toggle " + (
            "missing" if toggle is None else "checked" if checked(toggle) else "unchecked"),
            "Plug 1001 " + ("checked" if checked(plug) else "unchecked"))
        return seen == ("Not Connected", "Connect toggle unchecked", "Plug 1001 unchecked"), seen

    wait_for('status "Not Connected", Connect toggle and "Plug 1001" unchecked', disconnected)
    ok('unplugged 1001: status "Not Connected", Connect toggle unchecked, no message box')

    # 5. The All Bridges window, from the dialog's context menu, with 1001
    # plugged in again: every plugged bridge read, then closed as a window
    # manager asks.
    act(plug, '"Plug 1001"', "toggle", "press", "click")
    wait_for('"Plug 1001" checked', lambda: (checked(plug), "unchecked"))
    box = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(box.x + 3), str(box.y + 3))
    windows_before = len(visible_windows(pid))
    xdotool("click", "3")
    wait_for("the context menu, one more visible window of tamsel-demo",
             lambda: ((n := len(visible_windows(pid))) > windows_before, f"{n} windows"))
    xdotool("key", "b")
    check_all_bridges(app, bench)
    # --all: each criterion must hold, not any one.
    found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                            "--name", f"^{ALL_BRIDGES}"],
                           timeout=10, capture_output=True, text=True).stdout.split()
    if len(found) != 1:
        raise Failure(f'expected one X window named "{ALL_BRIDGES}", found {found}')
    close_x11_window(int(found[0]))
    wait_for(f'"{ALL_BRIDGES}" closed', all_bridges_closed(app))
    if process_state(pid) in ("gone", "Z") or not showing(dialog):
        raise Failure(f'closing "{ALL_BRIDGES}" ended the program or hid the dialog')
    ok(f'"{ALL_BRIDGES}" closes; the dialog and the program run on')

    # 6. The About box, from the dialog's context menu.
    box = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    # No window manager: keys go to the window under the pointer. The corner
    # of the dialog is its bare background, which owns the context menu.
    xdotool("mousemove", str(box.x + 3), str(box.y + 3))
    windows_before = len(visible_windows(pid))
    xdotool("click", "3")
    # The popup menu is not on the bus; as an X window it can be waited for.
    wait_for("the context menu, one more visible window of tamsel-demo",
             lambda: ((n := len(visible_windows(pid))) > windows_before, f"{n} windows"))
    xdotool("key", "a")
    about = wait_for('window "About Ondaro"',
                     lambda: ((w := top_level(app, "About Ondaro")) is not None, w))
    lines = []
    for prefix in ("hiduart: Version ", "emulated bench: Version "):
        pattern = re.escape(prefix) + r"\d+\.\d+ \((Release|Debug)\)"
        names = [n.name for n in descendants(about) if n.getRole() == pyatspi.ROLE_LABEL]
        line = next((n for n in names if n.startswith(prefix)), None)
        if line is None or not re.fullmatch(pattern, line):
            raise Failure(f'About box: expected a line like "{prefix}<major>.<minor> (Release)", '
                          f"labels seen {names}")
        lines.append(line)
    press(must_find(about, "About OK", role=pyatspi.ROLE_PUSH_BUTTON, name="OK"), "About OK")
    wait_for('"About Ondaro" closed', lambda: (top_level(app, "About Ondaro") is None, "open"))
    ok(f"About box shows {lines!r} and closes with OK")

    # 7. Esc keeps the dialog; Close ends the program.
    xdotool("mousemove", str(box.x + 3), str(box.y + 3))
    xdotool("key", "Escape")
    time.sleep(1.0)
    pyatspi.clearCache()
    if process_state(pid) in ("gone", "Z"):
        raise Failure("Esc ended the program; expected the dialog to stay")
    dialog = top_level(app, "XKV - Ondaro")
    if dialog is None or not showing(dialog):
        raise Failure('Esc closed "XKV - Ondaro"; expected it to stay showing')
    ok("Esc leaves the dialog showing")

    press(must_find(dialog, "Close", role=pyatspi.ROLE_PUSH_BUTTON, name="Close"), "Close")
    wait_for("tamsel-demo to exit after Close",
             lambda: ((s := process_state(pid)) in ("gone", "Z"), f"process state {s}"),
             timeout_s=5)
    ok("Close ends tamsel-demo")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True, help="process id of tamsel-demo")
    pid = parser.parse_args().pid
    try:
        run(pid)
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    except Exception as error:
        print(f"FAIL: unexpected error {error!r}", flush=True)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
