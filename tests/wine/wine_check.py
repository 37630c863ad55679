#!/usr/bin/env python3
"""Checks for the Wine end-to-end tests, on the Linux side of the program's run.

  wine_check.py boxes TRACE            the text of every message box, one JSON string a line
  wine_check.py box-is TRACE N TEXT    whether the Nth box (from 1) says TEXT
  wine_check.py windows TRACE          every window created, one JSON object a line
  wine_check.py attrs PATH             the file's DOS attributes as Wine keeps them: R, H, S, A
  wine_check.py wait-window PNG TRACE  the wait window's screenshot and controls against its layout
  wine_check.py icon XPROP ICO         the window's _NET_WM_ICON (xprop -notype 32c) shows the .ico

TRACE is the program's stderr with WINEDEBUG=+msgbox,+win; Wine prints strings
there with debugstr_w, which escapes every character outside ASCII as \\xxxx.
"""

import json
import os
import re
import struct
import subprocess
import sys


def unescape(text):
    """Undoes debugstr_w's escapes."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n in "nrt":
            out.append({"n": "\n", "r": "\r", "t": "\t"}[n])
            i += 2
        elif n in "\\\"'":
            out.append(n)
            i += 2
        elif re.match(r"[0-9a-fA-F]{4}", text[i + 1:i + 5]):
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


WSTR = r'(?:L"((?:[^"\\]|\\.)*)"|\(null\)|(#[0-9a-fA-F]+))'


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def boxes(trace):
    """(text, truncated) of every box; Wine cuts long strings short, marked by '...'."""
    found = []
    for line in read(trace):
        m = re.search(r'trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"(\.\.\.)?', line)
        if m:
            found.append((unescape(m.group(1)), m.group(2) is not None))
    return found


def box_is(trace, number, expected):
    shown = boxes(trace)
    if len(shown) < number:
        return f"{len(shown)} boxes shown, expected at least {number}"
    text, truncated = shown[number - 1]
    if text == expected or (truncated and len(text) >= 40 and expected.startswith(text)):
        return None
    return f"box {number} says {json.dumps(text, ensure_ascii=False)}" + \
        (" (cut short by the trace)" if truncated else "") + \
        f", expected {json.dumps(expected, ensure_ascii=False)}"


def windows(trace):
    """Windows created, with their handles."""
    created = []
    pending = {}
    pattern = re.compile(r"^([0-9a-f]+):trace:win:WIN_CreateWindowEx " + WSTR + " " + WSTR +
                         r" ex=([0-9a-f]+) style=([0-9a-f]+) (-?\d+),(-?\d+) (-?\d+)x(-?\d+)"
                         r" parent=([0-9a-fA-F]+)")
    for line in read(trace):
        m = pattern.search(line)
        if m:
            thread = m.group(1)
            entry = {
                "name": unescape(m.group(2)) if m.group(2) is not None else None,
                "class": unescape(m.group(4)) if m.group(4) is not None else m.group(5),
                "ex_style": int(m.group(6), 16),
                "style": int(m.group(7), 16),
                "x": int(m.group(8)), "y": int(m.group(9)),
                "width": int(m.group(10)), "height": int(m.group(11)),
                "parent": int(m.group(12), 16),
                "hwnd": None,
            }
            created.append(entry)
            pending[thread] = entry
            continue
        # The handle comes on the next line of that thread, before any window
        # that the new one makes while it is created.
        m = re.search(r"^([0-9a-f]+):trace:win:NtUserCreateWindowEx hwnd (0x[0-9a-f]+) cs", line)
        if m and m.group(1) in pending:
            pending.pop(m.group(1))["hwnd"] = int(m.group(2), 16)
    return created


def attrs(path):
    letters = ""
    if not os.stat(path).st_mode & 0o222:
        letters += "R"
    try:
        raw = os.getxattr(path, "user.DOSATTRIB")
        m = re.match(rb"0x([0-9a-fA-F]+)", raw)
        bits = int(m.group(1), 16) if m else 0
    except OSError:
        bits = 0
    for bit, letter in ((0x2, "H"), (0x4, "S"), (0x20, "A")):
        if bits & bit:
            letters += letter
    return letters


# The wait window at 96 dots per inch: its layout in twips, over 15 twips a pixel.
def px(twips):
    return twips * 96 // 1440


CLIENT = (px(5220), px(1155))                      # 348 x 77
FRAME = (px(60), px(0), px(5115), px(1095))        # 4, 0, 341 x 73
LABEL = (px(1080), px(420), px(3195), px(255))     # 72, 28, 213 x 17, inside the frame
LABEL_TEXT = "Пожалуйста подождите"


def gray_image(png):
    """The screenshot as rows of grey levels, through ImageMagick's PGM."""
    data = subprocess.run(["convert", png, "-colorspace", "gray", "-depth", "8", "pgm:-"],
                          check=True, capture_output=True).stdout
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(header.group(1)), int(header.group(2))
    pixels = data[header.end():]
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


def wait_window(png, trace):
    problems = []
    width, height, rows = gray_image(png)
    if (width, height) != CLIENT:
        problems.append(f"client area {width}x{height}, expected {CLIENT[0]}x{CLIENT[1]}")
        return problems
    background = rows[height // 2][1]

    def dark(v):
        return v < background - 40

    # The group box's etched edge: a dark line at its left, right and bottom.
    fx, fy, fw, fh = FRAME
    column_hits = [sum(1 for y in range(height) if dark(rows[y][x])) for x in range(width)]
    edge_columns = [x for x in range(width) if column_hits[x] >= fh // 2]
    if not edge_columns:
        problems.append("no vertical edge of the frame found")
    else:
        if edge_columns[0] != fx:
            problems.append(f"frame's left edge at x={edge_columns[0]}, expected {fx}")
        if abs(edge_columns[-1] - (fx + fw - 2)) > 1:
            problems.append(f"frame's right edge at x={edge_columns[-1]}, expected {fx + fw - 2}")
    row_hits = [sum(1 for x in range(width) if dark(rows[y][x])) for y in range(height)]
    edge_rows = [y for y in range(height) if row_hits[y] >= fw // 2]
    if not edge_rows:
        problems.append("no horizontal edge of the frame found")
    else:
        if abs(edge_rows[-1] - (fy + fh - 2)) > 1:
            problems.append(f"frame's bottom edge at y={edge_rows[-1]}, expected {fy + fh - 2}")
        # With no title the top edge runs at half the frame font's height.
        if not fy <= edge_rows[0] <= fy + 10:
            problems.append(f"frame's top edge at y={edge_rows[0]}, expected near {fy}")

    # The label's text: its ink lies in the label's rectangle, starting at its left.
    lx, ly, lw, lh = FRAME[0] + LABEL[0], FRAME[1] + LABEL[1], LABEL[2], LABEL[3]
    ink = [(x, y) for y in range(fy + 8, fy + fh - 4) for x in range(fx + 4, fx + fw - 4)
           if rows[y][x] < 110]
    if not ink:
        problems.append("no text drawn in the frame")
    else:
        left = min(x for x, _ in ink)
        right = max(x for x, _ in ink)
        top = min(y for _, y in ink)
        bottom = max(y for _, y in ink)
        if not (lx <= left <= lx + 4 and right < lx + lw and ly <= top and bottom < ly + lh):
            problems.append(f"text at x {left}..{right}, y {top}..{bottom}; expected inside the "
                            f"label's rectangle x {lx}..{lx + lw - 1}, y {ly}..{ly + lh - 1}, "
                            f"starting at its left")

    # The controls as created: classes, texts, rectangles and nesting.
    created = windows(trace)
    form = [w for w in created if w["name"] == "Form1"]
    if len(form) != 1:
        problems.append(f"{len(form)} windows titled Form1 created, expected 1")
        return problems
    frames = [w for w in created if w["class"].upper() == "BUTTON" and w["parent"] == form[0]["hwnd"]]
    if len(frames) != 1:
        problems.append(f"{len(frames)} group boxes in Form1, expected 1")
        return problems
    frame = frames[0]
    if (frame["x"], frame["y"], frame["width"], frame["height"]) != FRAME or frame["name"] != "":
        problems.append(f"frame created as {frame}, expected {FRAME} with no title")
    if frame["style"] & 0xF != 0x7:
        problems.append(f"frame style {frame['style']:#x} is not BS_GROUPBOX")
    labels = [w for w in created if w["class"].upper() == "STATIC" and w["parent"] == frame["hwnd"]]
    if len(labels) != 1:
        problems.append(f"{len(labels)} labels in the frame, expected 1")
        return problems
    label = labels[0]
    if (label["x"], label["y"], label["width"], label["height"]) != LABEL:
        problems.append(f"label created at {label}, expected {LABEL}")
    if label["name"] != LABEL_TEXT:
        problems.append(f"label text {label['name']!r}, expected {LABEL_TEXT!r}")
    if label["style"] & 0x1F != 0:
        problems.append(f"label style {label['style']:#x} is not left-aligned SS_LEFT")
    return problems


def ico_pixels(path):
    """The first image of a .ico with a 256-colour palette, as rows of ARGB values."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1 or count < 1:
        raise ValueError(f"{path} is not an icon file")
    width, height, _, _, _, bits, _, offset = struct.unpack_from("<BBBBHHII", data, 6)
    width, height = width or 256, height or 256
    header_size = struct.unpack_from("<I", data, offset)[0]
    if bits != 8:
        raise ValueError(f"{path}: {bits} bits a pixel, expected 8")
    table = offset + header_size
    palette = [struct.unpack_from("<BBB", data, table + 4 * i) for i in range(256)]
    xor = table + 4 * 256
    stride = (width + 3) // 4 * 4
    mask = xor + stride * height
    mask_stride = (width + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            b, g, r = palette[data[xor + (height - 1 - y) * stride + x]]
            masked = data[mask + (height - 1 - y) * mask_stride + x // 8] & (0x80 >> (x % 8))
            row.append(0 if masked else 0xFF000000 | r << 16 | g << 8 | b)
        rows.append(row)
    return rows


def icon(xprop_path, ico_path):
    """True when one of the window's icons is the .ico's image, scaled by a whole factor."""
    with open(xprop_path) as f:
        text = f.read()
    if "=" not in text:
        return [f"the window has no _NET_WM_ICON: {text.strip()}"]
    values = [int(v) for v in text.split("=", 1)[1].split(",")]
    expected = ico_pixels(ico_path)
    size = len(expected)
    sizes = []
    i = 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + w * h]
        i += 2 + w * h
        sizes.append(f"{w}x{h}")
        if w != h or w % size != 0 or len(pixels) != w * h:
            continue
        scale = w // size
        if all(pixels[y * w + x] == expected[y // scale][x // scale]
               for y in range(h) for x in range(w)):
            return []
    return [f"no icon of the window ({', '.join(sizes)}) shows the image of {ico_path}"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command = sys.argv[1]
    if command == "boxes":
        for text, _ in boxes(sys.argv[2]):
            print(json.dumps(text, ensure_ascii=False))
    elif command == "box-is" and len(sys.argv) == 5:
        problem = box_is(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        if problem:
            print(problem)
            sys.exit(1)
    elif command == "windows":
        for entry in windows(sys.argv[2]):
            print(json.dumps(entry, ensure_ascii=False))
    elif command == "attrs":
        print(attrs(sys.argv[2]))
    elif command == "icon" and len(sys.argv) == 4:
        problems = icon(sys.argv[2], sys.argv[3])
        for p in problems:
            print(p)
        sys.exit(1 if problems else 0)
    elif command == "wait-window" and len(sys.argv) == 4:
        problems = wait_window(sys.argv[2], sys.argv[3])
        for p in problems:
            print(p)
        sys.exit(1 if problems else 0)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
