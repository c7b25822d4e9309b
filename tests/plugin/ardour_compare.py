#!/usr/bin/env python3
"""An export of Ardour's against a raw float render: the delay between their onsets, and how
far apart they are once it is taken out.
    ardour_compare.py EXPORT.wav RENDER.raw [LIMIT]
Fails when the export is silent, short, or differs by more than LIMIT anywhere."""
import struct
import sys


def floats(data):
    return struct.unpack("<%df" % (len(data) // 4), data)


def wav_data(path):
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        if data[at:at + 4] == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit("FAIL: %s has no data" % path)


def onset(samples):
    for i, v in enumerate(samples):
        if abs(v) > 1e-4:
            return i // 2
    sys.exit("FAIL: silence")


export = floats(wav_data(sys.argv[1]))
render = floats(open(sys.argv[2], "rb").read())
limit = float(sys.argv[3]) if len(sys.argv) > 3 else None
# Around the onsets' distance, the delay that brings the first tenth of a second closest.
start, guess = onset(render), onset(export) - onset(render)


def distance(d):
    return sum(abs(export[2 * (d + i)] - render[2 * i]) for i in range(start, start + 4410))


delay = min(range(max(0, guess - 32), guess + 33), key=distance)
frames = min(len(export) // 2 - delay, len(render) // 2)
if delay < 0 or frames < len(render) // 2:
    sys.exit("FAIL: the export is %d frames late and holds %d frames of %d" % (delay, frames, len(render) // 2))
worst = max(abs(export[2 * delay + i] - render[i]) for i in range(2 * frames))
print("delay: %d frames, largest difference: %.3g over %d frames" % (delay, worst, frames))
if limit is not None and worst > limit:
    sys.exit("FAIL: the export differs from the render by %.3g" % worst)
