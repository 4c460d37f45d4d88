#!/usr/bin/env python3
"""Draws the program's icon. With no arguments, writes the window icon
(a 256 x 256 RGBA PNG inside a one-image ICO) to
src/gui/resources/remote-server-manager.ico, which the program carries as a
Qt resource; with --ico FILE, writes an ICO holding the same drawing at 16,
32, 48 and 256 pixels; with --png SIZE FILE, one PNG."""
import pathlib, struct, sys, zlib

N = 256
SS = 3  # supersampling per axis


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Colour of one sample point, or None for transparent."""
    # status dot
    if (x - 186) ** 2 + (y - 78) ** 2 <= 22 ** 2:
        return (46, 204, 113)
    # screen inside the monitor
    if inside_round_rect(x, y, 62, 70, 194, 150, 6):
        t = (y - 70) / 80
        return (int(30 + 40 * t), int(120 + 50 * t), int(200 + 30 * t))
    # monitor body, neck and foot
    if inside_round_rect(x, y, 50, 58, 206, 164, 12) or (118 <= x <= 138 and 164 <= y <= 192) \
            or inside_round_rect(x, y, 86, 188, 170, 202, 7):
        return (245, 248, 252)
    # background tile with a vertical gradient
    if inside_round_rect(x, y, 8, 8, 248, 248, 44):
        t = y / N
        return (int(22 + 20 * t), int(64 + 40 * t), int(140 + 50 * t))
    return None


def render(size):
    """PNG bytes of the drawing at size x size, supersampled."""
    ss = SS if size >= 128 else 8
    scale = N / size
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shade((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = acc[3]
            if n:
                rows += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (ss * ss)])
            else:
                rows += b"\0\0\0\0"
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def ico(pngs):
    """An ICO holding PNG images: header, directory entries, payloads."""
    out = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    for size, png in pngs:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)  # 0 means 256
        offset += len(png)
    return out + b"".join(png for _, png in pngs)


def write_window_icon():
    out = pathlib.Path(__file__).resolve().parent.parent / "src/gui/resources/remote-server-manager.ico"
    out.write_bytes(ico([(N, render(N))]))
    print(out.stat().st_size, "bytes")


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args:
        write_window_icon()
    elif args[0] == "--ico" and len(args) == 2:
        # The Windows program's icon: the same drawing at the sizes Windows shows.
        pathlib.Path(args[1]).write_bytes(ico([(n, render(n)) for n in (16, 32, 48, 256)]))
    elif args[0] == "--png" and len(args) == 3:
        pathlib.Path(args[2]).write_bytes(render(int(args[1])))
    else:
        sys.exit("usage: make_icon.py [--ico FILE | --png SIZE FILE]")
