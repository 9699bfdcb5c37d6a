#!/usr/bin/python3
"""End-to-end run of tamsel-demo on Wayland (Weston), driven through the
accessibility bus, the keyboard and the pointer of the compositor's seat:
connect, Set to Device, a message box, the raw-traffic view, the All
Bridges window, the About box
and a click on every box of the title bars Qt draws, the program running on
after each. With --seatless, on a compositor without a seat: start-up, a
drop-down list opened through the accessibility bus, Close.

Started by run_e2e.sh with the demo's process id; prints one line per step,
saves a screenshot of each fixed window under --shots, and exits non-zero
on the first failure.
"""

import argparse
import os
import subprocess
import sys
import time

import pyatspi

import dialog_e2e as e2e
import screen_shot
from dialog_e2e import Failure, ok, wait_for, find, must_find, act, press, top_level

OVERALL_S = 150
# Qt 6.4's title bar: 30 pixels high with its boxes in the middle, the close
# box's centre 17 pixels in from the frame's right edge, maximise 39,
# minimise 63; 3 pixels of frame either side of the window.
TITLE_HEIGHT = 30
BOXES = {"close": 17, "maximise": 39, "minimise": 63}
SIDE_FRAME = 3


def alive(pid):
    if e2e.process_state(pid) in ("gone", "Z"):
        raise Failure("tamsel-demo ended")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10, capture_output=True)


# The output of Weston's X11 back end, as run_e2e.sh starts it.
OUTPUT = (1280, 1000)


def pointer_to(x, y):
    # Weston's X11 back end moves its pointer by the X pointer's motion, not
    # to its place, and stops it at the output's edges: across to the far
    # corner and back pins it to the near one, and from there the motion is
    # the place.
    for corner in ((OUTPUT[0] - 1, OUTPUT[1] - 1), (0, 0)):
        xdotool("mousemove", *map(str, corner))
        time.sleep(0.1)
    xdotool("mousemove", str(x), str(y))
    time.sleep(0.3)


def click(x, y):
    pointer_to(x, y)
    xdotool("click", "1")
    time.sleep(0.5)


class Screen:
    def __init__(self, shots):
        self.shots = shots
        self.count = 0

    def shot(self, name):
        self.count += 1
        path = os.path.join(self.shots, f"wayland-{self.count:02d}-{name}.png")
        screen_shot.take(path)
        return path

    def frame_of(self, window, name):
        """(left, top, right) of window's frame on the screen, from a shot."""
        width = window.queryComponent().getExtents(pyatspi.WINDOW_COORDS).width
        def probe():
            found = screen_shot.title_bar(self.shot(name), width + 2 * SIDE_FRAME, BOXES)
            return found is not None, found
        return wait_for(f"the title bar of {name!r}, {width + 2 * SIDE_FRAME} pixels wide",
                        probe, timeout_s=15)


def click_box(screen, window, name, box):
    left, top, right = screen.frame_of(window, name)
    click(right - BOXES[box], top + TITLE_HEIGHT // 2)


def dialog_menu(frame, key):
    """Picks from the dialog's own menu (Alt+Space) by key, the keyboard
    focus first put on the dialog by a click on its bare background."""
    left, top, _ = frame
    click(left + 60, top + TITLE_HEIGHT + 8)
    xdotool("key", "alt+space")
    time.sleep(0.5)
    xdotool("key", key)


def run(pid, shots):
    screen = Screen(shots)
    app, dialog, bench = wait_for(
        'application "tamsel-demo" with windows "XKV - Ondaro" and "Ondaro bench"',
        lambda: e2e.app_with_windows(pid), timeout_s=30)
    ok('tamsel-demo is on the bus with "XKV - Ondaro" and "Ondaro bench"')

    # Connect, the five displays, Set to Device.
    e2e.connect_and_check(dialog)
    e2e.set_ip_and_check(dialog, bench, by_position=False)
    left, top, right = screen.frame_of(dialog, "dialog-connected")
    ok(f"the dialog's frame is at x {left}..{right}, y {top}")

    # A message box: an address that is none.
    ip_edit = must_find(dialog, "IP edit", role=pyatspi.ROLE_TEXT, name="IP-Adr.:")
    ip_edit.queryEditableText().setTextContents("1.2.3")
    press(must_find(dialog, "Set to Device", role=pyatspi.ROLE_PUSH_BUTTON, name="Set to Device"),
          "Set to Device")
    box = wait_for("a message box", lambda: ((w := top_level(app, "tamsel-demo")) is not None, w))
    screen.shot("message-box")
    click_box(screen, box, "message-box", "maximise")
    alive(pid)
    click_box(screen, box, "message-box", "close")
    wait_for("the message box closed", lambda: (top_level(app, "tamsel-demo") is None, "open"))
    alive(pid)
    ok("a message box: its maximise box and its close box; the program runs on")

    # The raw-traffic view and the About box, from the dialog's own menu
    # (Alt+Space), with the keyboard focus on the dialog.
    frame = (left, top, right)
    dialog_menu(frame, "r")
    receive = wait_for("the receive view showing", lambda: (
        (v := find(dialog, role=pyatspi.ROLE_TEXT, name="Receive:")) is not None
        and e2e.showing(v), v))
    screen.shot("raw-traffic")
    dialog_menu(frame, "r")
    wait_for("the receive view hidden", lambda: (not e2e.showing(receive), "showing"))
    ok("Show Raw Traffic shows the receive view and hides it again")

    # The All Bridges window: the dialog's bridge in use, every other one
    # read; closed by its title bar's close box.
    dialog_menu(frame, "b")
    window = e2e.check_all_bridges(app, bench, in_use="1001")
    click_box(screen, window, "all-bridges", "close")
    wait_for(f'"{e2e.ALL_BRIDGES}" closed', e2e.all_bridges_closed(app))
    alive(pid)
    ok(f'"{e2e.ALL_BRIDGES}" closes with its close box; the program runs on')

    dialog_menu(frame, "a")
    about = wait_for('window "About Ondaro"',
                     lambda: ((w := top_level(app, "About Ondaro")) is not None, w))
    names = [n.name for n in e2e.descendants(about) if n.getRole() == pyatspi.ROLE_LABEL]
    if not any(n.startswith("emulated bench: Version ") for n in names):
        raise Failure(f'About box: no line "emulated bench: Version ..."; labels {names}')
    for box_name in ("maximise", "maximise", "close"):
        click_box(screen, about, "about-box", box_name)
        alive(pid)
    wait_for('"About Ondaro" closed', lambda: (top_level(app, "About Ondaro") is None, "open"))
    ok("the About box names the emulated bench; its maximise box twice and its close box; "
       "the program runs on")
    # Weston keeps a minimised window out of sight with no way back, so the
    # minimise box is tried on a box that an accessibility client then ends.
    dialog_menu(frame, "a")
    about = wait_for('window "About Ondaro" again',
                     lambda: ((w := top_level(app, "About Ondaro")) is not None, w))
    click_box(screen, about, "about-box", "minimise")
    alive(pid)
    press(must_find(about, "About OK", role=pyatspi.ROLE_PUSH_BUTTON, name="OK"), "About OK")
    wait_for('"About Ondaro" closed', lambda: (top_level(app, "About Ondaro") is None, "open"))
    ok("the About box's minimise box; the program runs on")

    # The bench's boxes, then the dialog's.
    for box_name in ("maximise", "maximise", "close"):
        click_box(screen, bench, "bench", box_name)
        alive(pid)
    ok("the bench's maximise box twice and its close box; the program runs on")
    for box_name in ("maximise", "maximise"):
        click_box(screen, dialog, "dialog", box_name)
        alive(pid)
    left2, top2, right2 = screen.frame_of(dialog, "dialog-restored")
    if right2 - left2 != right - left:
        raise Failure(f"the dialog came back {right2 - left2 + 1} pixels wide, "
                      f"not {right - left + 1}")
    ok("the dialog's maximise box twice: maximised and back at its own size")
    click_box(screen, dialog, "dialog", "minimise")
    time.sleep(0.5)
    alive(pid)
    ok("the dialog's minimise box; the program runs on")
    press(must_find(dialog, "Close", role=pyatspi.ROLE_PUSH_BUTTON, name="Close"), "Close")
    wait_for("tamsel-demo to exit after Close",
             lambda: ((s := e2e.process_state(pid)) in ("gone", "Z"), f"process state {s}"),
             timeout_s=5)
    ok("Close ends tamsel-demo")


def run_seatless(pid, shots):
    app, dialog, _ = wait_for(
        'application "tamsel-demo" with windows "XKV - Ondaro" and "Ondaro bench"',
        lambda: e2e.app_with_windows(pid), timeout_s=30)
    screen_shot.take(os.path.join(shots, "wayland-seatless.png"))
    ok("without a seat: tamsel-demo starts with both windows")
    devices = must_find(dialog, "device list", role=pyatspi.ROLE_COMBO_BOX)
    act(devices, "device list", "showmenu", "press")
    time.sleep(1.0)
    alive(pid)
    ok("without a seat: the device list asked to open; the program runs on")
    e2e.connect_and_check(dialog)
    press(must_find(dialog, "Close", role=pyatspi.ROLE_PUSH_BUTTON, name="Close"), "Close")
    wait_for("tamsel-demo to exit after Close",
             lambda: ((s := e2e.process_state(pid)) in ("gone", "Z"), f"process state {s}"),
             timeout_s=5)
    ok("without a seat: Close ends tamsel-demo")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pid", type=int, required=True, help="process id of tamsel-demo")
    parser.add_argument("--shots", required=True, help="folder for the screenshots")
    parser.add_argument("--seatless", action="store_true", help="the compositor has no seat")
    args = parser.parse_args()
    e2e.set_deadline(OVERALL_S)
    try:
        (run_seatless if args.seatless else run)(args.pid, args.shots)
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    except Exception as error:
        print(f"FAIL: unexpected error {error!r}", flush=True)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
