#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The colour of the status label's text in a screenshot.

    status_colour.py IMAGE X Y W H

prints "green|red|none GREEN_PIXELS RED_PIXELS" for that rectangle of IMAGE
(a PNG, or a binary PPM as `import ppm:-` writes). As a module:
status_colour(path, x, y, w, h) -> (name, green, red).

Standard library only, so that it runs wherever python3 does: on the test
machine and in a bare testbed with the installed package.
"""

import struct
import sys
import zlib

# A pixel counts as red or green text by how far one channel stands above the
# other two; anti-aliased edges and the grey face count as neither. A label
# is one colour when at least MIN_PIXELS of that colour show and none of the
# other does.
MIN_PIXELS = 5


def is_red(r, g, b):
    return r - g > 80 and r - b > 80


def is_green(r, g, b):
    return g - r > 40 and g - b > 40


def verdict(green, red):
    if red >= MIN_PIXELS and not green:
        return "red"
    if green >= MIN_PIXELS and not red:
        return "green"
    return "none"


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, height, stride, bpp):
    rows = []
    previous = bytearray(stride)
    offset = 0
    for _ in range(height):
        kind = data[offset]
        line = bytearray(data[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        if len(line) != stride:
            raise ValueError("PNG: image data ends early")
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = previous[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, previous[i], up_left)) & 0xFF
        elif kind != 0:
            raise ValueError(f"PNG: unknown filter {kind}")
        rows.append(line)
        previous = line
    return rows


def _samples(line, depth, count):
    """The first count samples of a row, each scaled to 0..255."""
    if depth == 8:
        return list(line[:count])
    if depth == 16:
        return [((line[2 * i] << 8 | line[2 * i + 1]) * 255 + 32767) // 65535 for i in range(count)]
    per_byte = 8 // depth
    mask = (1 << depth) - 1
    out = []
    for i in range(count):
        byte = line[i // per_byte]
        shift = 8 - depth * (i % per_byte + 1)
        out.append((byte >> shift) & mask)
    return out


def read_png(data):
    """(width, height, rows): each row a list of (r, g, b) tuples."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    offset = 8
    header = None
    palette = b""
    idat = bytearray()
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        offset += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG: no header")
    width, height, depth, colour, _, _, interlace = header
    if interlace:
        raise ValueError("PNG: interlaced images are not read")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (1, 2, 4, 8, 16):
        raise ValueError(f"PNG: colour type {colour} at depth {depth} is not read")
    bits = channels * depth
    stride = (width * bits + 7) // 8
    lines = _unfilter(zlib.decompress(bytes(idat)), height, stride, max(1, bits // 8))
    rows = []
    for line in lines:
        values = _samples(line, depth, width * channels)
        if colour == 3:
            row = [tuple(palette[3 * v:3 * v + 3]) for v in values]
        elif colour in (0, 4):
            scale = 255 // ((1 << depth) - 1) if depth < 8 else 1
            row = [(v * scale,) * 3 for v in values[::channels]]
        else:
            row = [tuple(values[i:i + 3]) for i in range(0, len(values), channels)]
        rows.append(row)
    return width, height, rows


def read_ppm(data):
    """(width, height, rows) of a binary PPM of depth 8."""
    fields = data.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not a binary PPM of depth 8")
    width, height, pixels = int(fields[1]), int(fields[2]), fields[4]
    if len(pixels) < 3 * width * height:
        raise ValueError("PPM: image data ends early")
    rows = [[tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def read_image(data):
    return read_png(data) if data[:4] == b"\x89PNG" else read_ppm(data)


def count(rows, x, y, w, h):
    """(green, red): how many pixels of each the rectangle holds."""
    green = red = 0
    for row in rows[y:y + h]:
        for r, g, b in row[x:x + w]:
            green += is_green(r, g, b)
            red += is_red(r, g, b)
    return green, red


def status_colour_of(data, x, y, w, h):
    width, height, rows = read_image(data)
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > width or y + h > height:
        raise ValueError(f"the rectangle {w}x{h}+{x}+{y} is not inside the {width}x{height} image")
    green, red = count(rows, x, y, w, h)
    return verdict(green, red), green, red


def status_colour(path, x, y, w, h):
    """('green'|'red'|'none', green pixels, red pixels) in the rectangle."""
    with open(path, "rb") as image:
        return status_colour_of(image.read(), x, y, w, h)


def main(argv):
    if len(argv) != 6:
        print("usage: status_colour.py IMAGE X Y W H", file=sys.stderr)
        return 2
    try:
        name, green, red = status_colour(argv[1], *(int(v) for v in argv[2:]))
    except (OSError, ValueError, zlib.error) as error:
        print(f"status_colour.py: {error}", file=sys.stderr)
        return 2
    print(name, green, red)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
