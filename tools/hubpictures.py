#!/usr/bin/env python3
"""Draws the hub's pictures for the language library: the background, the
four work buttons and the help button, each button in an up and a pressed
(down) face, and the main frame's toolbar with the same signs in the same
colours. The pictures are 8-bit bitmaps with their own colour table.

    python3 tools/hubpictures.py client/gui/pictures

Only the standard library is used, and the output is the same on every run.
"""
import os
import struct
import sys

# A 5 x 7 font for the letters the pictures use ('p' reaches one row below
# the line); '#' is ink.
GLYPHS = {
    'A': [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'B': ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    'C': [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    'D': ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    'E': ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    'H': ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    'L': ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    'R': ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    'V': ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    'a': [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    'c': [".....", ".....", ".###.", "#....", "#....", "#...#", ".###."],
    'e': [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    'h': ["#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    'i': ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."],
    'k': ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    'l': [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    'n': [".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    'o': [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    'p': [".....", ".....", "####.", "#...#", "#...#", "####.", "#....", "#...."],
    'r': [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    's': [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    't': [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    'u': [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    'v': [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    '-': [".....", ".....", ".....", ".###.", ".....", ".....", "....."],
    '?': [".###.", "#...#", "....#", "..##.", "..#..", ".....", "..#.."],
    ' ': [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


class Picture:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def fill(self, left, top, right, bottom, colour):
        for y in range(max(top, 0), min(bottom, self.height)):
            row = self.pixels[y]
            for x in range(max(left, 0), min(right, self.width)):
                row[x] = colour

    def text_width(self, text, scale):
        return len(text) * 6 * scale - scale

    def text(self, x, y, text, scale, colour):
        for ch in text:
            for gy, line in enumerate(GLYPHS[ch]):
                for gx, cell in enumerate(line):
                    if cell == '#':
                        self.fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, colour)
            x += 6 * scale

    def centred_text(self, y, text, scale, colour, left=0, right=None):
        right = self.width if right is None else right
        self.text(left + (right - left - self.text_width(text, scale)) // 2, y, text, scale, colour)

    def bmp(self):
        """The picture as an 8-bit bitmap file with its own colour table."""
        table, indexes = [], {}
        for row in self.pixels:
            for c in row:
                if c not in indexes:
                    indexes[c] = len(table)
                    table.append(c)
        if len(table) > 256:
            raise ValueError("more than 256 colours")
        stride = (self.width + 3) & ~3
        bits = bytearray()
        for row in reversed(self.pixels):  # bottom-up rows
            line = bytes(indexes[c] for c in row)
            bits += line + bytes(stride - len(line))
        palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in table)
        offset = 14 + 40 + len(palette)
        header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 8, 0, len(bits), 2835, 2835,
                           len(table), len(table))
        return header + info + palette + bytes(bits)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def darker(c, f=0.75):
    return tuple(round(v * f) for v in c)


WHITE, BLACK = (255, 255, 255), (0, 0, 0)
NAVY = (16, 40, 88)


def background(width=400, height=336):
    p = Picture(width, height, WHITE)
    top, bottom = (204, 222, 240), (244, 248, 252)
    for y in range(height):
        p.fill(0, y, width, y + 1, mix(top, bottom, y / (height - 1)))
    # The title band.
    p.fill(0, 0, width, 58, NAVY)
    p.fill(0, 58, width, 61, (232, 168, 40))
    p.text(16, 12, "VELD", 5, WHITE)
    p.text(142, 24, "Backup-Archive Client", 2, (200, 216, 240))
    # A stack of disks on the left, the data the buttons move.
    for i, y in enumerate((236, 196, 156, 116)):
        face = mix((60, 96, 160), (120, 160, 220), i / 3)
        p.fill(28, y, 112, y + 28, face)
        p.fill(28, y, 112, y + 4, mix(face, WHITE, 0.5))
        p.fill(28, y + 26, 112, y + 28, darker(face, 0.6))
        p.fill(96, y + 12, 104, y + 16, (120, 232, 120))
    p.fill(22, 268, 118, 272, (90, 110, 140))
    # A faint step under the buttons, one step per button.
    for x, y in ((203, 74), (172, 118), (149, 162), (131, 206)):
        p.fill(x + 6, y + 40, x + 156, y + 42, (176, 192, 216))
    return p


def button(width, height, word, face, down, icon=None):
    """A raised button; pressed, its bevel turns in, its face darkens and its
    contents move one step right and down."""
    p = Picture(width, height, darker(face, 0.85) if down else face)
    light, shade, edge = mix(face, WHITE, 0.6), darker(face, 0.55), darker(face, 0.3)
    shift = 2 if down else 0
    # Outer edge, then a two-pixel bevel.
    p.fill(0, 0, width, 1, edge)
    p.fill(0, height - 1, width, height, edge)
    p.fill(0, 0, 1, height, edge)
    p.fill(width - 1, 0, width, height, edge)
    hi, lo = (shade, light) if down else (light, shade)
    p.fill(1, 1, width - 1, 3, hi)
    p.fill(1, 1, 3, height - 1, hi)
    p.fill(1, height - 3, width - 1, height - 1, lo)
    p.fill(width - 3, 1, width - 1, height - 1, lo)
    ink = WHITE
    text_left = 0
    if icon:
        icon(p, 10 + shift, (height - 16) // 2 + shift, ink)
        text_left = 30
    p.centred_text((height - 14) // 2 + shift, word, 2, ink, left=text_left + shift, right=width + shift)
    return p


def arrow_up(p, x, y, c):  # to the server
    p.fill(x + 6, y + 6, x + 10, y + 16, c)
    for i in range(7):
        p.fill(x + 7 - i, y + i, x + 9 + i, y + i + 1, c)


def arrow_down(p, x, y, c):  # back from the server
    p.fill(x + 6, y, x + 10, y + 10, c)
    for i in range(7):
        p.fill(x + 1 + i, y + 9 + i, x + 15 - i, y + 10 + i, c)


def box(p, x, y, c):  # a box to keep things in
    p.fill(x, y + 4, x + 16, y + 16, c)
    p.fill(x + 2, y, x + 14, y + 3, c)
    p.fill(x + 5, y + 7, x + 11, y + 9, darker(c, 0.4))


def box_open(p, x, y, c):  # a box things come out of
    p.fill(x, y + 6, x + 16, y + 16, c)
    p.fill(x + 6, y, x + 10, y + 5, c)
    p.fill(x + 4, y + 2, x + 12, y + 3, c)


PICTURES = [
    # (up id, down id, file stem, word, face colour, icon)
    (119, 148, "hub-backup", "Backup", (36, 96, 176), arrow_up),
    (165, 166, "hub-restore", "Restore", (196, 104, 28), arrow_down),
    (163, 164, "hub-archive", "Archive", (40, 136, 72), box),
    (167, 168, "hub-retrieve", "Retrieve", (120, 64, 156), box_open),
]


# Where the toolbar's pictures show the bar's own colour.
BUTTON_FACE = (192, 192, 192)


def toolbar():
    """The toolbar's strip of 16 x 15 pictures: backup, restore, archive and
    retrieve with the hub buttons' signs in their colours, then help."""
    p = Picture(16 * 5, 15, BUTTON_FACE)
    for i, (_, _, _, _, face, icon) in enumerate(PICTURES):
        icon(p, 16 * i, -1, face)
    p.text(16 * 4 + 3, 1, "?", 2, (96, 108, 124))
    return p


def main(folder):
    os.makedirs(folder, exist_ok=True)

    def save(name, picture):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(picture.bmp())

    save("hub-background.bmp", background())
    for _, _, stem, word, face, icon in PICTURES:
        save(stem + "-up.bmp", button(150, 36, word, face, False, icon))
        save(stem + "-down.bmp", button(150, 36, word, face, True, icon))
    save("hub-help-up.bmp", button(90, 28, "Help", (96, 108, 124), False))
    save("hub-help-down.bmp", button(90, 28, "Help", (96, 108, 124), True))
    save("toolbar.bmp", toolbar())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "client", "gui",
                                                                "pictures"))
