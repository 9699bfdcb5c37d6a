"""Screenshots of a Weston output and where a window's title bar is in one.

On Wayland no client learns where the compositor put a window, so the
end-to-end run reads it off the screen: Qt draws the title bar in the
window's own colour, and its first rows are one unbroken run of that colour
as wide as the window.
"""

import os
import struct
import subprocess
import tempfile
import zlib

# QPalette::Window of Qt's default style, which the title bar is filled with.
TITLE_BAR = (239, 239, 239)


def take(path, env=None):
    """Saves a screenshot of the whole output as the PNG file path."""
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["weston-screenshooter"], cwd=work, env=env, check=True, timeout=20,
                       capture_output=True)
        shots = [name for name in os.listdir(work) if name.endswith(".png")]
        if len(shots) != 1:
            raise RuntimeError(f"weston-screenshooter left {shots!r} instead of one PNG")
        os.replace(os.path.join(work, shots[0]), path)


def read_png(path):
    """Rows of (r, g, b) tuples, top first, decoded as they are asked for;
    8-bit RGB or RGBA only."""
    with open(path, "rb") as png:
        data = png.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is no PNG file")
    pos, idat, width, height, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        length, chunk = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if chunk == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or kind not in (2, 6) or interlace:
                raise ValueError(f"{path}: only 8-bit RGB(A) PNG without interlace is read")
        elif chunk == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind_of_filter = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind_of_filter == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind_of_filter == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + predictor) & 0xFF
        yield [tuple(line[x * channels:x * channels + 3]) for x in range(width)]
        previous = line


def dark(pixel):
    # The cross of an inactive window is drawn in a light grey, yet darker
    # than the bar.
    return sum(pixel) < 3 * 215


def _boxes_drawn(line, right, boxes):
    """The close box's cross darker at its centre, the maximise box's
    square darker at its sides and bare within."""
    if right - boxes["maximise"] - 8 < 0 or right >= len(line):
        return False
    near = lambda x0: [line[x0 + dx] for dx in (-1, 0, 1)]
    close = right - boxes["close"]
    maximise = right - boxes["maximise"]
    return (any(dark(p) for p in near(close)) and line[maximise] == TITLE_BAR
            and any(dark(p) for p in near(maximise - 5))
            and any(dark(p) for p in near(maximise + 5)))


def _icon_drawn(rows, top, left):
    """The window icon, 22 pixels square just in from the bar's left end:
    drawn in rows above and below where the title's letters run."""
    return all(any(pixel != TITLE_BAR for pixel in rows[top + dy][max(left + 8, 0):left + 30])
               for dy in (6, 24))


def title_bar(path, frame_width, boxes, slack=8, middle=15):
    """(left, top, right) of the topmost title bar frame_width pixels wide
    (less slack, for the rounded corners), or None. A run of the colour
    counts as a title bar only where its boxes are drawn, middle pixels
    below it (boxes gives each centre's distance from the right end): a
    window's own background has runs as wide. Where no run is as wide as
    the frame, one that runs on into a window of the same colour on its
    left counts, its right end taken, if the window's icon is drawn where
    its left end must be."""
    rows = list(read_png(path))
    fallback = None
    for y, row in enumerate(rows[:len(rows) - middle - 1]):
        x = 0
        while x < len(row):
            if row[x] != TITLE_BAR:
                x += 1
                continue
            start = x
            while x < len(row) and row[x] == TITLE_BAR:
                x += 1
            if x - start < frame_width - slack:
                continue
            # Below the rounded corners the bar runs to the frame's edge.
            below = rows[y + 3]
            right = x - 1
            while right + 1 < len(below) and below[right + 1] == TITLE_BAR:
                right += 1
            left = right - frame_width + 1
            line = rows[y + middle]
            if not _boxes_drawn(line, right, boxes):
                continue
            if x - start <= frame_width:
                return left, y, right
            if fallback is None and _icon_drawn(rows, y, left):
                fallback = (left, y, right)
    return fallback
