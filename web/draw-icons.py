#!/usr/bin/env python3
"""Draws the page's icons: four of the game's blocks (2, 4, 8 and 64) on the board's colour,
full bleed, so a launcher may cut any shape out of it (everything that matters lies within
the central circle of 80 % a maskable icon keeps). Indexed PNGs with edge coverage in 16
steps: a few kilobytes at 512 px.
Usage: draw-icons.py OUT_DIR"""
import os
import struct
import sys
import zlib

BOARD = (0xBB, 0xAD, 0xA0)
TILES = [  # x0, y0, colour, in units of the icon's side
    (0.22, 0.22, (0xEE, 0xE4, 0xDA)),
    (0.51, 0.22, (0xED, 0xE0, 0xC8)),
    (0.22, 0.51, (0xF2, 0xB1, 0x79)),
    (0.51, 0.51, (0xF6, 0x5E, 0x3B)),
]
TILE = 0.27
RADIUS = 0.045
STEPS = 16


def coverage(px, py, x0, y0, size, r):
    """How much of the pixel centred at (px, py) the rounded square covers, 0 to 1."""
    cx, cy = x0 + size / 2, y0 + size / 2
    qx, qy = abs(px - cx) - (size / 2 - r), abs(py - cy) - (size / 2 - r)
    outside = (max(qx, 0) ** 2 + max(qy, 0) ** 2) ** 0.5
    distance = outside + min(max(qx, qy), 0) - r
    return min(max(0.5 - distance, 0.0), 1.0)


def png(side):
    palette, index, rows = [], {}, []
    for y in range(side):
        row = bytearray([0])
        for x in range(side):
            colour = BOARD
            for x0, y0, tile in TILES:
                a = coverage(x + 0.5, y + 0.5, x0 * side, y0 * side, TILE * side, RADIUS * side)
                if a > 0:
                    a = round(a * STEPS) / STEPS
                    colour = tuple(round(b + (t - b) * a) for b, t in zip(BOARD, tile))
                    break
            if colour not in index:
                index[colour] = len(palette)
                palette.append(colour)
            row.append(index[colour])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(bytes(c) for c in palette)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-icons.py OUT_DIR")
    for side in (192, 512):
        path = os.path.join(sys.argv[1], "icon-%d.png" % side)
        with open(path + ".new", "wb") as out:
            out.write(png(side))
        os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
