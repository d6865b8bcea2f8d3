#!/usr/bin/env python3
"""Counts, in a screenshot, the pixels within TOLERANCE (per channel) of one
colour inside the rectangle [X0, X1) x [Y0, Y1), and prints the count.

usage: count-colour.py SHOT.ppm RRGGBB TOLERANCE X0 Y0 X1 Y1
(the screenshot as binary PPM: `convert shot.png shot.ppm`)
"""
import importlib.util
import os
import sys


def load_reader():
    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("find_colour_box", os.path.join(here, "find-colour-box.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.read_ppm


def main():
    path, colour = sys.argv[1], sys.argv[2]
    tolerance, x0, y0, x1, y1 = map(int, sys.argv[3:8])
    target = bytes.fromhex(colour)
    w, h, pixels = load_reader()(path)
    count = 0
    for y in range(max(y0, 0), min(y1, h)):
        for x in range(max(x0, 0), min(x1, w)):
            i = (y * w + x) * 3
            if all(abs(pixels[i + c] - target[c]) <= tolerance for c in range(3)):
                count += 1
    print(count)


if __name__ == "__main__":
    main()
