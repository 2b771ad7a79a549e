#!/usr/bin/env python3
# display_match.py SHOT.ppm REF.ppm [SKIP_ROWS]: finds the Lilith's display
# area REF (a screenshot of the display, as --screenshot writes it) inside
# SHOT (a screenshot of the screen) and prints the share of its pixels that
# agree, as black or white, below the first SKIP_ROWS rows (the status line,
# whose clock differs from run to run). Exit status 1 when it is not found.
import sys


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    pix = data[pos + 1:]
    # One byte per pixel: 1 for dark, 0 for light.
    rows = []
    for y in range(h):
        row = pix[y * w * 3:(y + 1) * w * 3]
        rows.append(bytes(1 if row[3 * x] + row[3 * x + 1] + row[3 * x + 2] < 384 else 0 for x in range(w)))
    return w, h, rows


sw, sh, shot = read_ppm(sys.argv[1])
rw, rh, ref = read_ppm(sys.argv[2])
skip = int(sys.argv[3]) if len(sys.argv) > 3 else 0
# The first row below the skipped ones with both inks anchors the search.
anchor = next(y for y in range(skip, rh) if 0 < sum(ref[y]) < rw)
best = None
for y in range(sh - rh + anchor + 1):
    x = shot[y].find(ref[anchor]) if y >= anchor else -1
    while x >= 0:
        top = y - anchor
        if top + rh <= sh and x + rw <= sw:
            same = sum(sum(1 for a, b in zip(shot[top + r][x:x + rw], ref[r]) if a == b) for r in range(skip, rh))
            share = same / ((rh - skip) * rw)
            if best is None or share > best[0]:
                best = (share, x, top)
        x = shot[y].find(ref[anchor], x + 1)
if best is None:
    print('not found')
    sys.exit(1)
print('%.5f at %d,%d' % best)
