#!/usr/bin/env python3
"""Draws the welcome mascot, "wumble": a round blue speech-bubble creature with a white face,
two eyes and a smile, on a transparent background. Writes Resources/Images/wumbleWelcome.png
(100 x 100 points) and wumbleWelcome@2x.png with nothing but the standard library."""
import math
import os
import struct
import zlib

BLUE = (39, 163, 240)
DARK_BLUE = (26, 120, 182)
WHITE = (255, 255, 255)
INK = (44, 52, 58)
CHEEK = (255, 160, 170)


def inside_shapes(x, y):
    """The colour at (x, y) in a 100 x 100 design space, or None (transparent)."""
    # Shadow under the bubble.
    colour = None
    if ((x - 50) / 30) ** 2 + ((y - 95) / 3.2) ** 2 <= 1:
        colour = (0, 0, 0, 40)
    # The bubble's tail, bottom left.
    tx, ty = x - 24, y - 80
    if tx <= 8 and ty <= 10 and tx + ty >= -4 and tx >= -10 and ty >= -12 and (tx * 0.9 - ty) <= 10:
        colour = DARK_BLUE + (255,)
    # Antenna and its ball.
    if abs(x - 50) <= 1.6 and 6 <= y <= 20:
        colour = DARK_BLUE + (255,)
    if (x - 50) ** 2 + (y - 6) ** 2 <= 4.5 ** 2:
        colour = (136, 202, 0, 255)
    # The body.
    if ((x - 50) / 40) ** 2 + ((y - 52) / 36) ** 2 <= 1:
        colour = BLUE + (255,)
        # A lighter rim at the top left.
        if ((x - 44) / 34) ** 2 + ((y - 44) / 28) ** 2 > 1 and y < 50:
            colour = (70, 180, 245, 255)
    # The face.
    if ((x - 50) / 28) ** 2 + ((y - 58) / 22) ** 2 <= 1:
        colour = WHITE + (255,)
    # Eyes with a light spot.
    for ex in (40, 60):
        if ((x - ex) / 5.2) ** 2 + ((y - 53) / 6.5) ** 2 <= 1:
            colour = INK + (255,)
            if (x - ex - 1.8) ** 2 + (y - 50.5) ** 2 <= 1.9 ** 2:
                colour = WHITE + (255,)
    # Cheeks.
    for cx in (31, 69):
        if ((x - cx) / 4.5) ** 2 + ((y - 63) / 2.8) ** 2 <= 1:
            colour = CHEEK + (255,)
    # The smile: a band of a circle below the eyes.
    d = math.hypot(x - 50, y - 60)
    if 8.0 <= d <= 10.6 and y > 63:
        colour = INK + (255,)
    return colour


def render(size, samples=4):
    rows = []
    scale = 100.0 / size
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    c = inside_shapes(x, y)
                    if c:
                        alpha = c[3] / 255.0
                        r += c[0] * alpha
                        g += c[1] * alpha
                        b += c[2] * alpha
                        a += alpha
            n = samples * samples
            if a > 0:
                row += bytes([int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(a / n * 255 + 0.5)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(root, "Resources", "Images")
    for name, size in (("wumbleWelcome.png", 100), ("wumbleWelcome@2x.png", 200)):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(size, render(size)))


if __name__ == "__main__":
    main()
