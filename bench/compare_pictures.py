#!/usr/bin/env python3
# Pixel-by-pixel comparison of two PNG pictures of the same size (8-bit RGB or
# RGBA, not interlaced; no packages needed): how many pixels differ and by how
# much (the largest channel difference: up to 2, 3 to 8, more), the runs of
# differing pixels along rows and columns, and how many differing pixels have
# differing neighbours on all four sides (none where the differences follow
# edges a pixel wide). With a third name, a map of the differences: the
# second picture darkened, differing pixels cyan (up to 2), yellow (3 to 8)
# or red (more).
#
#     bench/compare_pictures.py before.png after.png [map.png]
import struct, sys, zlib


def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path
    pos, idat = 8, b''
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, ctype, _, _, inter = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and ctype in (2, 6) and inter == 0, (depth, ctype, inter)
            bpp = 3 if ctype == 2 else 4
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f = raw[i]
        line = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def write_png(path, w, h, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)

    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(bytes(raw))) + chunk(b'IEND', b''))


def runs(lines):
    hist = {}
    for line in lines:
        r = 0
        for d in list(line) + [False]:
            if d:
                r += 1
            elif r:
                hist[r] = hist.get(r, 0) + 1
                r = 0
    return hist


def main(a, b, out=None):
    w, h, A = read_png(a)
    wb, hb, B = read_png(b)
    assert (w, h) == (wb, hb), 'sizes differ'
    delta = [[max(abs(p - q) for p, q in zip(A[y][x], B[y][x])) for x in range(w)] for y in range(h)]
    diff = [[d > 0 for d in row] for row in delta]
    count = sum(map(sum, diff))
    classes = [0, 0, 0]
    for row in delta:
        for d in row:
            if d:
                classes[0 if d <= 2 else 1 if d <= 8 else 2] += 1
    worst = max(map(max, delta))
    inside = sum(1 for y in range(1, h - 1) for x in range(1, w - 1)
                 if diff[y][x] and diff[y][x - 1] and diff[y][x + 1] and diff[y - 1][x] and diff[y + 1][x])
    rh, ch = runs(diff), runs([[diff[y][x] for y in range(h)] for x in range(w)])
    print(f'{a} vs {b}: {w}x{h}, {count} pixels differ (by up to 2: {classes[0]}, 3 to 8: {classes[1]}, '
          f'more: {classes[2]}; largest {worst}); longest run along a row {max(rh, default=0)}, along a column '
          f'{max(ch, default=0)}; with differing neighbours on all four sides {inside}')
    print('  row runs', dict(sorted(rh.items())), 'column runs', dict(sorted(ch.items())))
    if out:
        colours = [(0, 255, 255), (255, 255, 0), (255, 0, 0)]
        write_png(out, w, h, [[colours[0 if d <= 2 else 1 if d <= 8 else 2] if d else tuple(v // 3 for v in B[y][x])
                               for x, d in enumerate(delta[y])] for y in range(h)])


main(*sys.argv[1:4])
