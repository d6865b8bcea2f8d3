#!/usr/bin/env python3
"""Counts the pixels of colour RRGGBB (each channel within 12) below row MIN_Y
of a screenshot. Usage: count-colour.py SHOT.png RRGGBB MIN_Y"""
import subprocess
import sys

shot, colour, min_y = sys.argv[1], sys.argv[2], int(sys.argv[3])
want = [int(colour[i:i + 2], 16) for i in (0, 2, 4)]
ppm = subprocess.run(["convert", shot, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
# P6 header: magic, width, height, maxval, each separated by white space.
fields, pos = [], 0
while len(fields) < 4:
    while ppm[pos:pos + 1].isspace():
        pos += 1
    start = pos
    while not ppm[pos:pos + 1].isspace():
        pos += 1
    fields.append(ppm[start:pos])
pos += 1
width, height = int(fields[1]), int(fields[2])
pixels = ppm[pos:]
count = 0
for y in range(min_y, height):
    row = pixels[3 * width * y:3 * width * (y + 1)]
    for x in range(width):
        r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
        if abs(r - want[0]) <= 12 and abs(g - want[1]) <= 12 and abs(b - want[2]) <= 12:
            count += 1
print(count)
