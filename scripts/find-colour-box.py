#!/usr/bin/env python3
"""Finds, in a screenshot, the first solid block of one colour that is at
least WIDTH x HEIGHT pixels, scanning rows top to bottom right of MIN_X, and
prints its centre as "X Y". Exits 1 when there is none.

usage: find-colour-box.py SHOT.ppm RRGGBB WIDTH HEIGHT MIN_X
(the screenshot as binary PPM: `convert shot.png shot.ppm`)
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit("find-colour-box: expected an 8-bit binary PPM")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    path, colour, width, height, min_x = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
    target = bytes.fromhex(colour)
    w, h, pixels = read_ppm(path)

    def solid(x0, y0):
        for y in range(y0, y0 + height):
            row = (y * w + x0) * 3
            if pixels[row:row + width * 3] != target * width:
                return False
        return True

    for y in range(0, h - height):
        for x in range(min_x, w - width, 2):
            i = (y * w + x) * 3
            if pixels[i:i + 3] == target and solid(x, y):
                print(x + width // 2, y + height // 2)
                return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
